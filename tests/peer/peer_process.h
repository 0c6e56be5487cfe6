// The loopback receiver of error reports (receiver.js, run by node) as a
// child process of a test: it reads every envelope with the JavaScript
// SDK's own parser and prints one JSON record per request.
//
//   if (std::string why = PeerMissing(); !why.empty()) GTEST_SKIP() << why;
//   Peer peer(json::array());          // answers: 200 to everything
//   ... send reports to peer.Dsn() ...
//   std::optional<json> record = peer.NextRecord();
#ifndef WARDENHALL_TESTS_PEER_PEER_PROCESS_H_
#define WARDENHALL_TESTS_PEER_PEER_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace wh::testing {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The public key the receiver expects in every report.
inline constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
inline const std::filesystem::path kPeerDir = WH_PEER_DIR;

inline std::optional<std::string> FindNode() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Why the peer cannot run here, or "" when it can.
inline std::string PeerMissing() {
  if (!FindNode()) return "node is not installed";
  if (!std::filesystem::exists(kPeerDir / "node_modules/@sentry/core")) {
    return "receiver packages missing: run npm ci --prefix tests/peer";
  }
  return "";
}

// The receiver process, killed by its pid when the test ends.
class Peer {
 public:
  explicit Peer(const json& answers) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::string node = *FindNode();
    std::string script = (kPeerDir / "receiver.js").string();
    std::string arg = answers.dump();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(node.c_str(), node.c_str(), script.c_str(), arg.c_str(), kKey,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    std::optional<std::string> first = ReadLine(seconds(20));
    if (!first || first->rfind("listening ", 0) != 0) {
      throw std::runtime_error("receiver did not start");
    }
    port_ = std::stoi(first->substr(10));
  }
  ~Peer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string Dsn() const {
    return "http://" + std::string(kKey) +
           "@127.0.0.1:" + std::to_string(port_) + "/42";
  }

  // The next request's record; nullopt when none came within `wait`.
  std::optional<json> NextRecord(milliseconds wait = seconds(10)) {
    std::optional<std::string> line = ReadLine(wait);
    if (!line) return std::nullopt;
    return json::parse(*line);
  }

 private:
  std::optional<std::string> ReadLine(milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof(buf));
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_PEER_PEER_PROCESS_H_
