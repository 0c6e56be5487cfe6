/*
 * Checks text quoting in its two modes, with double quotes either escaped or dropped. Fixed tables
 * and repeated patterns pin down the expected escapes, while random texts are run through each
 * engine the machine supports and compared with ReferenceBody, a slow one-character-at-a-time
 * version of the rule. EscapeInSteps drives an engine the way a caller with limited room must: it
 * passes the unread rest of the input, adds up the progress and enlarges the output when the
 * engine stops. The last tests look at the two edges of that contract, too little room to start
 * and output that outgrows its reservation.
 */
#include "common/quote.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace wh {
namespace {

TEST(QuoteTest, EscapesByMode) {
  struct Case {
    const char* name;
    std::string input;
    std::string unicode;  // Quote(input, kUnicode)
    std::string ascii;    // Quote(input, kAscii)
  } cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "ab xy~", R"("ab xy~")", R"("ab xy~")"},
      {"newline", "ab\nxy", R"("ab\nxy")", R"("ab\nxy")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")",
       R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\0\x1b\x1f", 3), R"("\x00\x1b\x1f")",
       R"("\x00\x1b\x1f")"},
      {"del", "\x7f", R"("\u007f")", R"("\u007f")"},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\xffb")", R"("a\xffb")"},
      {"e acute", "\xc3\xa9", "\"\xc3\xa9\"", R"("\u00e9")"},
      {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", R"("\U0001f600")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")", R"("\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")", R"("\u2028")"},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")", R"("\u00ad")"},
      {"tag character", "\xf3\xa0\x80\x81", R"("\U000e0001")",
       R"("\U000e0001")"},
      {"replacement character literal", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"",
       R"("\ufffd")"},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\"", R"("e\u0301")"},
      {"surrogate in utf-8", "\xed\xa0\x80", R"("\xed\xa0\x80")",
       R"("\xed\xa0\x80")"},
      {"overlong nul", "\xc0\x80", R"("\xc0\x80")", R"("\xc0\x80")"},
      {"truncated sequence",
       "\xe2\x82"
       "a",
       R"("\xe2\x82a")", R"("\xe2\x82a")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")",
       R"("\xf4\x90\x80\x80")"},
      {"highest code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")",
       R"("\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input, QuoteMode::kUnicode), c.unicode) << c.name;
    EXPECT_EQ(Quote(c.input, QuoteMode::kAscii), c.ascii) << c.name;
  }
}

TEST(QuoteTest, BodyAppendsWithoutEnclosingQuotes) {
  // Dropping the double quote removes only the quote character and leaves the backslash of its
  // escape, so ab"xy becomes ab\xy. The output starts out non-empty to show that the body is
  // appended and does not replace what is there.
  struct Case {
    QuoteMode mode;
    DoubleQuote double_quote;
    std::string want;
  } cases[] = {
      {QuoteMode::kUnicode, DoubleQuote::kDropQuote, "k;;ab\\xy\\n\xc3\xa9"},
      {QuoteMode::kAscii, DoubleQuote::kEscape, "k;;ab\\\"xy\\n\\u00e9"},
  };
  for (const Case& c : cases) {
    std::string out = "k;;";
    AppendQuotedBody("ab\"xy\n\xc3\xa9", c.mode, c.double_quote, &out);
    EXPECT_EQ(out, c.want);
  }
}

// The bulk copy of plain runs must stop exactly at the first byte that
// needs escaping, wherever it falls in a block.
TEST(QuoteTest, EscapeAtEveryOffsetOfARun) {
  struct Special {
    const char* raw;
    const char* escaped;
  } specials[] = {{"\n", "\\n"},           {"\"", "\\\""},
                  {"\\", "\\\\"},          {"\x7f", "\\u007f"},
                  {"\xc3\xa9", "\\u00e9"}, {"\x01", "\\x01"}};
  // Offsets 0 to 69 go past two blocks of 32 bytes, the width of an AVX2 register, so the special
  // character falls on each position of a block and on both sides of a block boundary.
  for (size_t i = 0; i < 70; ++i) {
    for (const Special& special : specials) {
      std::string plain(i, 'a');
      // The tail shows that plain copying picks up again right after the escape, with no byte
      // skipped or repeated.
      std::string tail(100, 'b');
      std::string out;
      AppendQuotedBody(plain + special.raw + tail, QuoteMode::kAscii,
                       DoubleQuote::kEscape, &out);
      EXPECT_EQ(out, plain + special.escaped + tail)
          << "offset " << i << ", escape " << special.escaped;
    }
  }
}

