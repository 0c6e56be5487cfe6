/*
 * Sends log lines as syslog records over a Unix socket that is reopened when a send fails. Dial
 * hands out a writer only once ConnectLocked has found a socket; after that Write formats, sends
 * and, if needed, reconnects, all under mu_. fd_ carries the state between calls: -1 means not
 * connected, and the next Write then starts with the socket search.
 */
#include "logging/syslog_writer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "logging/local_time.h"

namespace wh::log {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Returns a connected socket of `type` at `path`, or -1.
int ConnectUnix(int type, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a final NUL, which the zeroed `addr` supplies.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SyslogWriter::SyslogWriter(std::string tag, SyslogOptions options)
    : tag_(std::move(tag)), options_(std::move(options)) {}

// Takes no lock, so no other thread may still be in Write.
SyslogWriter::~SyslogWriter() { CloseLocked(); }

Result<std::unique_ptr<SyslogWriter>> SyslogWriter::Dial(
    std::string tag, const SyslogOptions& options) {
  std::unique_ptr<SyslogWriter> writer(
      new SyslogWriter(std::move(tag), options));
  {
    std::lock_guard<std::mutex> lock(writer->mu_);
    Status connected = writer->ConnectLocked();
    if (!connected) return connected.error();
  }
  return writer;
}

void SyslogWriter::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status SyslogWriter::ConnectLocked() {
  CloseLocked();
  // The type is the outer loop, so a later path that accepts datagrams wins over an earlier one
  // that only accepts streams.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (const std::string& path : options_.socket_paths) {
      fd_ = ConnectUnix(type, path);
      if (fd_ >= 0) return OkStatus();
    }
  }
  return wh::Error::Io("Unix syslog delivery error");
}

Status SyslogWriter::SendLocked(std::string_view record) {
  if (fd_ < 0) return wh::Error::Io("syslog: not connected");
  // A stream socket may take only part of the record; the loop sends the rest.
  while (!record.empty()) {
    // MSG_NOSIGNAL: a daemon that closed its end must not raise SIGPIPE.
    ssize_t n = ::send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return wh::Error::FromErrno("syslog send", errno);
    }
    record.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

std::string SyslogWriter::FormatRecord(std::string_view line) const {
  std::tm t = LocalTime(options_.now ? options_.now()
                                     : std::chrono::system_clock::now());
  std::string record =
      fmt::format("<{}>{} {:>2} {:02d}:{:02d}:{:02d} {}[{}]: {}",
                  options_.priority, kMonths[t.tm_mon], t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec, tag_, ::getpid(), line);
  if (line.empty() || line.back() != '\n') record += '\n';
  return record;
}

Status SyslogWriter::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0 && SendLocked(FormatRecord(line))) return OkStatus();
  Status connected = ConnectLocked();
  if (!connected) return connected;
  // The record is formatted anew, so its time stamp is that of the second attempt.
  Status sent = SendLocked(FormatRecord(line));
  // Part of the record may already be out on this connection, so it is dropped, not reused.
  if (!sent) CloseLocked();
  return sent;
}

}  // namespace wh::log
