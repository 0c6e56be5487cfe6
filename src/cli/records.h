// The certificate records the maintenance command reads as JSON.
//
// The document is one JSON value: an array whose elements are objects with
// the keys "domain", "key", "certificate", "chain" and "ip", or null.
//   - A key is matched exactly, or else regardless of letter case (Unicode
//     case folding); unknown keys are ignored, whatever their value.
//   - A value must be a string or null; null leaves the field as it is
//     (empty unless the key came earlier in the same object). When a key
//     occurs more than once the last string wins.
//   - A null element gives a record with all fields empty; a document that
//     is just null, and an empty array, give no records.
//   - Reading stops after the first complete JSON value: what follows is
//     not read at all.
//   - An empty document (nothing but white space) fails with "EOF".
// Error texts never quote the input: records carry private keys, and the
// texts end up in logs. They name a byte offset, a record number (counted
// from 0) or one of the five key names instead.
//
// Thread-safety: pure functions over the given reader.
#ifndef WARDENHALL_CLI_RECORDS_H_
#define WARDENHALL_CLI_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "common/result.h"

namespace wh::cli {

// One input record. Completeness is not tested here; each step takes what
// it needs.
struct CertData {
  std::string domain;       // "domain"
  std::string key;          // "key": PEM private key
  std::string certificate;  // "certificate": PEM certificate
  std::string chain;        // "chain": PEM intermediate chain, optional
  std::string ip;           // "ip": address text, optional

  bool operator==(const CertData&) const = default;
};

// The most bytes LoadCerts reads: 256 MiB, far above the records of every
// domain of a large server (a key, certificate and chain are about 5 KB).
inline constexpr uint64_t kMaxRecordsBytes = uint64_t{256} << 20;

// The most records LoadCerts takes: it bounds the memory of a document of
// many small or null elements, and is far above the records of real input,
// which the byte limit keeps to about 50,000.
inline constexpr size_t kMaxRecords = 1000000;

// Decodes the records from `source`, reading at most `max_bytes` of it.
// Errors (kind kInvalid): "EOF"; "unexpected EOF" (the value is cut off);
// "invalid JSON at byte N"; "the document is a number, not an array of
// records"; "record 2 is a string, not an object"; "record 0: \"ip\" is a
// number, not a string"; "input larger than 268435456 bytes"; "more than
// 1000000 records"; or the reader's error unchanged.
Result<std::vector<CertData>> LoadCerts(Reader& source,
                                        uint64_t max_bytes = kMaxRecordsBytes);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_RECORDS_H_
