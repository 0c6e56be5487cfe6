/*
 * Composes one-line error texts and picks their kind, with outer context in front and the
 * innermost reason last.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace wh {

Error Error::FromErrno(std::string_view op, int errnum) {
  ErrorKind kind = ErrorKind::kIo;
  if (errnum == ENOENT) {
    kind = ErrorKind::kNotFound;
  } else if (errnum == ENOTDIR) {
    kind = ErrorKind::kNotDirectory;
  } else if (errnum == EACCES || errnum == EPERM) {
    kind = ErrorKind::kPermission;
  }
  std::string message(op);
  message += ": ";
  // The text is copied at once, since a later strerror call may overwrite the buffer it returns.
  message += std::strerror(errnum);
  return Error(kind, std::move(message));
}

Error Error::Wrap(std::string_view prefix) const {
  std::string message(prefix);
  message += ": ";
  message += message_;
  return Error(kind_, std::move(message));
}

}  // namespace wh
