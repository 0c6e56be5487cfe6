// The product's agent configuration: the switch that turns error reporting
// on or off.
//
// The file is YAML 1.1; only one value is read from it:
//
//   ERROR_REPORTING:
//     enable: no    # y/yes/true/on..., n/no/false/off...; default true
//
// Keys match exactly, case included; other keys are ignored. A null value
// ("enable:", "~", "null") sets the target to its zero value: a null
// "enable" or a null "ERROR_REPORTING" section gives false, and so does a
// document that is null as a whole. A value of the wrong type leaves the
// flag as it was and produces an error; the rest of the document still
// applies.
//
// Thread-safety: pure functions apart from the reads through `fs`.
#ifndef WARDENHALL_REPORTING_AGENT_CONFIG_H_
#define WARDENHALL_REPORTING_AGENT_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_system.h"

namespace wh::reporting {

// Where the service reads the agent configuration.
inline constexpr const char kAgentConfigPath[] =
    "/etc/sysconfig/wardenhall/wardenhall.config";

// The switch and what went wrong reading it. `enable` is usable even when
// `error` is set: it holds the value as far as the document was decoded.
struct AgentConfigResult {
  bool enable = true;
  std::optional<wh::Error> error;
};

// Reads `path` through `fs` and decodes it with DecodeAgentConfig. A missing
// file (ENOENT) gives {true, no error}; any other read failure, a path
// through a regular file (ENOTDIR) included, gives true and the read error.
AgentConfigResult ReadConfig(FileSystem& fs, const std::string& path);

// Decodes the first YAML document of `text`. No document at all (empty, or
// only comments) gives {true, no error}. Errors read
//   "yaml: line 2: <syntax problem>" or
//   "yaml: unmarshal errors: line 3: cannot unmarshal !!int `1` into bool"
// (several type problems joined with "; ").
AgentConfigResult DecodeAgentConfig(std::string_view text);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_AGENT_CONFIG_H_
