// Both escapers of the SSL cache values (service and maintenance command).
//
// Properties:
//  - the command's escaper writes printable ASCII only, and its value
//    unescapes back to the input;
//  - the service's escaper writes valid UTF-8 without any control character
//    (C0, DEL, C1) or other character outside the categories it copies, and
//    equals the quoted literal of the input with every double quote deleted;
//    that literal unescapes back to the input. (The value alone cannot: the
//    lone backslash left of an escaped double quote makes "\"n" and a line
//    feed both "\\n".)
//  - every escaping engine the CPU has gives the same bytes, in one call or
//    in steps with an output buffer of exactly the minimum free room, and
//    never writes outside that buffer.
#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cache_file/escape.h"
#include "cache_file/format.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "fuzz_check.h"

namespace wh::fuzz {
namespace {

void AppendUtf8(char32_t rune, std::string* out) {
  if (rune < 0x80) {
    out->push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out->push_back(static_cast<char>(0xC0 | rune >> 6));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | rune >> 12));
    out->push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | rune >> 18));
    out->push_back(static_cast<char>(0x80 | (rune >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// Reads `digits` lower-case hex digits at text[pos]; nullopt when they are
// not there.
std::optional<uint32_t> Hex(std::string_view text, size_t pos, int digits) {
  if (text.size() - pos < static_cast<size_t>(digits)) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[pos + i];
    uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | v;
  }
  return value;
}

// The inverse of the escaping rule (common/quote.h) for a body whose double
// quotes are escaped: \\ \" \a \b \f \n \r \t \v, \xHH a byte, \uHHHH and
// \UHHHHHHHH a character written as UTF-8. Any other backslash sequence, or
// a raw double quote, is not something the escaper writes: nullopt.
std::optional<std::string> Unescape(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == body.size()) return std::nullopt;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case '\\':
        out.push_back('\\');
        continue;
      case '"':
        out.push_back('"');
        continue;
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      default:
        break;
    }
    const int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) return std::nullopt;
    std::optional<uint32_t> value = Hex(body, i, digits);
    if (!value || *value > 0x10FFFF) return std::nullopt;
    i += static_cast<size_t>(digits);
    if (e == 'x') {
      out.push_back(static_cast<char>(*value));
    } else {
      AppendUtf8(*value, &out);
    }
  }
  return out;
}

bool IsControlOrBreak(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return true;
  const uint32_t allowed =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return rune != ' ' &&
         (U_GET_GC_MASK(static_cast<UChar32>(rune)) & allowed) == 0;
}

std::string Erase(std::string text, char c) {
  std::erase(text, c);
  return text;
}

// Escapes `text` with `engine` into heap buffers of exactly the capacity
// given, `capacity` each step (REQUIRES: >= kEscapeSlack), so that ASan
// sees a write past the end.
std::string EscapeInSteps(EscapeEngine engine, std::string_view text,
                          QuoteMode mode, DoubleQuote quote, size_t capacity) {
  std::string out;
  do {
    std::unique_ptr<char[]> buf(new char[capacity]);
    EscapeProgress step =
        EscapeIntoWith(engine, text, mode, quote, buf.get(), capacity);
    WH_FUZZ_CHECK(step.written <= capacity, "wrote past its capacity");
    WH_FUZZ_CHECK(step.consumed > 0 || text.empty(), "no progress");
    out.append(buf.get(), step.written);
    text.remove_prefix(step.consumed);
  } while (!text.empty());
  return out;
}

void CheckEngines(std::string_view text, QuoteMode mode, DoubleQuote quote,
                  const std::string& expected) {
  for (EscapeEngine engine :
       {EscapeEngine::kPortable, EscapeEngine::kSse2, EscapeEngine::kAvx2}) {
    if (!EscapeEngineSupported(engine)) continue;
    const size_t whole = 6 * text.size() + kEscapeSlack;
    WH_FUZZ_CHECK(EscapeInSteps(engine, text, mode, quote, whole) == expected,
                  "engine differs in one call");
    WH_FUZZ_CHECK(
        EscapeInSteps(engine, text, mode, quote, kEscapeSlack) == expected,
        "engine differs in steps");
  }
}

}  // namespace

void FuzzOne(std::string_view text) {
  // The command's escaper.
  const std::string command = cache_file::CommandEscape(text);
  for (char c : command) {
    WH_FUZZ_CHECK(c >= 0x20 && c < 0x7F, "command value not printable ASCII");
  }
  WH_FUZZ_CHECK(Unescape(command) == std::string(text),
                "command value does not unescape to the input");
  cache_file::LineBuffer line;
  line.AppendCommandEscaped(text);
  WH_FUZZ_CHECK(line.view() == command, "LineBuffer differs (command)");
  CheckEngines(text, QuoteMode::kAscii, DoubleQuote::kEscape, command);

  // The service's escaper.
  const std::string service = cache_file::ServiceEscape(text);
  std::string_view rest = service;
  while (!rest.empty()) {
    char32_t rune = 0;
    size_t width = DecodeUtf8Rune(rest, &rune);
    WH_FUZZ_CHECK(width != 0, "service value is not valid UTF-8");
    WH_FUZZ_CHECK(!IsControlOrBreak(rune), "service value holds a control");
    rest.remove_prefix(width);
  }
  const std::string literal = Quote(text, QuoteMode::kUnicode);
  WH_FUZZ_CHECK(
      literal.size() >= 2 && literal.front() == '"' && literal.back() == '"',
      "literal not in double quotes");
  WH_FUZZ_CHECK(Unescape(std::string_view(literal).substr(
                    1, literal.size() - 2)) == std::string(text),
                "literal does not unescape to the input");
  WH_FUZZ_CHECK(service == Erase(literal, '"'),
                "service value is not the literal without double quotes");
  line.Clear();
  cache_file::StartLine("x", &line);
  cache_file::AppendServiceValue(text, /*first=*/true, &line);
  WH_FUZZ_CHECK(
      line.view() ==
          std::string("x") + std::string(cache_file::kFieldSeparator) + service,
      "LineBuffer differs (service)");
  CheckEngines(text, QuoteMode::kUnicode, DoubleQuote::kDropQuote, service);
}

}  // namespace wh::fuzz
