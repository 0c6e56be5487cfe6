/*
 * Opens a store's file and logs the warning for lines that do not split.
 */
#include "cli/store_file.h"

#include <fmt/format.h>

#include "logging/log.h"

namespace wh::cli {

Result<std::unique_ptr<File>> OpenStoreFile(FileSystem& fs,
                                            const std::string& path,
                                            uint64_t max_bytes) {
  Result<std::unique_ptr<File>> file = fs.Open(path, max_bytes);
  // Success with a null pointer means a missing file, so callers test the result before the
  // pointer.
  if (!file && file.error().IsNotFound()) return std::unique_ptr<File>();
  return file;
}

void WarnWrongFieldCount(int number) {
  log::Print(fmt::format("line {}: wrong number of fields, skipped", number));
}

}  // namespace wh::cli
