// Limits on what the program reads from the host and on the commands it
// runs. The host's files and commands are shaped by the panel and, through
// it, by hosting customers, so every read of outside data has a bound and
// every command a time limit: a FIFO, a device, /dev/zero, a huge file or a
// command that never ends is an error, not a hang or an out-of-memory
// abort. The bounds are far above anything a real host holds.
#ifndef WARDENHALL_COMMON_LIMITS_H_
#define WARDENHALL_COMMON_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wh {

// A key, certificate or chain file (PEM text; a real one is a few KiB).
inline constexpr uint64_t kMaxPemFileBytes = uint64_t{1} << 20;  // 1 MiB

// A file the program reads to learn what to do: a panel's per-domain record,
// a web-server or panel configuration file, the OS identity, the agent
// configuration.
inline constexpr uint64_t kMaxDataFileBytes = uint64_t{16} << 20;  // 16 MiB

// Standard output, and standard error, of one command; past it the command
// is ended and counts as failed.
inline constexpr size_t kMaxCommandOutputBytes = size_t{1} << 20;  // 1 MiB

// How long one command may run; past it its whole process group is killed
// and the command counts as failed.
inline constexpr std::chrono::seconds kCommandTimeout{30};

}  // namespace wh

#endif  // WARDENHALL_COMMON_LIMITS_H_
