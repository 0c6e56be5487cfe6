// The runs of key text that system tests search a program's output for: a
// run of kRunBytes of a key's base64 body found in a log line, an output or
// a report means that key text left the program.
//
//   KeyRuns runs(PemBody(key_pem));
//   EXPECT_EQ(runs.FindIn(output), std::string::npos);
//
// Thread-safety: a value; FindIn may be called from several threads at once.
#ifndef WARDENHALL_TESTS_SYSTEM_KEY_RUNS_H_
#define WARDENHALL_TESTS_SYSTEM_KEY_RUNS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fake_host.h"

namespace wh::testing {

// The shortest run of key text that counts as a leak: no word of the
// programs' own messages or of the fake hosts' names is a run of base64
// this long by chance.
inline constexpr size_t kRunBytes = 20;

// The 20-byte runs of a value's key text.
class KeyRuns {
 public:
  KeyRuns() = default;
  explicit KeyRuns(std::string_view text) { Add(text); }

  // Adds the runs of another text.
  void Add(std::string_view text) {
    for (size_t i = 0; i + kRunBytes <= text.size(); ++i) {
      runs_.emplace(text.substr(i, kRunBytes));
    }
  }

  // Where the first run stands in `text`, or npos.
  size_t FindIn(std::string_view text) const {
    std::string window;
    for (size_t i = 0; i + kRunBytes <= text.size(); ++i) {
      window.assign(text.substr(i, kRunBytes));
      if (runs_.count(window) != 0) return i;
    }
    return std::string::npos;
  }

 private:
  std::unordered_set<std::string> runs_;
};

// The text between a PEM block's armour lines, without line feeds.
inline std::string PemBody(const std::string& pem) {
  std::string body;
  for (const std::string& line : Lines(pem)) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  return body;
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_KEY_RUNS_H_
