// The virtual-host scanner over one user's web-server file, in each
// environment of the panels that use it (DirectAdmin: apache,
// openlitespeed; Plesk: nginx, apache_debian, apache_centos). The input's
// first byte chooses the environment, the rest is the file.
//
// Properties: the scanner never returns a block without a domain or a
// path; no domain or path holds a line feed; a file whose lines all fit the
// line reader is scanned without error, and an error is one line.
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "fuzz_check.h"
#include "panel/directadmin.h"
#include "panel/plesk.h"
#include "panel/vhost_scanner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wh::CompileDirectAdminPatterns();
  wh::CompilePleskPatterns();
  return 0;
}

namespace wh::fuzz {
namespace {

std::vector<const VhostRules*> AllRules() {
  std::vector<const VhostRules*> rules;
  for (const auto& [name, env] : DaEnvs()) rules.push_back(&env.rules);
  for (const auto& [name, env] : PleskEnvs()) rules.push_back(&env.rules);
  return rules;
}

bool HasLongLine(std::string_view text) {
  for (;;) {
    const size_t lf = text.find('\n');
    if (text.substr(0, lf).size() > LineReader::kMaxLineBytes) return true;
    if (lf == std::string_view::npos) return false;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

void FuzzOne(std::string_view input) {
  static const std::vector<const VhostRules*> kRules = AllRules();
  if (input.empty()) return;
  const VhostRules& rules =
      *kRules[static_cast<uint8_t>(input[0]) % kRules.size()];
  const std::string_view file = input.substr(1);
  StringReader source(file);
  Result<std::vector<CertPath>> blocks =
      VhostUserConfig(rules.vhost, rules).Parse(source);
  if (!blocks) {
    WH_FUZZ_CHECK(HasLongLine(file), blocks.error().message());
    WH_FUZZ_CHECK(IsOneLine(blocks.error()), blocks.error().message());
    return;
  }
  for (const CertPath& block : *blocks) {
    WH_FUZZ_CHECK(!block.domain.empty() && !block.paths.empty(),
                  "block without a domain or a path");
    WH_FUZZ_CHECK(block.domain.find('\n') == std::string::npos, block.domain);
    for (const std::string& path : block.paths) {
      WH_FUZZ_CHECK(path.find('\n') == std::string::npos, path);
    }
  }
}

}  // namespace wh::fuzz
