#include "panel/detection.h"

#include "hostfacts/lower_case.h"
#include "hostfacts/os_release.h"
#include "panel/cpanel.h"
#include "panel/directadmin.h"
#include "panel/plesk.h"

namespace wh {

const std::vector<PanelFactory>& PanelFactories() {
  static const std::vector<PanelFactory> factories = {
      NewCPanel,
      NewPlesk,
      NewDirectAdmin,
  };
  return factories;
}

std::unique_ptr<Panel> DetectPanel(const std::vector<PanelFactory>& factories,
                                   std::string_view os_id) {
  const std::string id = ToLower(os_id);
  // Every probe runs, whatever an earlier one found.
  std::vector<std::unique_ptr<Panel>> adapters;
  adapters.reserve(factories.size());
  for (const PanelFactory& make : factories) adapters.push_back(make(id));
  for (std::unique_ptr<Panel>& adapter : adapters) {
    if (adapter && adapter->IsInstalled()) return std::move(adapter);
  }
  return nullptr;
}

std::unique_ptr<Panel> GetPanel() {
  return DetectPanel(PanelFactories(), Lookup(ProcessOsRelease(), "ID"));
}

}  // namespace wh
