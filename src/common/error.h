// Error values: the one way failures travel through this program.
//
// An Error is a kind that callers can branch on plus one line of text that
// says what failed on what ("open /etc/os-release: No such file or
// directory"). A layer that passes an error on wraps it with a prefix of its
// own: Error::Wrap("failed to load SSL cache") gives
// "failed to load SSL cache: <inner text>" and keeps the kind.
//
// Exceptions are reserved for crashes (an exception escaping a thread) and
// for a failing random source; everything else returns an Error.
//
// Thread-safety: values, safe to copy between threads.
#ifndef WARDENHALL_COMMON_ERROR_H_
#define WARDENHALL_COMMON_ERROR_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace wh {

enum class ErrorKind {
  kNotFound,    // a file, user or key that does not exist; often a normal case
  kInvalid,     // malformed input: bad option, bad text, bad document
  kIo,          // the system refused or failed an operation
  kPermission,  // EACCES / EPERM
  kInternal,    // a broken invariant or an unexpected library failure
  // ENOTDIR: a path leads through something that is no directory, or a
  // directory was asked for and this is none.
  kNotDirectory,
};

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  static Error NotFound(std::string message) {
    return Error(ErrorKind::kNotFound, std::move(message));
  }
  static Error Invalid(std::string message) {
    return Error(ErrorKind::kInvalid, std::move(message));
  }
  static Error Io(std::string message) {
    return Error(ErrorKind::kIo, std::move(message));
  }
  static Error Internal(std::string message) {
    return Error(ErrorKind::kInternal, std::move(message));
  }

  // An error for a failed system call: "<op>: <strerror(errnum)>", with the
  // kind derived from errnum (ENOENT -> kNotFound, ENOTDIR -> kNotDirectory,
  // EACCES/EPERM -> kPermission, anything else -> kIo). Only ENOENT means a
  // missing file: a path through a regular file is a broken layout, which a
  // caller passes over only where it knows that to be harmless.
  // Example: FromErrno("open /var/run/x.pid", ENOENT).
  static Error FromErrno(std::string_view op, int errnum);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  bool IsNotFound() const { return kind_ == ErrorKind::kNotFound; }
  bool IsNotDirectory() const { return kind_ == ErrorKind::kNotDirectory; }

  // Returns "<prefix>: <message>" with the same kind.
  Error Wrap(std::string_view prefix) const;

  bool operator==(const Error& other) const = default;

 private:
  ErrorKind kind_;
  std::string message_;
};

}  // namespace wh

// fmt::format("{}", err) prints the error's message text.
template <>
struct fmt::formatter<wh::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const wh::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};

#endif  // WARDENHALL_COMMON_ERROR_H_
