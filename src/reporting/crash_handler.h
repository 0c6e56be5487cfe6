// The native crash handler: a process that dies of SIGSEGV, SIGBUS, SIGILL,
// SIGFPE or SIGABRT leaves a crash record (crash_record.h) behind, which the
// next start reports (earlier_crashes.h).
//
// At installation, on the main thread, everything the handler will need is
// prepared while allocating and locking are still allowed: the record
// directory is made (mode 0700) and opened, the loaded objects are listed
// with their load addresses and build ids, the release text is copied,
// backtrace() is called once, and the calling thread gets an alternate
// signal stack, so that a stack overflow can still be handled.
//
// The handler runs on that stack with the five signals blocked and does only
// async-signal-safe work into static memory: it collects the return
// addresses of the crashed thread's stack with backtrace(), formats the
// record, writes it with openat(O_CREAT | O_EXCL | O_NOFOLLOW, 0600) and
// write() to "<pid>-<time>.crash" in the directory, restores the default
// action and raises the signal again, so the process still dies of the same
// signal with the same status (and core dump) as without the handler.
//
// Why backtrace(): it walks the stack with the unwind tables the compiler
// emits for every function, frame pointers or not, and it steps through the
// signal frame into the crashed code. Its first call loads the unwinder and
// allocates, so installation makes that call; later calls read only the
// tables already mapped (the C library finds them with _dl_find_object,
// which takes no lock). An own frame-pointer walk would lose frames in
// everything built without frame pointers, the C library included.
//
// A second thread that crashes while a record is being written waits: the
// first one ends the process. A fault inside the handler itself meets its
// own signal blocked, so the kernel ends the process with the default
// action; no record, but no hang either.
//
//   if (Status st = InstallCrashHandler({kCrashRecordDir, release}); !st) {
//     log::Errorf("can't record crashes: {}", st.error());
//   }
//
// Thread-safety: InstallCrashHandler runs once, on the main thread, before
// other threads start. CrashAltStack belongs to the thread that made it.
#ifndef WARDENHALL_REPORTING_CRASH_HANDLER_H_
#define WARDENHALL_REPORTING_CRASH_HANDLER_H_

#include <cstddef>
#include <string>

#include "common/result.h"

namespace wh::reporting {

// Where the service keeps crash records: state of its own that outlives a
// run (not the cache directory, which the proxy reads and the service user
// owns), readable by root only.
inline constexpr char kCrashRecordDir[] = "/var/lib/wardenhall-quillgate/crash";

struct CrashHandlerOptions {
  // Made with mode 0700 (and its parents too) when missing; it must be a
  // directory owned by the effective user, not a link. An existing one
  // that others may use is set to mode 0700.
  std::string directory = kCrashRecordDir;
  // Written into each record; cut at kMaxCrashReleaseBytes.
  std::string release;
};

// Prepares and installs the handler for the five signals. Errors: the
// directory cannot be made, opened or examined ("mkdir <dir>: ...", "open
// <dir>: ...", "stat <dir>: ..."), is not owned by the effective user
// (kPermission, "<dir> is owned by uid N"), cannot be made private ("chmod
// <dir>: ..."); the handler is not installed then. Or sigaction fails
// ("sigaction <signal number>: ..."), leaving the handler on the signals
// installed before it.
Status InstallCrashHandler(const CrashHandlerOptions& options);

// Replaces the C++ runtime's terminate handler, whose message repeats an
// uncaught exception's what() on standard error: a library's text that may
// quote the input it failed on, key text included. This one names only the
// exception's type,
//   terminate called after throwing an instance of 'std::runtime_error'
// (or "terminate called without an active exception"), and aborts as the
// runtime's does, so the crash handler still records the crash. The text
// itself reaches the error report, cut as the Reporter cuts a crash's text.
void InstallTerminateHandler();

// An alternate signal stack for the calling thread while the object lives,
// so that the handler can run when that thread overflows its stack. Does
// nothing when the thread already has one. Threads other than the one that
// installed the handler make one at their start.
class CrashAltStack {
 public:
  CrashAltStack();
  ~CrashAltStack();
  CrashAltStack(const CrashAltStack&) = delete;
  CrashAltStack& operator=(const CrashAltStack&) = delete;

 private:
  void* memory_ = nullptr;  // mmap'ed: a guard page, then the stack
  size_t size_ = 0;
};

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CRASH_HANDLER_H_
