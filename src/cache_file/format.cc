/*
 * Builds and splits cache lines. A service line grows in a LineBuffer through StartLine,
 * AppendServiceValue and EndLine, in that order; a command line is a CommandValue result passed to
 * WriteLine. SplitLine cuts either kind apart again but leaves the value escaped. None of the
 * writing functions checks the domain, so CheckRecord or DomainBreaksLine has to come first.
 */
#include "cache_file/format.h"

namespace wh::cache_file {
namespace {

// The first ";;" of `line` at or after `pos`, or npos. Looks for ';' with
// the one-character find, which is memchr; some C++ libraries' find of a
// two-character text compares every byte in a loop, which tripled the time
// of a 250 MB listing.
size_t FindSeparator(std::string_view line, size_t pos) {
  while ((pos = line.find(kFieldSeparator[0], pos)) != std::string_view::npos) {
    // At the end of the line substr comes back shorter, so a lone last ";" compares unequal.
    if (line.substr(pos, kFieldSeparator.size()) == kFieldSeparator) {
      return pos;
    }
    ++pos;
  }
  return std::string_view::npos;
}

}  // namespace

bool DomainBreaksLine(std::string_view domain) {
  // The explicit length 3 keeps the NUL in the set. The check of the last byte covers "a;": its
  // line would start "a;;;" and split after "a", pushing a ";" into the value.
  return domain.find_first_of(std::string_view("\n\r\0", 3)) !=
             std::string_view::npos ||
         domain.find(kFieldSeparator) != std::string_view::npos ||
         (!domain.empty() && domain.back() == kFieldSeparator.back());
}

void StartLine(std::string_view domain, LineBuffer* line) {
  line->Append(domain);
  line->Append(kFieldSeparator);
}

void AppendServiceValue(std::string_view text, bool first, LineBuffer* line) {
  if (!first) line->Append(kValueSeparator);
  line->AppendServiceEscaped(text);
}

void EndLine(LineBuffer* line) { line->Append("\n"); }

Status WriteLine(std::string_view domain, std::string_view value, Output& out) {
  for (std::string_view piece :
       {domain, kFieldSeparator, value, std::string_view("\n")}) {
    // An error here can leave the earlier pieces of the line in `out`.
    if (Status written = out.Write(piece); !written) return written;
  }
  return OkStatus();
}

std::optional<CacheLine> SplitLine(std::string_view line) {
  const size_t split = FindSeparator(line, 0);
  // The second search starts past the first separator, so "a;;;b" splits into "a" and ";b", while
  // "a;;b;;c" is refused.
  if (split == std::string_view::npos ||
      FindSeparator(line, split + kFieldSeparator.size()) !=
          std::string_view::npos) {
    return std::nullopt;
  }
  return CacheLine{line.substr(0, split),
                   line.substr(split + kFieldSeparator.size())};
}

RecordFault CheckRecord(std::string_view domain, std::string_view key,
                        std::string_view certificate) {
  if (domain.empty()) return RecordFault::kEmptyDomain;
  if (key.empty() || certificate.empty()) {
    return RecordFault::kMissingKeyOrCertificate;
  }
  if (DomainBreaksLine(domain)) return RecordFault::kDomainBreaksLine;
  return RecordFault::kNone;
}

std::string CommandValue(std::string_view key, std::string_view certificate,
                         std::string_view chain) {
  std::string value;
  AppendCommandEscaped(key, &value);
  // Appended unescaped: escaping would double its backslash, and it would no longer read back as a
  // line feed.
  value.append(kValueSeparator);
  AppendCommandEscaped(certificate, &value);
  if (!chain.empty()) {
    value.append(kValueSeparator);
    AppendCommandEscaped(chain, &value);
  }
  return value;
}

}  // namespace wh::cache_file
