#include "logging/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "logging/utc_time.h"
#include "support/capture_log.h"

namespace wh::log {
namespace {

using wh::testing::CaptureLog;

// Counts how often it is formatted, to show suppressed lines format nothing.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace wh::log

template <>
struct fmt::formatter<wh::log::Counted> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const wh::log::Counted& c, FormatContext& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace wh::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    SetOutput(&capture_);
    SetPrefix(false);
  }
  void TearDown() override {
    SetOutput(nullptr);
    SetPrefix(true);
    SetClockForTest({});
  }
  // Every write call as it arrives.
  CaptureLog capture_{{.install = false, .keep_newline = true}};
};

TEST_F(LogTest, WritesEachLineInOneCall) {
  const wh::Error err = wh::Error::Io("read /a: gone");
  struct Case {
    const char* name;
    std::function<void()> log;
    std::vector<std::string> writes;
  } cases[] = {
      {"Info text", [] { Info("starting"); }, {"starting\n"}},
      {"Info error", [&] { Info(err); }, {"read /a: gone\n"}},
      {"Error text",
       [] { Error("failed to detect panel"); },
       {"failed to detect panel\n"}},
      {"Error error", [&] { Error(err); }, {"read /a: gone\n"}},
      {"Infof",
       [] { Infof("panel {} detected", "cPanel"); },
       {"panel cPanel detected\n"}},
      {"Errorf with error",
       [&] { Errorf("update ssl_cache failed: {}", err); },
       {"update ssl_cache failed: read /a: gone\n"}},
      {"trailing newline kept single", [] { Info("done\n"); }, {"done\n"}},
      {"empty text", [] { Info(""); }, {"\n"}},
      {"embedded newlines",
       [] { Print("line one\nline two"); },
       {"line one\nline two\n"}},
      {"Debugf never writes", [] { Debugf("value {}", 42); }, {}},
  };
  for (const Case& c : cases) {
    capture_.lines.clear();
    c.log();
    EXPECT_EQ(capture_.lines, c.writes) << c.name;
  }
}

TEST_F(LogTest, DebugfFormatsNothing) {
  int formatted = 0;
  Debugf("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  Infof("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(capture_.lines, std::vector<std::string>{"counted\n"});
}

TEST_F(LogTest, PrefixIsLocalDateAndTime) {
  SetClockForTest([] { return UtcTime(2024, 3, 1, 4, 5, 9); });
  SetPrefix(true);
  Info("starting");
  Info("");
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  Info("later");
  EXPECT_EQ(capture_.lines,
            (std::vector<std::string>{"2024/03/01 04:05:09 starting\n",
                                      "2024/03/01 04:05:09 \n",
                                      "2024/03/01 06:05:09 later\n"}));
}

TEST_F(LogTest, WriterFailureLosesOnlyThatLine) {
  CaptureLog failing({.install = false});
  failing.fail_with = wh::Error::Io("write: broken pipe");
  SetOutput(&failing);
  Info("lost");
  SetOutput(&capture_);
  Info("kept");
  EXPECT_EQ(failing.lines.size(), 1u);
  EXPECT_EQ(capture_.lines, std::vector<std::string>{"kept\n"});
}

void SayCleanup() { (void)!write(2, "cleanup\n", 8); }

TEST(LogDeathTest, FatalWritesLineAndExitsWithoutCleanup) {
  EXPECT_EXIT(
      {
        std::atexit(SayCleanup);
        SetOutput(nullptr);
        SetPrefix(false);
        Fatal(wh::Error::Invalid("get user failed: no such user"));
      },
      ::testing::ExitedWithCode(1), "^get user failed: no such user\n$");
}

}  // namespace
}  // namespace wh::log
