#include "reporting/crash_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "reporting/crash_record.h"
#include "reporting/crash_record_writer.h"
#include "reporting/loaded_modules.h"

namespace wh::reporting {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Room for the handler's own frames and the signal frame above the crashed
// code's kMaxCrashFrames.
constexpr size_t kRawFrames = kMaxCrashFrames + 16;

// Everything the handler touches: filled at installation, then only read,
// except the buffers, which only the one thread that wins `crashing` uses.
struct HandlerState {
  CrashContext context;
  int dir_fd = -1;
  std::atomic<bool> crashing{false};
  void* raw[kRawFrames];
  uintptr_t frames[kRawFrames + 1];
  char record[kMaxCrashRecordBytes];
  char name[64];
  // The main thread's alternate stack; kept here, where the leak checker
  // sees it held, not only in a variable the compiler may drop.
  CrashAltStack* main_stack = nullptr;
};

HandlerState& State() {
  // Never destroyed: the handler may run while the process exits.
  static HandlerState* state = new HandlerState();
  return *state;
}

static_assert(std::atomic<bool>::is_always_lock_free,
              "the handler needs a lock-free flag");

// The address of the instruction that was running when the signal came.
uintptr_t InterruptedAddress(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// The crashed thread's frames, innermost first, into state.frames; returns
// how many. backtrace() starts in this handler: its own frames and the
// signal frame are dropped by starting at the interrupted instruction. When
// that cannot be found (the unwinder could not step past a broken frame),
// the interrupted address comes first and the rest follows as found.
size_t CollectFrames(HandlerState& state, void* context) {
  int found = backtrace(state.raw, static_cast<int>(kRawFrames));
  if (found < 0) found = 0;
  const size_t total = static_cast<size_t>(found);
  const uintptr_t interrupted = InterruptedAddress(context);
  size_t first = total;
  for (size_t i = 0; i < total; ++i) {
    if (reinterpret_cast<uintptr_t>(state.raw[i]) == interrupted) {
      first = i;
      break;
    }
  }
  size_t count = 0;
  if (first == total) {
    state.frames[count++] = interrupted;
    first = 0;
  }
  for (size_t i = first; i < total; ++i) {
    state.frames[count++] = reinterpret_cast<uintptr_t>(state.raw[i]);
  }
  return count;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteRecord(HandlerState& state, int signal, const siginfo_t* info,
                 void* context) {
  if (state.dir_fd < 0) return;
  CrashFacts facts;
  CrashSummary& summary = facts.summary;
  summary.signal = signal;
  summary.code = info != nullptr ? info->si_code : 0;
  summary.address =
      info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  summary.pid = getpid();
  summary.thread_id = syscall(SYS_gettid);
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  summary.time = now.tv_sec;
  facts.frames = state.frames;
  facts.frame_count = CollectFrames(state, context);

  if (FormatCrashRecordName(summary.pid, summary.time, state.name,
                            sizeof(state.name)) == 0) {
    return;
  }
  const size_t size = FormatCrashRecord(state.context, facts, state.record,
                                        sizeof(state.record));
  int fd = openat(state.dir_fd, state.name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAll(fd, state.record, size);
  close(fd);
}

void OnCrash(int signal, siginfo_t* info, void* context) {
  HandlerState& state = State();
  if (state.crashing.exchange(true)) {
    // Another thread is writing its record and will end the process.
    for (;;) {
      struct timespec second = {1, 0};
      nanosleep(&second, nullptr);
    }
  }
  WriteRecord(state, signal, info, context);

  // Die as the process would have without the handler: the signal is
  // blocked while the handler runs, so it stays pending and is delivered,
  // under the default action, as soon as the handler returns. A fault would
  // also recur when the faulting instruction runs again.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  raise(signal);
}

Status MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return OkStatus();
  if (errno == ENOENT) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      if (Status parent = MakeDirectory(path.substr(0, slash)); !parent) {
        return parent;
      }
      if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return OkStatus();
    }
  }
  return Error::FromErrno("mkdir " + path, errno);
}

Result<int> OpenDirectory(const std::string& path) {
  if (Status made = MakeDirectory(path); !made) return made.error();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno("open " + path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Error err = Error::FromErrno("stat " + path, errno);
    close(fd);
    return err;
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return Error(ErrorKind::kPermission,
                 path + " is owned by uid " + std::to_string(st.st_uid));
  }
  // Records show where the program is loaded: nobody else may read them.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    Error err = Error::FromErrno("chmod " + path, errno);
    close(fd);
    return err;
  }
  return fd;
}

}  // namespace

Status InstallCrashHandler(const CrashHandlerOptions& options) {
  HandlerState& state = State();
  Result<int> dir = OpenDirectory(options.directory);
  if (!dir) return dir.error();

  std::strncpy(state.context.release, options.release.c_str(),
               sizeof(state.context.release) - 1);
  state.context.module_count =
      SnapshotModules(state.context.modules, kMaxCrashModules);
  // The first call loads the unwinder, which allocates: do it now.
  void* ignored[2];
  backtrace(ignored, 2);
  if (state.main_stack == nullptr) {
    state.main_stack = new CrashAltStack();  // never freed
  }

  if (state.dir_fd >= 0) close(state.dir_fd);
  state.dir_fd = *dir;

  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCrashSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      return Error::FromErrno("sigaction " + std::to_string(signal), errno);
    }
  }
  return OkStatus();
}

CrashAltStack::CrashAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0) return;  // the thread has one

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // backtrace() and the record's formatting need a few KiB; be generous.
  const size_t usable = 64 * 1024;
  void* memory = mmap(nullptr, page + usable, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  // The lowest page stays inaccessible: a handler that overflows this stack
  // faults instead of writing over other memory.
  mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = usable;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, page + usable);
    return;
  }
  memory_ = memory;
  size_ = page + usable;
}

CrashAltStack::~CrashAltStack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory_, size_);
}

void InstallTerminateHandler() {
  std::set_terminate([] {
    std::string line = "terminate called without an active exception\n";
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      line = std::string("terminate called after throwing an instance of '") +
             (status == 0 && name != nullptr ? name : type->name()) + "'\n";
      std::free(name);
    }
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
  });
}

}  // namespace wh::reporting
