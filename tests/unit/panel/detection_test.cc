#include "panel/detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "panel/absent_panel.h"
#include "panel/cpanel.h"
#include "panel/panel_fakes.h"
#include "support/memory_file_system.h"

namespace wh {
namespace {

// An adapter whose probe found its panel.
class FoundPanel : public AbsentPanel {
 public:
  explicit FoundPanel(std::string name)
      : AbsentPanel(std::move(name), std::chrono::seconds(60)) {}
  bool IsInstalled() const override { return true; }
};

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
  // This machine has no panel; Plesk and DirectAdmin are never installed
  // in this build.
  EXPECT_FALSE(factories[1]("ubuntu")->IsInstalled());
  EXPECT_FALSE(factories[2]("ubuntu")->IsInstalled());
}

TEST(DetectionTest, FirstInstalledWinsAfterEveryProbeRan) {
  testing::MemoryFileSystem fs;
  testing::FakeCommandRunner cpanel_runner =
      testing::FakeCommandRunner::Printing("110.0.4\n");
  std::vector<std::string> built;
  auto record = [&built](std::string name, bool installed) -> PanelFactory {
    return [&built, name, installed](std::string_view os_id) {
      built.push_back(name + " " + std::string(os_id));
      std::unique_ptr<Panel> panel;
      if (installed) {
        panel = std::make_unique<FoundPanel>(name);
      } else {
        panel = std::make_unique<AbsentPanel>(name, std::chrono::seconds(30));
      }
      return panel;
    };
  };
  std::vector<PanelFactory> factories = {
      [&](std::string_view os_id) -> std::unique_ptr<Panel> {
        built.push_back("cPanel " + std::string(os_id));
        return std::make_unique<CPanel>(fs, cpanel_runner);
      },
      record("Plesk", false),
      record("DirectAdmin", true),
  };

  std::unique_ptr<Panel> panel = DetectPanel(factories, "Ubuntu");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Name(), "cPanel");
  EXPECT_EQ(built, (std::vector<std::string>{"cPanel ubuntu", "Plesk ubuntu",
                                             "DirectAdmin ubuntu"}));

  // Without cPanel the next installed adapter is taken.
  cpanel_runner.reply = testing::FakeCommandRunner::Printing("", 1).reply;
  built.clear();
  panel = DetectPanel(factories, "");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Name(), "DirectAdmin");
  EXPECT_EQ(built, (std::vector<std::string>{"cPanel ", "Plesk ",
                                             "DirectAdmin "}));

  factories.back() = record("DirectAdmin", false);
  EXPECT_EQ(DetectPanel(factories, "centos"), nullptr);
}

}  // namespace
}  // namespace wh
