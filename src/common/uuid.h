// Random version-4 UUIDs, used to name temporary files next to their target.
//
// Thread-safety: safe to call from any thread.
#ifndef WARDENHALL_COMMON_UUID_H_
#define WARDENHALL_COMMON_UUID_H_

#include <string>

namespace wh {

// Returns a random version-4 UUID in its 36-character lower-case text form,
// e.g. "0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819". The bytes come from
// getrandom(2). Throws std::runtime_error when the random source fails: a
// program that cannot draw random numbers stops.
std::string NewUuidV4();

}  // namespace wh

#endif  // WARDENHALL_COMMON_UUID_H_
