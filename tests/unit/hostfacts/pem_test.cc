#include "hostfacts/pem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace wh {
namespace {

TEST(PemTest, DecodesBlocksInOrderAndSkipsMalformedOnes) {
  std::string_view data =
      "junk\n-----BEGIN A-----\nAAEC\n-----END A-----\n"
      "-----BEGIN B-----\nnot base64!\n-----END B-----\n"
      "-----BEGIN C-----\nProc-Type: 4,ENCRYPTED\n\nAw==\n-----END C-----  \n"
      "tail";
  std::optional<PemBlock> a = DecodePem(&data);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, "A");
  EXPECT_EQ(a->bytes, std::string("\x00\x01\x02", 3));
  std::optional<PemBlock> c = DecodePem(&data);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, "C");
  EXPECT_EQ(c->bytes, "\x03");
  EXPECT_EQ(data, "tail");
  EXPECT_FALSE(DecodePem(&data));
  EXPECT_EQ(data, "tail");
}

// The rule the decoder follows, written line by line and slowly (every
// BEGIN line searches on to its END line):
//   - a BEGIN line is "-----BEGIN " at the start of a line (or of the text)
//     and its rest, read as a line, ends in "-----": the type is before it;
//   - the lines after it that hold a colon are headers; the text must not
//     end among them;
//   - the END line is the next line that starts "-----END " (the line right
//     after the BEGIN line only when there are no headers) and, read as a
//     line, its rest is the type and "-----";
//   - the lines between are base64;
//   - a block that fails any of these is passed over: the search goes on
//     after its headers, or after its BEGIN line when that line does not
//     end in "-----".
// A line is read without its line feed, a carriage return before that and
// trailing blanks.
struct Line {
  std::string_view text;
  size_t next;  // where the next line starts
};

