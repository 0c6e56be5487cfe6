// Picks the hosting panel installed on this server.
//
// Detection builds every known adapter, in a fixed order, so that every probe
// runs whatever an earlier one found, and then takes the first adapter whose
// probe succeeded. Adapters join detection by adding their constructor to
// the list in detection.cc.
//
// Thread-safety: called once, on the main thread, at start-up.
#ifndef WARDENHALL_PANEL_DETECTION_H_
#define WARDENHALL_PANEL_DETECTION_H_

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "panel/panel.h"

namespace wh {

// Builds one adapter, given the lower-cased OS identity. Never fails: a probe
// that fails leaves its adapter not installed.
using PanelFactory =
    std::function<std::unique_ptr<Panel>(std::string_view os_id)>;

// The adapters of this build, in detection order: cPanel, Plesk,
// DirectAdmin.
const std::vector<PanelFactory>& PanelFactories();

// Lower-cases `os_id`, builds every adapter of `factories` in order and
// returns the first that is installed, or nullptr when none is.
std::unique_ptr<Panel> DetectPanel(const std::vector<PanelFactory>& factories,
                                   std::string_view os_id);

// DetectPanel over PanelFactories(), with the "ID" of the OS identity.
std::unique_ptr<Panel> GetPanel();

}  // namespace wh

#endif  // WARDENHALL_PANEL_DETECTION_H_
