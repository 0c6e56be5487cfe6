// Gives the process a file-creation mask for the lifetime of the object, so
// that a test can show what a write does whatever the umask.
//
//   ScopedUmask mask(077);
//   ... create files ...
//
// Thread-safety: the umask is the process's; use from one test at a time.
#ifndef WARDENHALL_TESTS_SUPPORT_SCOPED_UMASK_H_
#define WARDENHALL_TESTS_SUPPORT_SCOPED_UMASK_H_

#include <sys/stat.h>
#include <sys/types.h>

namespace wh::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_SCOPED_UMASK_H_
