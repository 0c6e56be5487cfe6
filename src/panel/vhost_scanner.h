// The virtual-host block scanner: pulls one CertPath (a domain and the key
// and certificate files named for it) out of every virtual-host block of a
// web-server configuration file that a panel generated.
//
// VhostUserConfig::Parse walks the file line by line, outside any block, and
// hands the line reader to a VhostParser each time the start-of-block
// expression matches; the parser reads the block's lines and returns what it
// found. The start line itself is never seen by the parser, so a name or a
// path written on it is not collected. A block that yields no domain or no
// path is dropped silently.
//
// Both panels that need the scanner share one block algorithm
// (VhostRules::ParseVhost), driven by the expressions of the web server:
//   - a line matching `other` (the opening of a nested block, only where
//     blocks are delimited by braces) is tested for nothing else; it raises
//     the depth by one when it holds more "{" than "}", and leaves it as it
//     is otherwise, so "location ~ /x { deny all; }" or "phpIniOverride {}"
//     does not leave the block open;
//   - otherwise `name` (the last matching line of the block wins), then each
//     path expression in order (so a key path written before a certificate
//     path on one line comes first), then `end`, which lowers the depth by
//     one;
//   - the block ends when the depth, one unsigned byte starting at 1, gets
//     to 0 (255 unclosed openings wrap it to 0 as well), or the input ends.
// Plesk's variant strips one pair of enclosing double quotes from every
// capture.
//
// Expressions match anywhere in the line (RE2, unanchored); a capture is the
// first group of the leftmost match. Each expression carries a literal that
// every match contains, so most lines cost a substring search rather than a
// regular-expression run.
//
//   VhostUserConfig config(rules.vhost, rules);  // rules: a VhostRules
//   Result<std::vector<CertPath>> blocks = config.Parse(file);
//   if (!blocks) log::Errorf("failed to parse file {}: {}", path,
//                            blocks.error());
//
// Expressions are RE2's, so a byte of invalid UTF-8 is no character: "\S"
// does not take it, and a capture ends before it.
//
// Thread-safety: the rules and VhostUserConfig are immutable and may be
// shared; one Parse call uses its own line reader.
#ifndef WARDENHALL_PANEL_VHOST_SCANNER_H_
#define WARDENHALL_PANEL_VHOST_SCANNER_H_

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "common/result.h"
#include "panel/panel.h"

namespace wh {

// A built-in expression and a literal that every text it matches contains.
// An unset expression (re == nullptr) matches nothing.
struct LineExpression {
  const RE2* re = nullptr;
  // Searched before the expression is run; a line without it cannot match.
  std::string_view literal;
  // The literal is searched regardless of ASCII letter case (for "(?i)"
  // expressions). REQUIRES then: the literal is in lower case and holds no
  // letter whose case folds outside ASCII ("k" and "s" also match U+212A and
  // U+017F).
  bool ignore_case = false;
  // The expression matches exactly the lines that hold the literal (it is
  // the literal, perhaps after ".*"), so Matches need not run it.
  bool literal_decides = false;
  // Every match starts with the literal (the expression begins with it,
  // case-sensitively), so Capture runs the expression anchored at each place
  // the literal stands, in order, rather than searching the whole line: the
  // first place where it matches is where the leftmost match starts.
  bool literal_starts = false;

  // Whether the expression matches somewhere in `line`.
  bool Matches(std::string_view line) const;
  // Whether it matches; on a match *capture is the first group's text.
  bool Capture(std::string_view line, std::string* capture) const;
};

// Reads one block, right after its start line was read.
class VhostParser {
 public:
  virtual ~VhostParser() = default;

  // Consumes the lines of the block from `lines`, up to and including the
  // line that closes it, or to the end of the input or a reader failure.
  // Returns the block's domain and paths, either possibly empty. Never
  // fails: a reader error is left for the caller to see on its next read.
  virtual CertPath ParseVhost(LineReader& lines) const = 0;
};

// The expressions of one web server's virtual-host files, and the block
// algorithm they drive.
struct VhostRules : VhostParser {
  LineExpression vhost;  // the start line of a block
  LineExpression other;  // the opening of a nested block; unset for Apache
  LineExpression name;   // the domain
  // The path expressions, tried in this order on each line.
  std::vector<LineExpression> paths;
  LineExpression end;  // the closing of a block or a nested block
  // Strip one pair of enclosing double quotes from every capture.
  bool strip_quotes = false;

  CertPath ParseVhost(LineReader& lines) const override;
};

// The start-of-block expression and the parser of the blocks it starts: the
// scanner of one user's web-server configuration file. (UserConfig, in
// service/config.h, is the service user's ids.)
class VhostUserConfig {
 public:
  // Both are borrowed and must outlive the VhostUserConfig.
  VhostUserConfig(const LineExpression& vhost, const VhostParser& parser)
      : vhost_(vhost), parser_(parser) {}

  // Returns the CertPath of every block of `input` that has a domain and at
  // least one path, in file order; an empty list for a file without any.
  // Fails with the line reader's error (a line longer than
  // LineReader::kMaxLineBytes, a failing read), and then gives nothing for
  // the whole file, blocks before the failure included. Does not close
  // `input`.
  Result<std::vector<CertPath>> Parse(Reader& input) const;

 private:
  const LineExpression& vhost_;
  const VhostParser& parser_;
};

// `text` without one pair of enclosing double quotes: removed only when it
// is at least two bytes long and both its first and last bytes are '"'.
std::string_view StripQuotePair(std::string_view text);

}  // namespace wh

#endif  // WARDENHALL_PANEL_VHOST_SCANNER_H_
