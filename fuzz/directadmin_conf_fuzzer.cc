// DirectAdmin's two configuration readers, over in-memory files: the build
// options (options.conf: ReadBuildOption, DetectWebserver) and the panel
// host's certificate settings (directadmin.conf: GetPanelCertPath). The
// input is the text of both files.
//
// Properties: a build option found is the rest of a line of the text that,
// trimmed, begins with the key and "="; the web server detected is one of
// the two environments; the panel's entry, when given, has the key and
// certificate paths, neither empty nor holding a line feed; the errors
// that are logged are one line.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "panel/directadmin.h"
#include "support/memory_file_system.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wh::CompileDirectAdminPatterns();
  return 0;
}

namespace wh::fuzz {

void FuzzOne(std::string_view text) {
  QuietLog();
  testing::MemoryFileSystem fs;
  fs.files[kDaBuildOptions] = std::string(text);
  fs.files[kDaConf] = std::string(text);

  Result<std::string> option =
      ReadBuildOption(fs, kDaBuildOptions, "webserver");
  if (option) {
    WH_FUZZ_CHECK(text.find("webserver=" + *option) != std::string_view::npos,
                  *option);
    WH_FUZZ_CHECK(option->find('\n') == std::string::npos, *option);
  } else {
    WH_FUZZ_CHECK(IsOneLine(option.error()), option.error().message());
  }
  const BuildOptionReadFn reader = [&fs](const std::string& path,
                                         const std::string& key) {
    return ReadBuildOption(fs, path, key);
  };
  // Its error repeats the option's value as it is; detection drops it
  // without a log line (the panel is then not installed), so it may span
  // lines.
  Result<std::string> env = DetectWebserver(reader);
  if (env) {
    WH_FUZZ_CHECK(*env == kDaEnvApache || *env == kDaEnvOpenLiteSpeed, *env);
  }

  // The adapter, installed with the apache environment whatever the text.
  const BuildOptionReadFn apache =
      [](const std::string&, const std::string&) -> Result<std::string> {
    return std::string("apache");
  };
  DirectAdmin panel(fs, apache);
  Result<CertPath> entry = panel.GetPanelCertPath();
  if (!entry) {
    WH_FUZZ_CHECK(IsOneLine(entry.error()), entry.error().message());
    return;
  }
  WH_FUZZ_CHECK(entry->paths.size() == 3, "not three paths");
  WH_FUZZ_CHECK(!entry->paths[0].empty() && !entry->paths[1].empty(),
                "key or certificate missing");
  for (const std::string& path : entry->paths) {
    WH_FUZZ_CHECK(path.find('\n') == std::string::npos, path);
  }
  WH_FUZZ_CHECK(!entry->domain.empty(), "no name for the panel's entry");
}

}  // namespace wh::fuzz
