// The default destinations: for IP addresses of the server, the domain each
// defaults to. The maintenance command loads the file, removes domains,
// sets addresses from the input records and writes the file back whole.
//
// File: one entry per line, "<address> <domain>\n", sorted by the address
// text in byte order ("10.0.0.2" before "9.0.0.1"). Reading splits a line at
// runs of Unicode white space (ends ignored); a line of exactly two fields
// is an entry, any other line gets the warning "line N: wrong number of
// fields, skipped". Lines follow the line reader's rules, so a line longer
// than 65,535 bytes fails the load. Addresses are kept as written (never
// put into a canonical form); domains are lower-cased (Unicode simple case
// mapping). An address read from the file is not validated.
//
//   Result<DestMap> dest = InitDestinations(fs, path);
//   dest->Remove(domains);
//   dest->SetDestinations(records);
//   Status saved = SaveContent(fs, *dest, path, getuid(), getgid());
//
// Thread-safety: a store is used by one thread.
#ifndef WARDENHALL_CLI_DEST_STORE_H_
#define WARDENHALL_CLI_DEST_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/records.h"
#include "cli/save_content.h"
#include "common/file_system.h"
#include "common/line_reader.h"
#include "common/result.h"

namespace wh::cli {

class DestMap final : public Saver {
 public:
  // What a load keeps: the entries, or nothing (kCheckOnly: the file is
  // read for its warnings and errors only, as a listing run does, which
  // will not write it).
  enum Entries { kKeepEntries, kCheckOnly };

  // Reads the lines of `source` into a new store (warnings as above).
  // Errors: the reader's error or the line reader's "line too long: ...".
  static Result<DestMap> Load(Reader& source, Entries keep = kKeepEntries);

  // Deletes every address whose domain is one of `domains`, compared as
  // given (stored domains are lower case, so only lower-case names match).
  void Remove(const std::vector<std::string>& domains);
  // For each record, in input order, with both a domain and an address:
  // stores the lower-cased domain under the address text, replacing the
  // address's earlier domain. Records without either are passed over
  // silently; others get a warning on the log and are skipped:
  //   "record N: bad ip address <ip>" (see cli/ip_address.h; the text is
  //    shown only when it looks like an address, else as its length,
  //    common/shown.h's ShownAddress)
  //   "record N: domain holds white space, skipped" (its line would not
  //    read back as two fields)
  void SetDestinations(const std::vector<CertData>& records);

  // Writes every entry, sorted by address. Returns the first write error.
  Status Save(cache_file::Output& out) const override;

  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;  // address -> domain
};

// Opens `path` through `fs` and loads it. A missing file gives an empty
// store. Errors: the open error, a read error, or "line too long: ...". The
// file is closed before returning.
Result<DestMap> InitDestinations(FileSystem& fs, const std::string& path,
                                 DestMap::Entries keep = DestMap::kKeepEntries);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_DEST_STORE_H_
