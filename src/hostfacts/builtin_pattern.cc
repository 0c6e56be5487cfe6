#include "hostfacts/builtin_pattern.h"

#include <stdexcept>
#include <string>

namespace wh {

const RE2* CompileBuiltinPattern(const char* pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto* compiled = new RE2(pattern, options);
  if (!compiled->ok()) {
    std::string reason = compiled->error();
    delete compiled;
    throw std::logic_error("built-in expression " + std::string(pattern) +
                           " does not compile: " + reason);
  }
  return compiled;
}

}  // namespace wh