// Output larger than the internal staging block, with escapes throughout.
TEST(QuoteTest, LongTextWithEscapesThroughout) {
  std::string input;
  std::string unicode;
  std::string ascii;
  for (int i = 0; i < 3000; ++i) {
    // Run lengths from 0 to 96 keep shifting where the escapes fall. In the dropped form the quote
    // leaves its backslash behind, so the expected text has a lone backslash before the accented
    // letter.
    std::string plain(i % 97, 'a');
    input += plain + "\"\xc3\xa9\n";
    unicode += plain + "\\\xc3\xa9\\n";
    ascii += plain + "\\\"\\u00e9\\n";
  }
  std::string out = ">";
  AppendQuotedBody(input, QuoteMode::kUnicode, DoubleQuote::kDropQuote, &out);
  EXPECT_EQ(out, ">" + unicode);
  EXPECT_EQ(Quote(input, QuoteMode::kAscii), "\"" + ascii + "\"");
}

TEST(QuoteTest, PemTextKeepsOnlyNewlinesEscaped) {
  std::string pem =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBszCCAVmgAwIBAgIUQ+/z9lW0v8Xn1Yb2pLw3qU8m4LswCgYIKoZIzj0EAwIw\n"
      "-----END CERTIFICATE-----\n";
  std::string want =
      "-----BEGIN CERTIFICATE-----\\n"
      "MIIBszCCAVmgAwIBAgIUQ+/z9lW0v8Xn1Yb2pLw3qU8m4LswCgYIKoZIzj0EAwIw\\n"
      "-----END CERTIFICATE-----\\n";
  // The text is ASCII without quotes or backslashes, so both modes must give the same result.
  for (QuoteMode mode : {QuoteMode::kUnicode, QuoteMode::kAscii}) {
    std::string out;
    AppendQuotedBody(pem, mode, DoubleQuote::kDropQuote, &out);
    EXPECT_EQ(out, want);
  }
}

