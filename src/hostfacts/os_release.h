// The OS identity: the key=value pairs of /etc/os-release, or, when that file
// cannot be opened, the lower-cased first word of /etc/system-release stored
// under "ID" ("CentOS Linux release 7.9.2009" -> "centos").
//
// Reading never fails; every failure gives a smaller or empty map.
//
//   OsRelease os = ReadOsRelease(HostFileSystem());
//   log::Infof("running on {}", ToLower(Lookup(os, "ID")));
//
// Thread-safety: ReadOsRelease is reentrant; an OsRelease is a plain value.
#ifndef WARDENHALL_HOSTFACTS_OS_RELEASE_H_
#define WARDENHALL_HOSTFACTS_OS_RELEASE_H_

#include <map>
#include <string>
#include <string_view>

#include "common/file_system.h"

namespace wh {

using OsRelease = std::map<std::string, std::string, std::less<>>;

inline constexpr char kOsReleasePath[] = "/etc/os-release";
inline constexpr char kSystemReleasePath[] = "/etc/system-release";

// Reads the OS identity through `fs`. In /etc/os-release every line holding
// "=" gives a pair: the key is everything before the first "=", unchanged; the
// value everything after it with leading and trailing double quotes removed.
// Surrounding white space of the line is dropped; a later key replaces an
// earlier one; an overlong line or a read error ends the reading silently.
// Compiles the fallback's built-in expression (CompileOsReleasePatterns)
// whichever file it reads, so that a broken build fails at its first call,
// at the service's start.
OsRelease ReadOsRelease(FileSystem& fs);

// Checks the built-in expression of the system-release fallback; a failure
// is a broken build and throws std::logic_error. Later uses reuse it.
void CompileOsReleasePatterns();

// The value of `key` in `release`, or "" when it is missing.
std::string_view Lookup(const OsRelease& release, std::string_view key);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_OS_RELEASE_H_
