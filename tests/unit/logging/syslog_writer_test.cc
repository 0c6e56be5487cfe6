/*
 * Drives a syslog writer against real Unix sockets in a temporary directory, so records are
 * checked as the bytes a daemon receives. The fixture supplies three candidate socket paths and a
 * fixed clock. A test binds a daemon at some of those paths, dials the writer, writes a line and
 * compares what arrives with the expected record. The daemon must be bound before dialing, since
 * Dial fails when nobody listens. The last tests close or rebind sockets between writes to see the
 * writer reconnect or report a lost line.
 */
#include "logging/syslog_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "logging/utc_time.h"
#include "support/temp_dir.h"

namespace wh::log {
namespace {

using wh::testing::TempDir;

// Returns a descriptor the caller must close. Failures are recorded with EXPECT because the ASSERT
// macros need a function returning void. The address starts zeroed and the copy stops one byte
// short, so the path stays NUL-terminated.
int BoundSocket(int type, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
      << path << ": " << std::strerror(errno);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// Waits at most two seconds, so a record that never comes fails the test instead of hanging it. A
// hang-up also counts as readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 2000) == 1;
}

// A datagram "daemon" bound at a path; Receive returns one datagram or "".
class DatagramDaemon {
 public:
  explicit DatagramDaemon(std::string path)
      : path_(std::move(path)), fd_(BoundSocket(SOCK_DGRAM, path_)) {}
  ~DatagramDaemon() { Stop(); }
  // Can run twice, as a test may stop the daemon before the destructor does. Closing a socket
  // leaves its file behind, and a later bind to the same path would fail without the unlink.
  void Stop() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
  }
  std::string Receive() {
    if (!Readable(fd_)) return "";
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  // Must stay declared before fd_: members are initialised in declaration order, and fd_ binds to
  // this path.
  std::string path_;
  int fd_;
};

// A stream "daemon": accepts a connection and reads a given number of bytes.
class StreamDaemon {
 public:
  explicit StreamDaemon(std::string path)
      : path_(std::move(path)), fd_(BoundSocket(SOCK_STREAM, path_)) {}
  ~StreamDaemon() {
    DropConnection();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Reads `size` bytes from the current connection, accepting one first if
  // there is none.
  std::string Read(size_t size) {
    if (conn_ < 0) {
      if (!Readable(fd_)) return "";
      conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    std::string out;
    char buf[65536];
    // A stream has no record boundaries, so one read may return only part. The size cap leaves
    // bytes of a following record in the socket; a timeout, end of stream or error returns what
    // was gathered so far.
    while (out.size() < size && Readable(conn_)) {
      ssize_t n = ::read(conn_, buf, std::min(sizeof(buf), size - out.size()));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // The listening socket stays open, so the writer can connect again and the next Read accepts
  // that new connection.
  void DropConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  std::string path_;
  int fd_;
  int conn_ = -1;
};

class SyslogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With local time equal to UTC, the expected stamps hold on a machine in any time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    options_.socket_paths = {Path("dev-log"), Path("run-syslog"),
                             Path("run-log")};
    options_.now = [] { return UtcTime(2024, 3, 1, 4, 5, 9); };
  }

  std::string Path(const char* name) const { return dir_.Path(name); }
  // The caller passes the closing newline as part of `message`, so the tests show where the writer
  // adds one.
  std::string Record(const std::string& message) const {
    return "<5>Mar  1 04:05:09 wardenhall[" + std::to_string(::getpid()) +
           "]: " + message;
  }

  TempDir dir_;
  SyslogOptions options_;
};

TEST_F(SyslogWriterTest, SendsOneDatagramPerLine) {
  DatagramDaemon daemon(Path("dev-log"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer) << writer.error().message();
  struct Case {
    const char* name;
    std::string line;
    std::string record;
  } cases[] = {
      {"newline added", "update ssl_cache failed: gone",
       Record("update ssl_cache failed: gone\n")},
      {"newline kept single", "starting\n", Record("starting\n")},
      {"multi-line text is one record", "first\nsecond",
       Record("first\nsecond\n")},
      {"empty line", "", Record("\n")},
  };
  // Receiving after each write means a line split into two datagrams would break this case or the
  // next one.
  for (const Case& c : cases) {
    Status sent = (*writer)->Write(c.line);
    ASSERT_TRUE(sent) << c.name << ": " << sent.error().message();
    EXPECT_EQ(daemon.Receive(), c.record) << c.name;
  }
}

TEST_F(SyslogWriterTest, PadsSingleDigitDayWithSpaceOnly) {
  DatagramDaemon daemon(Path("dev-log"));
  struct Case {
    int mday;
    const char* stamp;
  } cases[] = {{1, "Dec  1 23:59:58"}, {31, "Dec 31 23:59:58"}};
  for (const Case& c : cases) {
    options_.now = [&c] { return UtcTime(2023, 12, c.mday, 23, 59, 58); };
    auto writer = SyslogWriter::Dial("t", options_);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Write("x"));
    EXPECT_EQ(daemon.Receive(), std::string("<5>") + c.stamp + " t[" +
                                    std::to_string(::getpid()) + "]: x\n")
        << c.stamp;
  }
}

// The stream daemon has the first path and the datagram daemon the last, so socket type must
// outrank path order.
TEST_F(SyslogWriterTest, PrefersDatagramAtAnyPathOverStream) {
  StreamDaemon stream(Path("dev-log"));
  DatagramDaemon datagram(Path("run-log"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Write("hello"));
  EXPECT_EQ(datagram.Receive(), Record("hello\n"));
}

TEST_F(SyslogWriterTest, FallsBackToStreamAndWritesRecordWhole) {
  StreamDaemon stream(Path("run-syslog"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer);
  // Larger than a socket buffer, so the sender sees short writes.
  const std::string big(1 << 20, 'k');
  const std::string expected = Record(big + "\n");
  std::string received;
  // The reader needs its own thread: the record does not fit in the socket buffer, so Write could
  // wait forever for someone to drain it.
  std::thread reader([&] { received = stream.Read(expected.size()); });
  Status sent = (*writer)->Write(big);
  reader.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received == expected) << "received " << received.size() << " of "
                                    << expected.size() << " bytes";
}

TEST_F(SyslogWriterTest, FailsWhenNoDaemonListens) {
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message(), "Unix syslog delivery error");
}

TEST_F(SyslogWriterTest, ReconnectsOnceWhenDaemonRestarts) {
  auto daemon = std::make_unique<DatagramDaemon>(Path("dev-log"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Write("before"));
  EXPECT_EQ(daemon->Receive(), Record("before\n"));

  // Reset as a separate step: a plain assignment would build the new daemon first, and its bind
  // would fail while the old socket file exists.
  daemon = nullptr;  // the socket file goes away with the old daemon
  daemon = std::make_unique<DatagramDaemon>(Path("dev-log"));
  Status sent = (*writer)->Write("after restart");
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(daemon->Receive(), Record("after restart\n"));
}

TEST_F(SyslogWriterTest, ReconnectsWhenStreamPeerClosed) {
  StreamDaemon daemon(Path("dev-log"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Write("one"));
  EXPECT_EQ(daemon.Read(Record("one\n").size()), Record("one\n"));
  daemon.DropConnection();
  // Without MSG_NOSIGNAL this send would kill the test with SIGPIPE.
  Status sent = (*writer)->Write("two");
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(daemon.Read(Record("two\n").size()), Record("two\n"));
}

TEST_F(SyslogWriterTest, LosesLineWhileDaemonIsDownThenRecovers) {
  auto daemon = std::make_unique<DatagramDaemon>(Path("dev-log"));
  auto writer = SyslogWriter::Dial("wardenhall", options_);
  ASSERT_TRUE(writer);
  daemon = nullptr;
  Status lost = (*writer)->Write("lost");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Unix syslog delivery error");

  // Binding at another path shows that reconnecting searches the paths again. Receiving "back"
  // first shows that the lost line was not queued.
  daemon = std::make_unique<DatagramDaemon>(Path("run-syslog"));
  ASSERT_TRUE((*writer)->Write("back"));
  EXPECT_EQ(daemon->Receive(), Record("back\n"));
}

}  // namespace
}  // namespace wh::log
