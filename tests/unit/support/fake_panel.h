// A panel adapter for unit tests whose answers are public fields: the
// entries it lists (or the errors it gives instead), the time of its
// sources, its name, whether it counts as installed and its interval. It
// counts the calls that list entries, so a test can show that a check which
// finds no change lists nothing.
//
//   FakePanel panel;
//   panel.users = std::vector<CertPath>{{"a.example", {"/certs/a.pem"}}};
//   panel.last_modified = Error::Io("stat /var/cpanel: Input/output error");
//   ... panel.list_calls == 0
//
// Thread-safety: none; one thread at a time.
#ifndef WARDENHALL_TESTS_SUPPORT_FAKE_PANEL_H_
#define WARDENHALL_TESTS_SUPPORT_FAKE_PANEL_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "panel/panel.h"

namespace wh::testing {

class FakePanel : public Panel {
 public:
  FakePanel() = default;
  FakePanel(std::string name, bool installed)
      : name(std::move(name)), installed(installed) {}

  std::chrono::nanoseconds GetInterval() const override { return interval; }
  Result<CertPath> GetPanelCertPath() const override {
    ++list_calls;
    return own;
  }
  Result<std::vector<CertPath>> GetUserCertsPath() const override {
    ++list_calls;
    return users;
  }
  bool IsInstalled() const override { return installed; }
  Result<WallTime> LastModified() const override { return last_modified; }
  std::string Name() const override { return name; }

  std::string name = "Fake";
  bool installed = true;
  std::chrono::nanoseconds interval = std::chrono::seconds(30);
  Result<CertPath> own = CertPath{};  // the panel host's own entry
  Result<std::vector<CertPath>> users = std::vector<CertPath>{};
  Result<WallTime> last_modified = WallTime::Zero();
  mutable int list_calls = 0;  // calls of GetPanelCertPath and GetUserCertsPath
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_FAKE_PANEL_H_
