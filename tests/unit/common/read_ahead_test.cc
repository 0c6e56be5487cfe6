#include "common/read_ahead.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace wh {
namespace {

using TextAhead = ReadAhead<Result<std::string_view>>;

// Paths "0", "1", ... as the reader gets them.
std::vector<std::string> Names(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(std::to_string(i));
  return names;
}

// How far ahead of the caller's last taken file the readers have gone.
struct AheadGauge {
  std::atomic<size_t> taken{0};       // set by the caller after each Next
  std::atomic<size_t> most_ahead{0};  // the most seen

  // On a reading thread, as it starts file `index`.
  void Reading(size_t index) {
    const size_t now = index - taken.load();
    size_t seen = most_ahead.load();
    while (now > seen && !most_ahead.compare_exchange_weak(seen, now)) {
    }
  }
};

TEST(ReadAheadTest, GivesEachResultInOrderAndStaysWithinItsWindow) {
  const std::vector<std::string> names = Names(200);
  AheadGauge gauge;
  TextAhead ahead(PathPointers(names), 2,
                  [&](const std::string& path,
                      std::string* buffer) -> Result<std::string_view> {
                    const size_t i = std::stoul(path);
                    gauge.Reading(i);
                    if (i % 23 == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (i % 7 == 0)
                      return Error::NotFound("open " + path + ": missing");
                    // Texts of very different sizes, some past what a slot
                    // keeps.
                    buffer->assign((i % 5 == 0 ? 100000 : 10) + i,
                                   static_cast<char>('a' + i % 26));
                    return std::string_view(*buffer);
                  });

  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 31 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Result<std::string_view> got = ahead.Next();
    if (i % 7 == 0) {
      ASSERT_FALSE(got) << i;
      EXPECT_EQ(got.error().message(), "open " + names[i] + ": missing");
    } else {
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(*got, std::string((i % 5 == 0 ? 100000 : 10) + i,
                                  static_cast<char>('a' + i % 26)))
          << i;
    }
    gauge.taken = i;  // its slot is still held: i + kWindow may not be read
  }
  EXPECT_GT(gauge.most_ahead.load(), 1u) << "nothing was read ahead";
  EXPECT_LE(gauge.most_ahead.load(), TextAhead::kWindow);
}

TEST(ReadAheadTest, LargeTextsAreNotReadFarAhead) {
  const std::vector<std::string> names = Names(40);
  const size_t text_bytes = TextAhead::kBudgetBytes / 3 + 1;
  AheadGauge gauge;
  TextAhead ahead(PathPointers(names), 2,
                  [&](const std::string& path,
                      std::string* buffer) -> Result<std::string_view> {
                    gauge.Reading(std::stoul(path));
                    buffer->assign(text_bytes, 'L');
                    return std::string_view(*buffer);
                  });
  for (size_t i = 0; i < names.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Result<std::string_view> got = ahead.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text_bytes);
    gauge.taken = i;
  }
  // Two texts held stay within the budget, three do not; each reader may
  // start one more, and the caller's own text and its lag add two.
  EXPECT_LE(gauge.most_ahead.load(), 6u)
      << "the window alone allows " << TextAhead::kWindow;
}

TEST(ReadAheadTest, EndingEarlyStopsTheReader) {
  const std::vector<std::string> names = Names(10000);
  std::atomic<size_t> reads{0};
  {
    TextAhead ahead(PathPointers(names), 2,
                    [&](const std::string&, std::string* buffer) {
                      ++reads;
                      buffer->assign("x");
                      return Result<std::string_view>(*buffer);
                    });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ahead.Next());
  }
  EXPECT_GE(reads.load(), 3u);
  EXPECT_LE(reads.load(), 3 + TextAhead::kWindow);
}

