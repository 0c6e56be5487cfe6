// The OS identity reader, over an in-memory /etc/os-release and
// /etc/system-release. The input's first byte says which files exist (bit
// 0: os-release, bit 1: system-release); the rest is their text, the two
// split at the first NUL byte.
//
// Properties: only those two paths are opened; from os-release no key holds
// "=", no key or value a line feed, no value starts or ends with a double
// quote, and each key is followed by "=" somewhere in the text; from
// system-release (read only when os-release is missing) at most "ID", a
// non-empty word without ASCII white space or capitals; with neither file
// the identity is empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hostfacts/os_release.h"
#include "support/memory_file_system.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wh::CompileOsReleasePatterns();
  return 0;
}

namespace wh::fuzz {

void FuzzOne(std::string_view input) {
  if (input.empty()) return;
  const bool has_os_release = input[0] & 1;
  const bool has_system_release = input[0] & 2;
  const std::string_view rest = input.substr(1);
  std::string_view os_text = rest;
  std::string_view system_text = rest;
  if (has_os_release && has_system_release) {
    size_t nul = rest.find('\0');
    os_text = rest.substr(0, nul);
    system_text = nul == rest.npos ? "" : rest.substr(nul + 1);
  }

  testing::MemoryFileSystem fs;
  if (has_os_release) fs.files[kOsReleasePath] = std::string(os_text);
  if (has_system_release) {
    fs.files[kSystemReleasePath] = std::string(system_text);
  }
  const OsRelease release = ReadOsRelease(fs);

  for (const std::string& path : fs.opened) {
    WH_FUZZ_CHECK(path == kOsReleasePath || path == kSystemReleasePath, path);
  }
  if (has_os_release) {
    for (const auto& [key, value] : release) {
      WH_FUZZ_CHECK(key.find_first_of("=\n") == std::string::npos, key);
      WH_FUZZ_CHECK(value.find('\n') == std::string::npos, value);
      WH_FUZZ_CHECK(
          value.empty() || (value.front() != '"' && value.back() != '"'),
          value);
      WH_FUZZ_CHECK(os_text.find(key + "=") != std::string_view::npos, key);
    }
  } else if (has_system_release) {
    WH_FUZZ_CHECK(release.size() <= 1, "more than one key");
    if (!release.empty()) {
      const std::string& id = release.begin()->second;
      WH_FUZZ_CHECK(release.begin()->first == "ID", release.begin()->first);
      WH_FUZZ_CHECK(!id.empty(), "empty ID");
      for (char c : id) {
        WH_FUZZ_CHECK(c != ' ' && c != '\t' && c != '\n' && c != '\f' &&
                          c != '\r' && !(c >= 'A' && c <= 'Z'),
                      id);
      }
    }
  } else {
    WH_FUZZ_CHECK(release.empty(), "identity without files");
  }
}

}  // namespace wh::fuzz
