// The name under which the panel host's own certificate is entered in the
// SSL cache, shared by every panel adapter.
//
// The name is the certificate's subject common name. When it cannot be read,
// or the certificate has none, a name is made from the adapter's prefix and
// a fresh random UUID, so every call may give a different name.
//
// Thread-safety: reentrant; logs through the process-wide logger.
#ifndef WARDENHALL_PANEL_COMMON_NAME_H_
#define WARDENHALL_PANEL_COMMON_NAME_H_

#include <string>
#include <string_view>

#include "common/file_system.h"

namespace wh {

// Returns the subject common name of the first certificate in `cert_path`,
// read through `fs`. Never fails:
//   - an unreadable file or certificate is logged at Error level as
//     "failed to get panel's certificate common name: <error>" and counts as
//     an empty name;
//   - an empty name becomes `prefix` followed by NewUuidV4() (for example
//     "cpanel-0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819"), logged at Info level as
//     "using <name> as panel's common name".
// Throws std::runtime_error when the random source fails (NewUuidV4).
std::string PanelCommonName(FileSystem& fs, const std::string& cert_path,
                            std::string_view prefix);

}  // namespace wh

#endif  // WARDENHALL_PANEL_COMMON_NAME_H_
