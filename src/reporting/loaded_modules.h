// The snapshot of loaded objects that a crash record lists in its module
// lines (crash_record.h): each object's path, load bias, address range and
// GNU build id, kept in plain arrays so that the crash handler can write
// them without allocating.
//
//   std::vector<CrashModule> modules(kMaxCrashModules);
//   modules.resize(SnapshotModules(modules.data(), modules.size()));
//
// Thread-safety: SnapshotModules may be called from any thread but takes
// the loader's lock (see there).
#ifndef WARDENHALL_REPORTING_LOADED_MODULES_H_
#define WARDENHALL_REPORTING_LOADED_MODULES_H_

#include <cstddef>
#include <cstdint>

namespace wh::reporting {

// The bytes of a module's path kept (longer ones are cut).
inline constexpr size_t kMaxCrashPathBytes = 255;
// 20 bytes for a SHA-1 build id; longer ids are cut.
inline constexpr size_t kMaxBuildIdBytes = 32;

// A loaded object as the handler keeps it: plain arrays, no allocation.
struct CrashModule {
  uintptr_t bias = 0;  // load bias: address in memory - address in the file
  uintptr_t size = 0;  // end of its highest segment, relative to `bias`
  char build_id[2 * kMaxBuildIdBytes + 1] = {};  // hex; empty when none
  char path[kMaxCrashPathBytes + 1] = {};
};

// The objects loaded in this process right now (dl_iterate_phdr), the
// executable first, with path, load bias, size and build id; at most
// `capacity` are stored. Returns how many were stored. Not for signal
// handlers (it takes the loader's lock); call it at start-up.
size_t SnapshotModules(CrashModule* out, size_t capacity);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_LOADED_MODULES_H_
