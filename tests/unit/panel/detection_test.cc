#include "panel/detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "panel/cpanel.h"
#include "panel/directadmin.h"
#include "panel/plesk.h"
#include "panel/panel_fakes.h"
#include "support/memory_file_system.h"

namespace wh {
namespace {

TEST(DetectionTest, BuildsCPanelPleskAndDirectAdminInOrder) {
  const std::vector<PanelFactory>& factories = PanelFactories();
  ASSERT_EQ(factories.size(), 3u);
  struct Want {
    std::string name;
    std::chrono::nanoseconds interval;
  } want[] = {{"cPanel", std::chrono::seconds(30)},
              {"no Plesk", std::chrono::seconds(30)},
              {"no DirectAdmin", std::chrono::seconds(60)}};
  for (size_t i = 0; i < factories.size(); ++i) {
    std::unique_ptr<Panel> panel = factories[i]("ubuntu");
    ASSERT_NE(panel, nullptr) << i;
    EXPECT_EQ(panel->Name(), want[i].name) << i;
    EXPECT_EQ(panel->GetInterval(), want[i].interval) << i;
  }
  // This machine has no panel.
  EXPECT_FALSE(factories[1]("ubuntu")->IsInstalled());
  EXPECT_FALSE(factories[2]("ubuntu")->IsInstalled());
}

TEST(DetectionTest, FirstInstalledWinsAfterEveryProbeRan) {
  testing::MemoryFileSystem fs;
  testing::FakeCommandRunner cpanel_runner =
      testing::FakeCommandRunner::Printing("110.0.4\n");
  std::vector<std::string> probes;
  CommandOutput plesk_reply;
  plesk_reply.out = "Disabled\n";
  PleskCommand plesk = [&](const std::vector<std::string>&) {
    probes.push_back("plesk");
    return Result<CommandOutput>(plesk_reply);
  };
  std::string webserver = "nginx_apache";
  BuildOptionReadFn options = [&](const std::string&, const std::string&) {
    probes.push_back("options.conf");
    return Result<std::string>(webserver);
  };
  std::vector<PanelFactory> factories = {
      [&](std::string_view os_id) -> std::unique_ptr<Panel> {
        probes.push_back("cpanel " + std::string(os_id));
        return std::make_unique<CPanel>(fs, cpanel_runner);
      },
      [&](std::string_view os_id) -> std::unique_ptr<Panel> {
        return std::make_unique<Plesk>(fs, plesk, os_id);
      },
      [&](std::string_view) -> std::unique_ptr<Panel> {
        return std::make_unique<DirectAdmin>(fs, options);
      },
  };
  const std::vector<std::string> every_probe = {"cpanel ubuntu", "plesk",
                                                "options.conf"};

  struct Case {
    const char* name;
    bool cpanel;
    int plesk_exit;
    std::string webserver;
    const char* want;  // nullptr: no panel
  } cases[] = {
      {"all three", true, 0, "apache", "cPanel"},
      {"Plesk and DirectAdmin", false, 0, "apache",
       "Plesk (apache on debian/ubuntu)"},
      {"DirectAdmin alone", false, 1, "nginx_apache", "DirectAdmin (apache)"},
      {"none", false, 1, "nginx", nullptr},
  };
  for (const Case& c : cases) {
    cpanel_runner.reply =
        testing::FakeCommandRunner::Printing("110.0.4", c.cpanel ? 0 : 1)
            .reply;
    plesk_reply.exit_code = c.plesk_exit;
    webserver = c.webserver;
    probes.clear();
    std::unique_ptr<Panel> panel = DetectPanel(factories, "Ubuntu");
    EXPECT_EQ(probes, every_probe) << c.name;
    if (c.want == nullptr) {
      EXPECT_EQ(panel, nullptr) << c.name;
    } else {
      ASSERT_NE(panel, nullptr) << c.name;
      EXPECT_EQ(panel->Name(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace wh