// The quoting rule written out one character at a time, with its own UTF-8
// decoder, as the reference the block escapers are checked against.
size_t ReferenceDecode(std::string_view s, char32_t* rune) {
  // Indexed by sequence length: the lowest code point that needs that many bytes. Anything lower
  // is an overlong form, such as c0 80, which decodes to 0 in two bytes where 0x80 is the least
  // allowed.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned char b = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  char32_t r = 0;
  if (b < 0x80) {
    *rune = b;
    return 1;
  } else if ((b & 0xe0) == 0xc0) {
    n = 2;
    r = b & 0x1f;
  } else if ((b & 0xf0) == 0xe0) {
    n = 3;
    r = b & 0x0f;
  } else if ((b & 0xf8) == 0xf0) {
    n = 4;
    r = b & 0x07;
  } else {
    // Left over are continuation bytes, which cannot start a character, and f8 to ff, which do not
    // occur in UTF-8.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the check also keeps the loop below
  // within `s`.
  if (s.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if ((c & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 gives 0x03 << 6 | 0x29 = 0xe9.
    r = r << 6 | (c & 0x3f);
  }
  // Surrogates and values above U+10FFFF fit the bit pattern but are not characters, so they are
  // refused like overlong forms.
  if (r < kSmallest[n] || (r >= 0xd800 && r <= 0xdfff) || r > 0x10ffff) {
    return 0;
  }
  *rune = r;
  return n;
}

// Decodes one character per round and picks its escape by the first branch that fits, so the order
// of the branches is part of the rule.
std::string ReferenceQuote(std::string_view text, QuoteMode mode) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t r = 0;
    size_t n = ReferenceDecode(text.substr(i), &r);
    // Only one byte is passed over, and decoding starts afresh at the next. The surrogate ed a0 80
    // thus gives three \x escapes, since a0 and 80 cannot start a character either. In e2 82
    // followed by "a", the letter is kept as it is.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // In Unicode mode, letters, marks, numbers, punctuation and symbols are printable. Of the
    // separators only the ASCII space is, which is why U+00A0 and U+2028 are escaped. Format
    // characters such as the soft hyphen, and unassigned code points, are escaped as well.
    bool printable =
        mode == QuoteMode::kAscii
            ? r >= 0x20 && r <= 0x7e
            : r == ' ' || (U_GET_GC_MASK(static_cast<UChar32>(r)) &
                           (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK |
                            U_GC_P_MASK | U_GC_S_MASK)) != 0;
    // The quote and the backslash are printable in both modes, so they must be tested before the
    // printable branch, which would copy them bare.
    if (r == '"') {
      out += "\\\"";
    } else if (r == '\\') {
      out += "\\\\";
    } else if (printable) {
      out += text.substr(i, n);
    } else if (r == '\a') {
      out += "\\a";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\v') {
      out += "\\v";
    } else if (r < 0x20) {
      out += fmt::format("\\x{:02x}", static_cast<uint32_t>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
    i += n;
  }
  return out + "\"";
}

// The body as the rule defines it: the quoted literal without its
// enclosing quotes, or with every double quote removed.
std::string ReferenceBody(std::string_view text, QuoteMode mode,
                          DoubleQuote double_quote) {
  // Both forms start from the full literal. Escaping strips just the first and last character;
  // dropping removes the enclosing quotes along with those inside, whose backslashes stay.
  std::string quoted = ReferenceQuote(text, mode);
  if (double_quote == DoubleQuote::kEscape) {
    return quoted.substr(1, quoted.size() - 2);
  }
  quoted.erase(std::remove(quoted.begin(), quoted.end(), '"'), quoted.end());
  return quoted;
}

struct Variant {
  QuoteMode mode;
  DoubleQuote double_quote;
  const char* name;
};

// The four combinations of mode and quote handling, so that each engine is checked in all of them.
constexpr Variant kVariants[] = {
    {QuoteMode::kUnicode, DoubleQuote::kEscape, "unicode, escape quote"},
    {QuoteMode::kAscii, DoubleQuote::kEscape, "ascii, escape quote"},
    {QuoteMode::kUnicode, DoubleQuote::kDropQuote, "unicode, drop quote"},
    {QuoteMode::kAscii, DoubleQuote::kDropQuote, "ascii, drop quote"},
};

struct Engine {
  EscapeEngine engine;
  const char* name;
};

// Engines the machine cannot run are left out, so what the random tests cover depends on the
// processor.
std::vector<Engine> SupportedEngines() {
  std::vector<Engine> engines;
  for (Engine e : {Engine{EscapeEngine::kPortable, "portable"},
                   Engine{EscapeEngine::kSse2, "sse2"},
                   Engine{EscapeEngine::kAvx2, "avx2"}}) {
    if (EscapeEngineSupported(e.engine)) engines.push_back(e);
  }
  return engines;
}

// Text of the three kinds the escaper meets: any bytes, UTF-8 with every
// kind of character, and PEM lines with now and then a stray character.
std::string RandomBytes(size_t n, std::mt19937& rng) {
  // The distribution is over int because the standard does not allow character types there; each
  // value is then narrowed to a char.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(byte(rng));
  return s;
}

std::string RandomUtf8(size_t n, std::mt19937& rng) {
  // Printable and not, in each length of sequence, and the ASCII specials.
  static const char* const kPieces[] = {"a",
                                        "Z",
                                        " ",
                                        "~",
                                        "\"",
                                        "\\",
                                        "\n",
                                        "\r",
                                        "\t",
                                        "\x7f",
                                        "\x01",
                                        "\xc3\xa9",
                                        "\xc2\xa0",
                                        "\xcc\x81",
                                        "\xe2\x80\xa8",
                                        "\xef\xbf\xbd",
                                        "\xe4\xb8\xad",
                                        "\xf0\x9f\x98\x80",
                                        "\xf3\xa0\x80\x81",
                                        "\xf4\x8f\xbf\xbf",
                                        "\xed\xa0\x80",
                                        "\xc0\x80",
                                        "\xe2\x82",
                                        "\xff",
                                        "\x80"};
  // The bounds of the distribution are inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> run(0, 40);
  std::string s;
  while (s.size() < n) {
    // Runs of up to 40 bytes are longer than a 32-byte block, so some blocks hold nothing to
    // escape while others hold several specials.
    s.append(static_cast<size_t>(run(rng)), 'q');  // plain runs of any length
    s += kPieces[piece(rng)];
  }
  s.resize(n);  // may cut a sequence short at the end
  return s;
}

// ASCII that is mostly escapes, DEL's six bytes above all: the most output
// per byte of input.
std::string RandomAsciiEscapes(size_t n, std::mt19937& rng) {
  static constexpr char kBytes[] = "\x7f\x7f\x7f\x7f\x01\"\\\na";
  // sizeof counts the closing NUL and the upper bound is inclusive, so 2 is taken off: 10 bytes
  // give indexes 0 to 8, and four of those nine are DEL.
  std::uniform_int_distribution<size_t> which(0, sizeof(kBytes) - 2);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kBytes[which(rng)];
  return s;
}

std::string RandomPem(size_t n, std::mt19937& rng) {
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char* const kStray[] = {"\"",       "\\",   "\r", "\x7f",
                                       "\xc3\xa9", "\xff", "\t"};
  std::uniform_int_distribution<int> digit(0, 63);
  std::uniform_int_distribution<int> stray(0, 199);
  std::uniform_int_distribution<size_t> which(0, std::size(kStray) - 1);
  std::uniform_int_distribution<int> short_line(0, 64);
  std::string s = "-----BEGIN CERTIFICATE-----\n";
  while (s.size() < n) {
    // About 190 lines in 200 have the full 64 digits; the others have 0 to 64, so line feeds do
    // not keep a fixed distance.
    int length = stray(rng) < 190 ? 64 : short_line(rng);
    for (int i = 0; i < length; ++i) {
      // About one position in 200 gets a stray piece instead of a digit. A piece may be two bytes
      // long, so a line can exceed its count.
      s += stray(rng) == 0 ? kStray[which(rng)]
                           : std::string(1, kBase64[digit(rng)]);
    }
    s += '\n';
    if (stray(rng) < 8) s += "-----END CERTIFICATE-----\n";
  }
  // The loop ends at or past `n`, and the cut brings the text to exactly that length, even in the
  // middle of a line or character.
  s.resize(n);
  return s;
}

// Escapes `text` with `engine`, growing the output by `grow` bytes past the
// slack whenever the escaper stops early. Input and output sit in buffers
// of their exact size, so that a read or write past either shows up under
// the address sanitizer.
std::string EscapeInSteps(EscapeEngine engine, std::string_view text,
                          const Variant& v, size_t first_capacity,
                          size_t grow) {
  std::unique_ptr<char[]> input(new char[text.size() + 1]);
  std::memcpy(input.get(), text.data(), text.size());
  std::string_view rest(input.get(), text.size());
  size_t capacity = first_capacity;
  std::unique_ptr<char[]> out(new char[capacity]);
  size_t size = 0;
  for (;;) {
    // Each call gets only the unread input and the free end of the output. Nothing else carries
    // over between calls, so consumed and written must together describe a clean cut between
    // characters or escapes.
    EscapeProgress step = EscapeIntoWith(engine, rest, v.mode, v.double_quote,
                                         out.get() + size, capacity - size);
    EXPECT_LE(step.written, capacity - size);
    rest.remove_prefix(step.consumed);
    size += step.written;
    if (rest.empty()) break;
    // An engine may leave input over only when less than kEscapeSlack bytes are free. Stopping
    // with more room is reported, and the loop is left so that an engine making no progress cannot
    // keep it running forever.
    if (capacity - size >= kEscapeSlack) {
      ADD_FAILURE() << "stopped with room to spare";
      break;
    }
    // Sized from what has been written, not from the old capacity, so the next call has exactly
    // kEscapeSlack + grow bytes free.
    size_t bigger = size + kEscapeSlack + grow;
    std::unique_ptr<char[]> moved(new char[bigger]);
    // Only the written bytes are copied, and this must happen before the assignment below frees
    // the old buffer.
    std::memcpy(moved.get(), out.get(), size);
    out = std::move(moved);
    capacity = bigger;
  }
  return std::string(out.get(), size);
}

TEST(QuoteTest, EveryEngineFollowsTheRuleOnRandomText) {
  struct Kind {
    const char* name;
    std::string (*make)(size_t, std::mt19937&);
  } kinds[] = {{"bytes", RandomBytes},
               {"utf-8", RandomUtf8},
               {"ascii escapes", RandomAsciiEscapes},
               {"pem", RandomPem}};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240611);
  for (const Kind& kind : kinds) {
    // Every length around the block sizes, then a few long texts.
    std::vector<size_t> lengths;
    // Lengths up to 260 go just past eight blocks of 32 bytes and take in each possible remainder
    // after the last full block, including texts shorter than one block.
    for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
    for (size_t n : {1000, 4099, 20000}) lengths.push_back(n);
    for (size_t n : lengths) {
      const std::string text = kind.make(n, rng);
      // One text serves all variants and engines, so engines that disagree do so on the same
      // input.
      for (const Variant& v : kVariants) {
        const std::string want = ReferenceBody(text, v.mode, v.double_quote);
        for (const Engine& e : SupportedEngines()) {
          // Room for everything at once.
          EXPECT_EQ(
              EscapeInSteps(e.engine, text, v, want.size() + kEscapeSlack, 0),
              want)
              << kind.name << ", " << n << " bytes, " << v.name << ", "
              << e.name;
        }
      }
    }
  }
}

// Stopping when the output is short of room and going on in a larger buffer
// gives the same bytes, wherever the stop falls.
TEST(QuoteTest, EveryEngineResumesAtEveryOutputBoundary) {
  std::mt19937 rng(7);
  const std::string texts[] = {
      RandomPem(1500, rng), RandomUtf8(900, rng), RandomBytes(700, rng),
      RandomAsciiEscapes(400, rng), std::string(300, '\x7f')};
  for (const std::string& text : texts) {
    for (const Variant& v : kVariants) {
      const std::string want = ReferenceBody(text, v.mode, v.double_quote);
      for (const Engine& e : SupportedEngines()) {
        // The first stop moves one byte at a time over 140 positions, and the growth of 0 to 12
        // bytes shifts the later ones. With room 15 the first buffer has 15 bytes beyond the
        // slack, and each later step has 2.
        for (size_t room = 0; room < 140; ++room) {
          std::string got =
              EscapeInSteps(e.engine, text, v, kEscapeSlack + room, room % 13);
          // An assertion rather than an expectation ends the test at the first mismatch, which
          // would otherwise be repeated over many rooms and engines.
          ASSERT_EQ(got, want) << text.size() << " bytes, " << v.name << ", "
                               << e.name << ", first room " << room;
        }
      }
    }
  }
}

TEST(QuoteTest, StopsWithoutWritingWhenRoomIsBelowTheSlack) {
  char out[kEscapeSlack - 1];
  // One byte short of the slack is already too little, even for plain text with nothing to escape.
  // Zero progress tells the caller to come back with the same input and more room.
  EscapeProgress step = EscapeInto("abc", QuoteMode::kUnicode,
                                   DoubleQuote::kEscape, out, sizeof(out));
  EXPECT_EQ(step.consumed, 0u);
  EXPECT_EQ(step.written, 0u);
}

// The string form regrows when the escapes outgrow its first reservation
// (one and a half times the input): DEL takes six bytes.
TEST(QuoteTest, BodyGrowsPastItsReservation) {
  // 3000 DELs become 18000 bytes, four times the 4500 reserved, so the output must grow while
  // escaping is under way and keep both the prefix and what was already written.
  const std::string input(3000, '\x7f');
  std::string want;
  for (size_t i = 0; i < input.size(); ++i) want += "\\u007f";
  std::string out = "k;;";
  AppendQuotedBody(input, QuoteMode::kUnicode, DoubleQuote::kEscape, &out);
  EXPECT_EQ(out, "k;;" + want);
}

}  // namespace
}  // namespace wh
