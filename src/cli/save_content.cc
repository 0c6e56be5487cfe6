/*
 * Runs a store's Save as the callback that fills the file cache_file::Replace puts in place of the
 * target.
 */
#include "cli/save_content.h"

#include "cache_file/replace.h"

namespace wh::cli {

Status SaveContent(FileSystem& fs, const Saver& saver,
                   const std::string& target, uid_t uid, gid_t gid) {
  cache_file::ReplaceOptions options;
  options.owner = cache_file::ReplaceOptions::Owner{uid, gid};
  return cache_file::Replace(fs, target, options,
                             [&saver](WritableFile& file) -> Status {
                               // The buffer is flushed even when Save failed;
                               // the first error counts.
                               cache_file::BufferedWriter out(file);
                               Status saved = saver.Save(out);
                               // Flush is called by hand because its status has to reach Replace:
                               // bytes still in the buffer may fail only here, after Save has
                               // succeeded.
                               Status flushed = out.Flush();
                               if (!saved) return saved;
                               return flushed;
                             });
}

}  // namespace wh::cli
