#include "common/glob.h"

#include <iterator>
#include <utility>

#include "common/read_ahead.h"
#include "common/utf8.h"

namespace wh {
namespace {

Error BadPattern() { return Error::Invalid("syntax error in pattern"); }

// One element of a parsed pattern.
struct PatternToken {
  enum Kind { kLiteral, kAnyRune, kStar, kClass } kind;
  std::string literal;                                // kLiteral: raw bytes
  bool negated = false;                               // kClass
  std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass
};

// Reads one character of the pattern at `*pos`, decoding UTF-8 (an invalid
// byte stands for U+FFFD) and stores the bytes in *raw.
char32_t NextPatternRune(std::string_view s, size_t* pos, std::string* raw) {
  char32_t rune = 0;
  size_t width = DecodeUtf8Rune(s.substr(*pos), &rune);
  if (width == 0) {
    rune = 0xfffd;
    width = 1;
  }
  if (raw != nullptr) raw->assign(s.substr(*pos, width));
  *pos += width;
  return rune;
}

// Reads one class bound: a character or an escaped one; "-" and "]" must be
// escaped.
Result<char32_t> ClassBound(std::string_view s, size_t* pos) {
  if (*pos >= s.size() || s[*pos] == '-' || s[*pos] == ']') return BadPattern();
  if (s[*pos] == '\\') {
    ++*pos;
    if (*pos >= s.size()) return BadPattern();
  }
  return NextPatternRune(s, pos, nullptr);
}

Result<std::vector<PatternToken>> ParsePattern(std::string_view s) {
  std::vector<PatternToken> tokens;
  size_t pos = 0;
  auto add_literal = [&](std::string_view bytes) {
    if (tokens.empty() || tokens.back().kind != PatternToken::kLiteral) {
      tokens.push_back(PatternToken{PatternToken::kLiteral, {}, false, {}});
    }
    tokens.back().literal += bytes;
  };
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '*') {
      ++pos;
      if (tokens.empty() || tokens.back().kind != PatternToken::kStar) {
        tokens.push_back(PatternToken{PatternToken::kStar, {}, false, {}});
      }
    } else if (c == '?') {
      ++pos;
      tokens.push_back(PatternToken{PatternToken::kAnyRune, {}, false, {}});
    } else if (c == '\\') {
      ++pos;
      if (pos >= s.size()) return BadPattern();
      std::string raw;
      NextPatternRune(s, &pos, &raw);
      add_literal(raw);
    } else if (c == '[') {
      ++pos;
      PatternToken token{PatternToken::kClass, {}, false, {}};
      if (pos < s.size() && s[pos] == '^') {
        token.negated = true;
        ++pos;
      }
      for (;;) {
        if (pos < s.size() && s[pos] == ']' && !token.ranges.empty()) {
          ++pos;
          break;
        }
        Result<char32_t> lo = ClassBound(s, &pos);
        if (!lo) return lo.error();
        char32_t hi = *lo;
        if (pos < s.size() && s[pos] == '-') {
          ++pos;
          Result<char32_t> upper = ClassBound(s, &pos);
          if (!upper) return upper.error();
          hi = *upper;
        }
        token.ranges.emplace_back(*lo, hi);
      }
      tokens.push_back(std::move(token));
    } else {
      std::string raw;
      NextPatternRune(s, &pos, &raw);
      add_literal(raw);
    }
  }
  return tokens;
}

// Matches one non-star token at name[*pos]; advances *pos on success.
bool MatchToken(const PatternToken& token, std::string_view name, size_t* pos) {
  if (token.kind == PatternToken::kLiteral) {
    if (name.substr(*pos, token.literal.size()) != token.literal) return false;
    *pos += token.literal.size();
    return true;
  }
  if (*pos >= name.size() || name[*pos] == '/') return false;
  char32_t rune = NextPatternRune(name, pos, nullptr);
  if (token.kind == PatternToken::kAnyRune) return true;
  bool in = false;
  for (const auto& [lo, hi] : token.ranges) {
    if (lo <= rune && rune <= hi) in = true;
  }
  return in != token.negated;
}

