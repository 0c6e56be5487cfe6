#include "reporting/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace wh::reporting {
namespace {

std::string DemangleSymbol(const char* symbol) {
  int status = 0;
  char* name = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return symbol;
  std::string out(name);
  std::free(name);
  return out;
}

}  // namespace

// noinline: the frame count below assumes this function has a frame.
__attribute__((noinline)) std::vector<StackFrame> CaptureStack(size_t skip) {
  constexpr size_t kOwnFrames = 1;
  void* addresses[kMaxStackFrames + 64];
  size_t wanted = std::min(kMaxStackFrames + kOwnFrames + skip,
                           sizeof(addresses) / sizeof(addresses[0]));
  int count = backtrace(addresses, static_cast<int>(wanted));
  std::vector<StackFrame> frames;
  for (int i = count - 1; i >= static_cast<int>(kOwnFrames + skip); --i) {
    StackFrame frame;
    frame.instruction_addr = reinterpret_cast<uintptr_t>(addresses[i]);
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_sname != nullptr) {
        frame.function = DemangleSymbol(info.dli_sname);
      }
      if (info.dli_fname != nullptr) frame.package = info.dli_fname;
      frame.image_addr = reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

int64_t CurrentThreadId() {
  return static_cast<int64_t>(::syscall(SYS_gettid));
}

}  // namespace wh::reporting
