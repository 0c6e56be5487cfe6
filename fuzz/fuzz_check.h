// Property checks for the fuzz targets: a broken property prints what broke
// and aborts, which libFuzzer records as a finding with the input that did
// it.
//
// The targets call parsers on text in memory only (files through the
// in-memory file system of the unit tests), so a run never reads or writes
// the host's files and never starts a command.
#ifndef WARDENHALL_FUZZ_FUZZ_CHECK_H_
#define WARDENHALL_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/utf8.h"
#include "logging/log.h"

namespace wh::fuzz {

// The body of a target: tests one input. Each target defines it; fuzz_main.cc
// hands it libFuzzer's inputs.
void FuzzOne(std::string_view input);

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %.*s\n", file, line, what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// An error is one line of text: it ends up in a log line or an error
// report, where a line feed would forge a record of its own.
inline bool IsOneLine(const Error& error) {
  return error.message().find_first_of("\r\n") == std::string::npos;
}

inline bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t rune;
    size_t width = DecodeUtf8Rune(text, &rune);
    if (width == 0) return false;
    text.remove_prefix(width);
  }
  return true;
}

// Sends the process-wide log nowhere: warnings of the code under test
// would only slow the run.
inline void QuietLog() {
  struct Discard : log::Writer {
    Status Write(std::string_view) override { return OkStatus(); }
  };
  static Discard* discard = [] {
    auto* writer = new Discard();
    log::SetOutput(writer);
    return writer;
  }();
  (void)discard;
}

// Splits `data` at NUL bytes; "a\0b" gives {"a", "b"}, "" gives {""}.
inline std::vector<std::string> SplitAtNul(std::string_view data) {
  std::vector<std::string> parts;
  for (;;) {
    size_t nul = data.find('\0');
    parts.emplace_back(data.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    data.remove_prefix(nul + 1);
  }
}

}  // namespace wh::fuzz

// Aborts with `detail` (a std::string or string_view) when `cond` is false.
#define WH_FUZZ_CHECK(cond, detail)                                     \
  do {                                                                  \
    if (!(cond)) ::wh::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

#endif  // WARDENHALL_FUZZ_FUZZ_CHECK_H_
