// The agent configuration reader (YAML), on text and through an in-memory
// file system.
//
// Properties: no exception escapes the YAML library; errors are one line;
// reading the file gives what decoding its text gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reporting/agent_config.h"
#include "support/memory_file_system.h"

namespace wh::fuzz {

void FuzzOne(std::string_view text) {
  using namespace wh::reporting;
  const AgentConfigResult decoded = DecodeAgentConfig(text);
  if (decoded.error) {
    WH_FUZZ_CHECK(IsOneLine(*decoded.error), decoded.error->message());
  }

  testing::MemoryFileSystem fs;
  fs.files[kAgentConfigPath] = std::string(text);
  const AgentConfigResult read = ReadConfig(fs, kAgentConfigPath);
  WH_FUZZ_CHECK(read.enable == decoded.enable && read.error == decoded.error,
                "file and text differ");
}

}  // namespace wh::fuzz
