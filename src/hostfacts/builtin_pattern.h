// Built-in regular expressions: compiled once, quietly, and checked. A
// pattern that does not compile is a broken build, so it ends the program
// with a crash (an exception) at its first use, which start-up forces.
//
// Thread-safety: the returned RE2 is immutable and safe to share.
#ifndef WARDENHALL_HOSTFACTS_BUILTIN_PATTERN_H_
#define WARDENHALL_HOSTFACTS_BUILTIN_PATTERN_H_

#include <re2/re2.h>

namespace wh {

// Compiles `pattern` (RE2 syntax, default options, no error logging).
// Returns the expression, owned by the caller and usually kept for the
// whole process; throws std::logic_error naming the pattern and the reason
// when it does not compile.
const RE2* CompileBuiltinPattern(const char* pattern);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_BUILTIN_PATTERN_H_
