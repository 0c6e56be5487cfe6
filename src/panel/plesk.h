// The adapter for servers managed by Plesk.
//
// This build does not probe for Plesk yet: NewPlesk always gives an adapter
// that is not installed, named "no Plesk", with the panel's 30-second
// interval. Detection still builds it, in its place after cPanel.
//
// Thread-safety: immutable after construction.
#ifndef WARDENHALL_PANEL_PLESK_H_
#define WARDENHALL_PANEL_PLESK_H_

#include <memory>
#include <string_view>

#include "panel/panel.h"

namespace wh {

// `os_id` is the lower-cased OS identity; not used yet.
std::unique_ptr<Panel> NewPlesk(std::string_view os_id);

}  // namespace wh

#endif  // WARDENHALL_PANEL_PLESK_H_
