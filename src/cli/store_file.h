// Reading shared by the two stores of the maintenance command: opening a
// store's file, where a missing file is an empty store, and walking its
// lines with their numbers.
//
// Thread-safety: pure functions over the given objects.
#ifndef WARDENHALL_CLI_STORE_FILE_H_
#define WARDENHALL_CLI_STORE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_system.h"
#include "common/line_reader.h"
#include "common/result.h"

namespace wh::cli {

// Opens the regular file `path` through `fs` for reading at most
// `max_bytes`. Returns a null pointer when the file does not exist (ENOENT
// only), and any other open error unchanged ("open <path>: not a regular
// file", and "open <path>: Not a directory" when a directory of the path is
// a regular file, included).
Result<std::unique_ptr<File>> OpenStoreFile(FileSystem& fs,
                                            const std::string& path,
                                            uint64_t max_bytes);

// Calls use(number, line) for every line of `source` (numbered from 1, every
// line counted; the view is valid during the call only). Returns the
// reader's error or the line reader's "line too long: ...", which stop the
// walk.
template <typename Use>
Status ForEachLine(Reader& source, Use use) {
  LineReader lines(source);
  std::string_view line;
  for (int number = 1;; ++number) {
    Result<bool> more = lines.NextView(&line);
    if (!more) return more.error();
    if (!*more) return OkStatus();
    use(number, line);
  }
}

// Logs "line N: wrong number of fields, skipped".
void WarnWrongFieldCount(int number);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_STORE_FILE_H_
