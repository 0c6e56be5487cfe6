// A panel adapter whose probe found nothing: it is never installed, so
// detection passes it over and none of its other operations is used.
//
// Thread-safety: immutable after construction.
#ifndef WARDENHALL_PANEL_ABSENT_PANEL_H_
#define WARDENHALL_PANEL_ABSENT_PANEL_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "panel/panel.h"

namespace wh {

class AbsentPanel : public Panel {
 public:
  AbsentPanel(std::string name, std::chrono::nanoseconds interval)
      : name_(std::move(name)), interval_(interval) {}

  std::chrono::nanoseconds GetInterval() const override { return interval_; }
  // Both fail with "<name>: panel not installed".
  Result<CertPath> GetPanelCertPath() const override { return NotInstalled(); }
  Result<std::vector<CertPath>> GetUserCertsPath() const override {
    return NotInstalled();
  }
  bool IsInstalled() const override { return false; }
  // The zero time: there are no sources.
  Result<WallTime> LastModified() const override { return WallTime::Zero(); }
  std::string Name() const override { return name_; }

 private:
  Error NotInstalled() const {
    return Error::NotFound(name_ + ": panel not installed");
  }

  std::string name_;
  std::chrono::nanoseconds interval_;
};

}  // namespace wh

#endif  // WARDENHALL_PANEL_ABSENT_PANEL_H_
