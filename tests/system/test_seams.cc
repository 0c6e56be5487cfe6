#include "test_seams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace wh::crash_test {

// Not static and not inlined: the tests look for these names, which the
// build exports, in the symbolised frames.
volatile int never = -1;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  if (depth == never) return 0;
  return Recurse(depth + 1) + pad[0];
}

// One function per fault, so that each is a function of its own in the
// binary: a path that ends the process is otherwise moved out of its
// function into a separate part of its own without an exported name.
__attribute__((noinline)) void WriteToAddress16() {
  int* volatile address = reinterpret_cast<int*>(0x10);
  *address = 1;
}

__attribute__((noinline)) void Abort() { std::abort(); }

__attribute__((noinline)) void ReadPastTheEndOfAMappedFile() {
  int fd = open("/tmp/crash-test-bus", O_RDWR | O_CREAT | O_TRUNC, 0600);
  auto* page = static_cast<volatile char*>(
      mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page != MAP_FAILED) (void)page[0];
}

__attribute__((noinline)) void Trap() { __builtin_trap(); }

// Not checked by the undefined-behaviour sanitizer, which would stop the
// program before the processor raises the signal.
__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() {
  // Not 1 / x, which compilers work out without dividing.
  volatile int dividend = 7;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

__attribute__((noinline)) void CrashBy(const std::string& kind) {
  if (kind == "segv") WriteToAddress16();
  if (kind == "abort") Abort();
  if (kind == "bus") ReadPastTheEndOfAMappedFile();
  if (kind == "ill") Trap();
  if (kind == "fpe") DivideByZero();
  if (kind == "overflow") (void)Recurse(0);
}

}  // namespace wh::crash_test

namespace wh::test_seams {
namespace {

// An updater that runs `before` ahead of every update and `after` once the
// update has returned, with the update's force flag.
class WrappedUpdater : public CacheUpdater {
 public:
  using Hook = std::function<void(bool force)>;

  WrappedUpdater(std::unique_ptr<CacheUpdater> inner, Hook before, Hook after)
      : inner_(std::move(inner)),
        before_(std::move(before)),
        after_(std::move(after)) {}

  void RemoveLeftovers() override { inner_->RemoveLeftovers(); }
  Status Update(Panel& panel, bool force) override {
    if (before_) before_(force);
    Status updated = inner_->Update(panel, force);
    if (after_) after_(force);
    return updated;
  }

 private:
  std::unique_ptr<CacheUpdater> inner_;
  Hook before_;
  Hook after_;
};

void WrapUpdates(ServiceHost& host, WrappedUpdater::Hook before,
                 WrappedUpdater::Hook after) {
  host.make_updater =
      [make = std::move(host.make_updater), before = std::move(before),
       after = std::move(after)](
          const Config& config) -> std::unique_ptr<CacheUpdater> {
    return std::make_unique<WrappedUpdater>(make(config), before, after);
  };
}

void ArmCrash(ServiceHost& host) {
  const char* kind = std::getenv("WH_TEST_CRASH");
  if (kind == nullptr) return;
  WrapUpdates(
      host, [kind = std::string(kind)](bool) { crash_test::CrashBy(kind); },
      nullptr);
}

// Sleeps the test's interval whatever pause is asked for, and counts the
// checks in a file.
class IntervalClock : public Clock {
 public:
  IntervalClock(Clock& inner, std::chrono::milliseconds interval,
                std::string checks_file)
      : inner_(inner),
        interval_(interval),
        checks_file_(std::move(checks_file)) {}

  WallTime Now() override { return inner_.Now(); }
  // Only the worker sleeps through the host's clock, so one counter is
  // enough.
  void Sleep(std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(interval_);
    if (checks_file_.empty()) return;
    const std::string text = std::to_string(++checks_);
    int fd = open(checks_file_.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }

 private:
  Clock& inner_;
  const std::chrono::milliseconds interval_;
  const std::string checks_file_;
  long checks_ = 0;
};

void ArmInterval(ServiceHost& host) {
  const char* millis = std::getenv("WH_TEST_INTERVAL_MS");
  if (millis == nullptr) return;
  const char* checks_file = std::getenv("WH_TEST_CHECKS_FILE");
  // Never destroyed: the worker sleeps through it until the process ends.
  host.clock = new IntervalClock(*host.clock,
                                 std::chrono::milliseconds(std::atol(millis)),
                                 checks_file ? checks_file : "");
}

void ArmThrow(ServiceHost& host) {
  const char* path = std::getenv("WH_TEST_THROW_AFTER_REBUILD");
  if (path == nullptr) return;
  WrapUpdates(host, nullptr, [path = std::string(path)](bool force) {
    if (!force) return;
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    throw std::runtime_error(text.str());
  });
}

}  // namespace

void Arm(ServiceHost& host) {
  ArmCrash(host);
  ArmInterval(host);
  ArmThrow(host);
}

}  // namespace wh::test_seams
