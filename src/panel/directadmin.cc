#include "panel/directadmin.h"

#include <chrono>

#include "panel/absent_panel.h"

namespace wh {

std::unique_ptr<Panel> NewDirectAdmin(std::string_view /*os_id*/) {
  // Not probed yet: reports not installed.
  return std::make_unique<AbsentPanel>("no DirectAdmin",
                                       std::chrono::seconds(60));
}

}  // namespace wh
