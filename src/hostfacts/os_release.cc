#include "hostfacts/os_release.h"

#include <re2/re2.h>

#include "common/limits.h"
#include "common/line_reader.h"
#include "hostfacts/builtin_pattern.h"
#include "hostfacts/lower_case.h"
#include "hostfacts/trim_space.h"

namespace wh {
namespace {

// The first word of a release text whose same line, after white space, goes
// on to the word "release". No flags: "^" anchors at the start of the text
// and "." stops at a newline, while "\s*" also crosses blank lines.
constexpr char kSystemReleasePattern[] = R"(^\s*(\S+).*\srelease)";

const RE2& SystemReleaseRe() {
  static const RE2* re = CompileBuiltinPattern(kSystemReleasePattern);
  return *re;
}

std::string_view TrimQuotes(std::string_view text) {
  size_t begin = text.find_first_not_of('"');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of('"');
  return text.substr(begin, end - begin + 1);
}

}  // namespace

void CompileOsReleasePatterns() { (void)SystemReleaseRe(); }

OsRelease ReadOsRelease(FileSystem& fs) {
  // Compiled whichever file is read, so that a broken build fails here.
  const RE2& system_release_re = SystemReleaseRe();
  OsRelease release;
  if (auto file = fs.Open(kOsReleasePath, kMaxDataFileBytes)) {
    LineReader reader(**file);
    std::string line;
    while (true) {
      Result<bool> more = reader.Next(&line);
      if (!more || !*more) break;
      std::string_view trimmed = TrimSpace(line);
      size_t eq = trimmed.find('=');
      if (eq == std::string_view::npos) continue;
      release.insert_or_assign(std::string(trimmed.substr(0, eq)),
                               std::string(TrimQuotes(trimmed.substr(eq + 1))));
    }
    return release;
  }
  Result<std::string> text = fs.ReadFile(kSystemReleasePath, kMaxDataFileBytes);
  if (!text) return release;
  std::string word;
  if (RE2::PartialMatch(*text, system_release_re, &word)) {
    release["ID"] = ToLower(word);
  }
  return release;
}

std::string_view Lookup(const OsRelease& release, std::string_view key) {
  auto it = release.find(key);
  return it == release.end() ? std::string_view()
                             : std::string_view(it->second);
}

}  // namespace wh
