// The adapter for servers managed by DirectAdmin.
//
// This build does not probe for DirectAdmin yet: NewDirectAdmin always gives
// an adapter that is not installed, named "no DirectAdmin", with the panel's
// 60-second interval. Detection still builds it, last.
//
// Thread-safety: immutable after construction.
#ifndef WARDENHALL_PANEL_DIRECTADMIN_H_
#define WARDENHALL_PANEL_DIRECTADMIN_H_

#include <memory>
#include <string_view>

#include "panel/panel.h"

namespace wh {

// `os_id` is the lower-cased OS identity; DirectAdmin does not use it.
std::unique_ptr<Panel> NewDirectAdmin(std::string_view os_id);

}  // namespace wh

#endif  // WARDENHALL_PANEL_DIRECTADMIN_H_