Line LineAt(std::string_view text, size_t at) {
  const size_t feed = text.find('\n', at);
  size_t end = feed == std::string_view::npos ? text.size() : feed;
  const size_t next = feed == std::string_view::npos ? end : feed + 1;
  if (feed != std::string_view::npos && end > at && text[end - 1] == '\r') {
    --end;
  }
  while (end > at && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return Line{text.substr(at, end - at), next};
}

// Base64 with blanks and line breaks anywhere: a multiple of four
// characters of the alphabet, the last one or two of which may be "=".
std::optional<std::string> ReferenceBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') chars += c;
  }
  size_t padding = 0;
  while (padding < chars.size() && chars[chars.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (chars.size() % 4 != 0 || padding > 2) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  for (size_t i = 0; i < chars.size() - padding; ++i) {
    const size_t value = kAlphabet.find(chars[i]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
    }
  }
  if (padding == 2) out += static_cast<char>(bits >> 4);
  if (padding == 1) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

std::optional<PemBlock> ReferenceDecodePem(std::string_view* data) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  const std::string_view text = *data;
  size_t at = 0;  // the line the search goes on from
  for (;;) {
    size_t begin = at;
    if (text.substr(at, kBegin.size()) != kBegin) {
      begin = text.find("\n" + std::string(kBegin), at);
      if (begin == std::string_view::npos) return std::nullopt;
      ++begin;
    }
    const Line begin_line = LineAt(text, begin + kBegin.size());
    at = begin_line.next;
    if (!begin_line.text.ends_with(kDashes)) continue;
    const std::string type(
        begin_line.text.substr(0, begin_line.text.size() - kDashes.size()));

    bool headers = false;
    for (;;) {
      if (at == text.size()) return std::nullopt;
      const Line line = LineAt(text, at);
      if (line.text.find(':') == std::string_view::npos) break;
      headers = true;
      at = line.next;
    }

    size_t end = at;
    if (headers || text.substr(at, kEnd.size()) != kEnd) {
      end = text.find("\n" + std::string(kEnd), at);
      if (end == std::string_view::npos) continue;
      ++end;
    }
    const Line end_line = LineAt(text, end + kEnd.size());
    if (end_line.text != type + std::string(kDashes)) continue;
    std::optional<std::string> bytes =
        ReferenceBase64(text.substr(at, end - at));
    if (!bytes) continue;
    *data = text.substr(end_line.next);
    return PemBlock{type, std::move(*bytes)};
  }
}

// Every block of `text` in order as "TYPE:bytes;", and after each, how much
// text is left: the whole walk a caller makes.
std::string Walk(std::string_view text,
                 std::optional<PemBlock> (*decode)(std::string_view*)) {
  std::string out;
  while (std::optional<PemBlock> block = decode(&text)) {
    out += block->type + ":" + block->bytes + ";" +
           std::to_string(text.size()) + "\n";
  }
  return out + "left " + std::to_string(text.size());
}

// The types of the blocks found, in order, joined by commas.
std::string Types(std::string_view text) {
  std::string types;
  while (std::optional<PemBlock> block = DecodePem(&text)) {
    types += (types.empty() ? "" : ",") + block->type;
  }
  return types;
}

TEST(PemTest, FollowsTheRuleOnTrickyTexts) {
  const struct {
    const char* name;
    std::string text;
    const char* types;  // the blocks found
  } cases[] = {
      {"empty", "", ""},
      {"one block", "-----BEGIN A-----\nAAEC\n-----END A-----\n", "A"},
      {"no final line feed", "-----BEGIN A-----\nAAEC\n-----END A-----", "A"},
      {"carriage returns", "-----BEGIN A-----\r\nAAEC\r\n-----END A-----\r\n",
       "A"},
      {"carriage return without a line feed",
       "-----BEGIN A-----\nAAEC\n-----END A-----\r", ""},
      {"blanks after the dashes", "-----BEGIN A-----\t\nAAEC\n-----END A----- ",
       "A"},
      {"blank in the type", "-----BEGIN A -----\nAAEC\n-----END A -----\n",
       "A "},
      {"empty type", "-----BEGIN -----\n-----END -----\n", ""},
      {"empty body", "-----BEGIN A-----\n-----END A-----\n", "A"},
      {"text after the END dashes",
       "-----BEGIN A-----\nAAEC\n-----END A-----x\n", ""},
      {"other type at the END", "-----BEGIN A-----\nAAEC\n-----END B-----\n",
       ""},
      {"longer type at the END", "-----BEGIN A-----\nAAEC\n-----END AB-----\n",
       ""},
      {"BEGIN not at a line start",
       "x-----BEGIN A-----\nAAEC\n-----END A-----\n", ""},
      {"BEGIN line without dashes",
       "-----BEGIN A\n-----BEGIN B-----\nAAEC\n-----END B-----\n", "B"},
      {"unmatched BEGIN before a block",
       "-----BEGIN A-----\nAA\n-----BEGIN B-----\nAAEC\n-----END B-----\n",
       "B"},
      {"two BEGIN lines of a type, one END",
       "-----BEGIN A-----\n-----BEGIN A-----\nAAEC\n-----END A-----\n", "A"},
      {"END of the first of two types",
       "-----BEGIN A-----\n-----BEGIN B-----\nAAEC\n-----END A-----\n"
       "-----END B-----\n",
       ""},
      {"headers", "-----BEGIN A-----\nK: v\nL: w\n\nAAEC\n-----END A-----\n",
       "A"},
      {"END right after the headers",
       "-----BEGIN A-----\nK: v\n-----END A-----\n"
       "AAEC\n-----END A-----\n",
       ""},
      {"text ends among the headers", "-----BEGIN A-----\nK: v\n", ""},
      {"text ends at the BEGIN line", "-----BEGIN A-----", ""},
      {"BEGIN line with a colon read as a header",
       "-----BEGIN A-----\n-----BEGIN B:C-----\nAAEC\n-----END A-----\n", "A"},
      {"padding", "-----BEGIN A-----\nAw==\n-----END A-----\n", "A"},
      {"data after the padding",
       "-----BEGIN A-----\nAw==AAAA\n-----END A-----\n", ""},
      {"three pads", "-----BEGIN A-----\nA===\n-----END A-----\n", ""},
      {"not a multiple of four", "-----BEGIN A-----\nAAE\n-----END A-----\n",
       ""},
      {"blocks after blocks",
       "-----BEGIN A-----\nAAEC\n-----END A-----\n-----BEGIN B-----\n"
       "-----BEGIN C-----\nAw==\n-----END C-----\nx\n-----BEGIN D-----\n"
       "-----END D-----",
       "A,C,D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Walk(c.text, DecodePem), Walk(c.text, ReferenceDecodePem))
        << c.name;
    EXPECT_EQ(Types(c.text), c.types) << c.name;
  }
}

// Texts of lines that make the decoder branch, and of blocks of a BEGIN
// line, perhaps a header, a body and an END line, joined by line feeds,
// carriage returns and line feeds, or nothing.
std::string RandomPemText(std::mt19937& rng) {
  static const char* const kLines[] = {
      "-----BEGIN A",
      "-----BEGIN -----",
      "-----BEGIN A:B-----",
      "-----END A----- ",
      "-----END A-----x",
      "-----END -----",
      "-----END ",
      "K: v",
      "",
      "A=A=",
      " \t",
      "\r",
      "-----",
      "x-----BEGIN A-----",
  };
  static const char* const kTypes[] = {"A", "B"};
  static const char* const kBodies[] = {"AAEC", "Aw==", "", "A*", "AAE"};
  static const char* const kJoints[] = {"\n", "\n", "\n", "\r\n", ""};
  auto pick = [&rng](const auto& choices) {
    return choices[std::uniform_int_distribution<size_t>(
        0, std::size(choices) - 1)(rng)];
  };
  auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  std::string text;
  for (int n = std::uniform_int_distribution<int>(0, 8)(rng); n > 0; --n) {
    if (chance(30)) {
      text += pick(kLines) + std::string(pick(kJoints));
      continue;
    }
    if (chance(85)) {
      text +=
          "-----BEGIN " + std::string(pick(kTypes)) + "-----" + pick(kJoints);
    }
    if (chance(15)) text += "K: v" + std::string(pick(kJoints));
    if (chance(80)) text += pick(kBodies) + std::string(pick(kJoints));
    if (chance(85)) {
      text += "-----END " + std::string(pick(kTypes)) + "-----" + pick(kJoints);
    }
  }
  return text;
}

TEST(PemTest, FollowsTheRuleOnRandomTexts) {
  std::mt19937 rng(20240907);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomPemText(rng);
    ASSERT_EQ(Walk(text, DecodePem), Walk(text, ReferenceDecodePem)) << text;
  }
}

// Regression: every BEGIN line without an END line of its own searched the
// rest of the text again, so a cache value of many such lines took time
// quadratic in its length (a 1 MiB text took seconds). Each text here is
// 1 MiB of BEGIN lines that never match and then one block, which is found.
TEST(PemTest, ManyUnmatchedBeginLinesBeforeABlock) {
  constexpr size_t kSize = size_t{1} << 20;
  const std::string block =
      "-----BEGIN CERTIFICATE-----\nAAEC\n"
      "-----END CERTIFICATE-----\n";
  auto repeat = [](std::string_view unit, size_t size) {
    std::string out;
    while (out.size() + unit.size() <= size) out += unit;
    return out;
  };
  std::string numbered;
  for (int i = 0; numbered.size() < kSize; ++i) {
    numbered += "\n-----BEGIN A" + std::to_string(i) + "-----\nAAAA";
  }
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no END line of their own",
       repeat("\n-----BEGIN A-----\nAAAA", kSize) + "\n" + block},
      {"a later END line of another type",
       repeat("-----BEGIN A-----\n", kSize) + "-----END B-----\n" + block},
      {"an END line of their type with text after the dashes",
       repeat("-----BEGIN A-----\n", kSize / 2) + "-----END A-----" +
           std::string(kSize / 2, 'x') + "\n" + block},
      {"headers", repeat("-----BEGIN A-----\nK: v\nAAAA\n", kSize) + block},
      {"each of another type", numbered + "\n" + block},
  };
  for (const auto& c : cases) {
    std::string_view text = c.text;
    std::optional<PemBlock> found = DecodePem(&text);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->type, "CERTIFICATE") << c.name;
    EXPECT_EQ(found->bytes, std::string("\x00\x01\x02", 3)) << c.name;
    EXPECT_EQ(text, "") << c.name;
    EXPECT_FALSE(DecodePem(&text)) << c.name;
  }
}

}  // namespace
}  // namespace wh
