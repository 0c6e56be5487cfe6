// What the cache updater (cache/update_cycle.h) needs of the service's
// configuration, as a value of its own: the service fills it from its
// Config, so the cache module does not depend on the service.
//
// Thread-safety: a plain value.
#ifndef WARDENHALL_CACHE_CACHE_FILE_SETTINGS_H_
#define WARDENHALL_CACHE_CACHE_FILE_SETTINGS_H_

#include <cstddef>
#include <cstdint>

namespace wh {

struct CacheFileSettings {
  // Leave the cache file's mode, owner and times as written, so that the
  // service works for an ordinary user (test mode).
  bool test_mode = false;
  // Owner and group the cache file is given outside test mode.
  int64_t uid = 0;
  int64_t gid = 0;
  // Threads that read the key and certificate files a few ahead of the
  // line being written (common/read_ahead.h); the file system must then
  // allow calls from them. 0: each file is read when its line is put
  // together.
  size_t read_ahead_threads = 0;
};

}  // namespace wh

#endif  // WARDENHALL_CACHE_CACHE_FILE_SETTINGS_H_
