#include "panel/plesk.h"

#include <chrono>

#include "panel/absent_panel.h"

namespace wh {

std::unique_ptr<Panel> NewPlesk(std::string_view /*os_id*/) {
  // Not probed yet: reports not installed.
  return std::make_unique<AbsentPanel>("no Plesk", std::chrono::seconds(30));
}

}  // namespace wh
