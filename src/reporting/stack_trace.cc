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
  // Room for frames that are not the caller's: this function's own and any
  // that a sanitizer's interception of backtrace() adds.
  constexpr size_t kSpareFrames = 4;
  void* addresses[kMaxStackFrames + 64];
  size_t wanted = std::min(kMaxStackFrames + kOwnFrames + kSpareFrames + skip,
                           sizeof(addresses) / sizeof(addresses[0]));
  const int count = backtrace(addresses, static_cast<int>(wanted));

  // Innermost first, as backtrace() gives them.
  std::vector<StackFrame> inner_first;
  size_t own_frame = std::string::npos;
  for (int i = 0; i < count; ++i) {
    StackFrame frame =
        DescribeAddress(reinterpret_cast<uintptr_t>(addresses[i]));
    if (own_frame == std::string::npos &&
        frame.function.rfind("wh::reporting::CaptureStack(", 0) == 0) {
      own_frame = inner_first.size();
    }
    inner_first.push_back(std::move(frame));
  }
  // Without symbols, count: this function's frame is the first.
  const size_t first_kept =
      (own_frame == std::string::npos ? kOwnFrames - 1 : own_frame) + 1 + skip;
  // The innermost kMaxStackFrames of the caller's frames, oldest first.
  const size_t end = std::min(inner_first.size(), first_kept + kMaxStackFrames);
  std::vector<StackFrame> frames;
  for (size_t i = end; i > first_kept; --i) {
    frames.push_back(std::move(inner_first[i - 1]));
  }
  return frames;
}

StackFrame DescribeAddress(uintptr_t address) {
  StackFrame frame;
  frame.instruction_addr = address;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_sname != nullptr) {
      frame.function = DemangleSymbol(info.dli_sname);
    }
    if (info.dli_fname != nullptr) frame.package = info.dli_fname;
    frame.image_addr = reinterpret_cast<uintptr_t>(info.dli_fbase);
  }
  return frame;
}

int64_t CurrentThreadId() {
  return static_cast<int64_t>(::syscall(SYS_gettid));
}

}  // namespace wh::reporting