bool MatchTokens(const std::vector<PatternToken>& tokens,
                 std::string_view name) {
  // The shapes the panels' patterns take, "*" and "*<literal>" ("*.conf",
  // "*_SSL.cache"), without the walk below when the literal starts with an
  // ASCII byte: such a byte never continues a UTF-8 sequence, so wherever it
  // stands a character starts, and the star (which stops at no character
  // but "/") reaches it. The name matches when it ends with the literal and
  // holds no "/" before it.
  if (!tokens.empty() && tokens[0].kind == PatternToken::kStar) {
    if (tokens.size() == 1) return name.find('/') == name.npos;
    const std::string& literal = tokens[1].literal;
    if (tokens.size() == 2 && tokens[1].kind == PatternToken::kLiteral &&
        !literal.empty() && static_cast<unsigned char>(literal[0]) < 0x80) {
      if (name.size() < literal.size()) return false;
      const size_t stem = name.size() - literal.size();
      return name.substr(stem) == literal &&
             name.substr(0, stem).find('/') == name.npos;
    }
  }
  // Classic backtracking over the last star: on a mismatch, let the star
  // take one more character and retry from there.
  size_t t = 0;
  size_t pos = 0;
  size_t star_token = std::string::npos;
  size_t star_pos = 0;
  while (t < tokens.size() || pos < name.size()) {
    if (t < tokens.size()) {
      if (tokens[t].kind == PatternToken::kStar) {
        star_token = t++;
        star_pos = pos;
        continue;
      }
      size_t next = pos;
      if (MatchToken(tokens[t], name, &next)) {
        ++t;
        pos = next;
        continue;
      }
    }
    if (star_token == std::string::npos || star_pos >= name.size() ||
        name[star_pos] == '/') {
      return false;
    }
    NextPatternRune(name, &star_pos, nullptr);
    t = star_token + 1;
    pos = star_pos;
  }
  return true;
}

// Directories at the last level from which GlobWith lists on threads.
constexpr size_t kMinDirsToListAhead = 64;

bool HasMeta(std::string_view s) {
  return s.find_first_of("*?[\\") != std::string_view::npos;
}

// Appends to *out the entries of `dir` whose names match `tokens`, sorted.
// `literal` is the name the tokens stand for when they hold no wildcard
// ("" otherwise).
void GlobDir(FileSystem& fs, const std::string& dir,
             const std::vector<PatternToken>& tokens,
             const std::string& literal, std::vector<std::string>* out) {
  const bool add_slash = !dir.empty() && dir.back() != '/';
  if (!literal.empty() && literal != "." && literal != "..") {
    if (fs.HasEntry(dir.empty() ? "." : dir, literal)) {
      out->push_back(dir + (add_slash ? "/" : "") + literal);
    }
    return;
  }
  // No status call first: listing fails for what is not a directory (or
  // cannot be read), and such a directory is passed over either way.
  Result<std::vector<std::string>> names = fs.ReadDir(dir.empty() ? "." : dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!MatchTokens(tokens, name)) continue;
    std::string& path = out->emplace_back();
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    if (add_slash) path += '/';
    path += name;
  }
}

}  // namespace

Result<bool> GlobMatch(std::string_view pattern, std::string_view name) {
  Result<std::vector<PatternToken>> tokens = ParsePattern(pattern);
  if (!tokens) return tokens.error();
  return MatchTokens(*tokens, name);
}

Result<std::vector<std::string>> GlobWith(FileSystem& fs,
                                          const std::string& pattern,
                                          size_t list_threads) {
  Result<std::vector<PatternToken>> whole = ParsePattern(pattern);
  if (!whole) return whole.error();
  std::vector<std::string> matches;
  if (!HasMeta(pattern)) {
    if (fs.Stat(pattern)) matches.push_back(pattern);
    return matches;
  }
  size_t slash = pattern.rfind('/');
  // "" stands for the current directory; "/" is the root; otherwise the
  // directory part loses its trailing slash.
  std::string dir;
  std::string file = pattern;
  if (slash != std::string::npos) {
    dir = pattern.substr(0, slash == 0 ? 1 : slash);
    file = pattern.substr(slash + 1);
  }
  Result<std::vector<PatternToken>> tokens = ParsePattern(file);
  if (!tokens) return tokens.error();
  const std::string literal = HasMeta(file) ? "" : file;
  if (!HasMeta(dir)) {
    GlobDir(fs, dir, *tokens, literal, &matches);
    return matches;
  }
  Result<std::vector<std::string>> dirs = GlobWith(fs, dir);
  if (!dirs) return dirs.error();
  // A name looked up is one status call; listings are worth threads when
  // there are many (a panel's directory per user).
  if (list_threads == 0 || !literal.empty() ||
      dirs->size() < kMinDirsToListAhead) {
    for (const std::string& d : *dirs) {
      GlobDir(fs, d, *tokens, literal, &matches);
    }
    return matches;
  }
  ReadAhead<std::vector<std::string>> listed(
      PathPointers(*dirs), list_threads,
      [&](const std::string& d, std::string*) {
        std::vector<std::string> found;
        GlobDir(fs, d, *tokens, literal, &found);
        return found;
      });
  for (size_t k = 0; k < dirs->size(); ++k) {
    std::vector<std::string>& found = listed.Next();
    matches.insert(matches.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  return matches;
}

}  // namespace wh
