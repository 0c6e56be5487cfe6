// The SSL cache file: where it lives and the grammar of its lines. Every
// reader and writer of the file (the service's rebuild, the maintenance
// command, the benchmark and the fuzz targets) puts lines together and takes
// them apart with these functions, so the format is written down here and
// in format.cc only.
//
// The file holds one line per entry,
//
//   <domain>;;<value>\n
//
// and a value is the text of one or more key and certificate files, each
// escaped (cache_file/escape.h) and joined by the two characters backslash
// and "n" (kValueSeparator). The service escapes with ServiceEscape, the
// command with CommandEscape. A domain that would not read back as written
// (DomainBreaksLine) is never written.
//
//   LineBuffer block;                       // the service: into a buffer
//   StartLine(domain, &block);
//   AppendServiceValue(key_pem, /*first=*/true, &block);
//   AppendServiceValue(cert_pem, /*first=*/false, &block);
//   EndLine(&block);
//
//   Status st = WriteLine(domain, value, out);   // the command: to an Output
//   std::optional<CacheLine> line = SplitLine(text);  // nullopt: skipped
//
// Thread-safety: pure functions and constants.
#ifndef WARDENHALL_CACHE_FILE_FORMAT_H_
#define WARDENHALL_CACHE_FILE_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache_file/escape.h"
#include "cache_file/output.h"
#include "common/result.h"

namespace wh::cache_file {

// Where the service writes the cache and the command edits it.
inline constexpr char kSslCachePath[] =
    "/var/cache/wardenhall-quillgate/ssl.cache";

// The largest SSL cache file the command and the check read: 2 GiB. A
// cache of 50,000 domains is about 260 MB.
inline constexpr uint64_t kMaxCacheFileBytes = uint64_t{2} << 30;

// Between the domain and the value of a line.
inline constexpr std::string_view kFieldSeparator = ";;";
// Between two escaped file texts of a value: backslash and "n".
inline constexpr std::string_view kValueSeparator = "\\n";

// Whether a cache line for `domain` would not read back as written: a line
// feed or carriage return ends the line early, ";;" or a trailing ";"
// moves where the value starts, and a NUL byte ends the domain early for
// readers in C.
bool DomainBreaksLine(std::string_view domain);

// The service's lines. StartLine appends "<domain>;;"; AppendServiceValue
// appends `text` escaped with ServiceEscape, after kValueSeparator unless it
// is the line's `first` value; EndLine appends the line feed. REQUIRES:
// !DomainBreaksLine(domain).
void StartLine(std::string_view domain, LineBuffer* line);
void AppendServiceValue(std::string_view text, bool first, LineBuffer* line);
void EndLine(LineBuffer* line);

// The command's lines: writes "<domain>;;<value>\n" to `out` (in pieces,
// without copying the value). Returns the first write error.
Status WriteLine(std::string_view domain, std::string_view value, Output& out);

// The two fields of a line read from the file (without its line feed).
struct CacheLine {
  std::string_view domain;  // may be empty
  std::string_view value;
};

// Splits `line` at ";;". Returns the two fields (views into `line`), or
// nullopt when the line does not hold exactly one ";;" (none, or a value
// holding one more).
std::optional<CacheLine> SplitLine(std::string_view line);

// The command's rule for an input record (domain, key, certificate): why it
// is not written, or kNone.
enum class RecordFault {
  kNone,
  kEmptyDomain,
  kMissingKeyOrCertificate,  // the key or the certificate is empty
  kDomainBreaksLine,         // see DomainBreaksLine
};
RecordFault CheckRecord(std::string_view domain, std::string_view key,
                        std::string_view certificate);

// The command's value of a record: the key, the certificate and, when not
// empty, the chain, each escaped with CommandEscape and joined by
// kValueSeparator.
std::string CommandValue(std::string_view key, std::string_view certificate,
                         std::string_view chain);

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_FORMAT_H_
