#include "test_seams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

void ArmCrash(ServiceHost& host) {
  const char* kind = std::getenv("WH_TEST_CRASH");
  if (kind == nullptr) return;
  host.update_ssl_cache = [kind = std::string(kind),
                           update = std::move(host.update_ssl_cache)](
                              Panel& panel, bool force) {
    crash_test::CrashBy(kind);
    return update(panel, force);
  };
}

void ArmInterval(ServiceHost& host) {
  const char* millis = std::getenv("WH_TEST_INTERVAL_MS");
  if (millis == nullptr) return;
  const char* checks_file = std::getenv("WH_TEST_CHECKS_FILE");
  // Only the worker sleeps through the host, so one counter is enough.
  auto checks = std::make_shared<long>(0);
  host.sleep = [interval = std::chrono::milliseconds(std::atol(millis)),
                path = std::string(checks_file ? checks_file : ""),
                checks](std::chrono::nanoseconds) {
    std::this_thread::sleep_for(interval);
    if (path.empty()) return;
    const std::string text = std::to_string(++*checks);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
  };
}

void ArmThrow(ServiceHost& host) {
  const char* path = std::getenv("WH_TEST_THROW_AFTER_REBUILD");
  if (path == nullptr) return;
  host.update_ssl_cache = [path = std::string(path),
                           update = std::move(host.update_ssl_cache)](
                              Panel& panel, bool force) {
    Status updated = update(panel, force);
    if (force) {
      std::stringstream text;
      text << std::ifstream(path).rdbuf();
      throw std::runtime_error(text.str());
    }
    return updated;
  };
}

}  // namespace

void Arm(ServiceHost& host) {
  ArmCrash(host);
  ArmInterval(host);
  ArmThrow(host);
}

}  // namespace wh::test_seams
