// The stack of the calling thread, for error reports.
//
// Frames come from backtrace(3); each is named with dladdr(3) and
// abi::__cxa_demangle. dladdr only sees symbols in the dynamic symbol table:
// functions of a shared library are named, functions of the executable only
// when it was linked with -rdynamic (CMake: ENABLE_EXPORTS). A frame without
// a name still carries its instruction address, its binary and that binary's
// load address, from which the server can symbolicate.
//
// Not for signal handlers: the first call loads the unwinder and allocates.
//
// Thread-safety: safe to call from any thread.
#ifndef WARDENHALL_REPORTING_STACK_TRACE_H_
#define WARDENHALL_REPORTING_STACK_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reporting/report_client.h"

namespace wh::reporting {

// At most this many frames are kept: the innermost ones.
inline constexpr size_t kMaxStackFrames = 50;

// The calling thread's stack, oldest frame first, without CaptureStack's own
// frame and the `skip` innermost frames of its callers.
std::vector<StackFrame> CaptureStack(size_t skip = 0);

// The frame at `address` of this process: its function (demangled; empty
// when no exported symbol covers it), the binary that holds it and that
// binary's load address.
StackFrame DescribeAddress(uintptr_t address);

// The calling thread's kernel thread id.
int64_t CurrentThreadId();

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_STACK_TRACE_H_