TEST(ReadAheadTest, AnExceptionOfTheReaderIsThrownWhereItsFileIsTaken) {
  const std::vector<std::string> names = Names(50);
  for (size_t readers : {2, 0}) {
    TextAhead ahead(PathPointers(names), readers,
                    [&](const std::string& path,
                        std::string* buffer) -> Result<std::string_view> {
                      if (path == "5")
                        throw std::runtime_error("no memory for " + path);
                      buffer->assign(path);
                      return std::string_view(*buffer);
                    });
    for (int i = 0; i < 5; ++i) {
      Result<std::string_view> got = ahead.Next();
      ASSERT_TRUE(got) << readers;
      EXPECT_EQ(*got, std::to_string(i)) << readers;
    }
    EXPECT_THROW(ahead.Next(), std::runtime_error) << readers;
    EXPECT_THROW(ahead.Next(), std::runtime_error)
        << readers << " readers: and at every later call";
  }
}

// While it lives, no thread can be started, as at the process limit: the
// limit of processes per user is 0, and the calling thread, if root (whom
// the limit does not hold), takes another user id for itself alone (a raw
// system call: the process's other threads keep theirs), with root kept as
// its saved id to come back to.
class NoThreadCanStart {
 public:
  NoThreadCanStart() {
    if (getrlimit(RLIMIT_NPROC, &saved_) != 0) return;
    if (geteuid() == 0) {
      constexpr uid_t kOther = 4321;
      if (syscall(SYS_setresuid, kOther, kOther, 0) != 0) return;
      switched_ = true;
    }
    rlimit none = saved_;
    none.rlim_cur = 0;
    applied_ = setrlimit(RLIMIT_NPROC, &none) == 0;
  }
  ~NoThreadCanStart() {
    if (switched_) syscall(SYS_setresuid, 0, 0, 0);
    setrlimit(RLIMIT_NPROC, &saved_);
  }
  NoThreadCanStart(const NoThreadCanStart&) = delete;
  NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  bool switched_ = false;
  bool applied_ = false;
};

// Without reading threads, asked for none or unable to start them, Next
// reads each file itself when it is asked for it: on the caller's thread,
// one file per call, into the one same buffer, with the results a threaded
// read gives.
TEST(ReadAheadTest, WithoutThreadsNextReadsEachFileOnTheCallersThread) {
  const std::vector<std::string> names = Names(300);
  struct Case {
    const char* name;
    size_t readers;
    bool no_thread_can_start;
  } cases[] = {
      {"no threads asked for", 0, false},
      {"no thread can start", 2, true},
  };
  for (const Case& c : cases) {
    std::optional<NoThreadCanStart> limit;
    if (c.no_thread_can_start) {
      limit.emplace();
      ASSERT_TRUE(limit->applied()) << c.name << ": " << std::strerror(errno);
    }
    size_t reads = 0;
    std::set<std::thread::id> threads;
    std::set<const std::string*> buffers;
    TextAhead ahead(PathPointers(names), c.readers,
                    [&](const std::string& path,
                        std::string* buffer) -> Result<std::string_view> {
                      ++reads;
                      threads.insert(std::this_thread::get_id());
                      buffers.insert(buffer);
                      if (path == "7")
                        return Error::NotFound("open 7: missing");
                      buffer->assign(path);
                      return std::string_view(*buffer);
                    });
    limit.reset();
    if (c.no_thread_can_start) {
      ASSERT_TRUE(ahead.start_error()) << c.name;
      EXPECT_EQ(ahead.start_error()->message(), std::strerror(EAGAIN))
          << c.name;
    } else {
      EXPECT_FALSE(ahead.start_error()) << c.name;
    }
    EXPECT_EQ(reads, 0u) << c.name << ": read before it was asked for";
    for (size_t i = 0; i < names.size(); ++i) {
      Result<std::string_view> got = ahead.Next();
      EXPECT_EQ(reads, i + 1) << c.name;
      if (i == 7) {
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), "open 7: missing") << c.name;
      } else {
        ASSERT_TRUE(got) << c.name << " " << i;
        EXPECT_EQ(*got, names[i]) << c.name;
      }
    }
    EXPECT_EQ(threads, std::set{std::this_thread::get_id()}) << c.name;
    EXPECT_EQ(buffers.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace wh
