// A log Writer that sends each line to the local syslog daemon.
//
// Dial looks for the daemon's socket: datagram sockets at each of the socket
// paths in order, then stream sockets at the same paths; the first connection
// that succeeds is kept. Each line becomes one record
//
//   <5>Mar  1 14:05:09 tag[1234]: the line
//
// (priority, local time with the day right-aligned in two characters, tag,
// process ID, the line, and a newline unless the line ends with one). No host
// name is sent. Over a datagram socket a record is one datagram; over a
// stream socket it is written whole.
//
//   auto writer = SyslogWriter::Dial(wh::BaseName(argv[0]));
//   if (writer) log::SetOutput(writer->get());   // keep *writer alive
//
// Thread-safety: Write takes a lock of its own, so concurrent writers never
// interleave records or reconnect twice.
#ifndef WARDENHALL_LOGGING_SYSLOG_WRITER_H_
#define WARDENHALL_LOGGING_SYSLOG_WRITER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "logging/log.h"

namespace wh::log {

struct SyslogOptions {
  // Where the daemon may listen, tried in this order (datagram first, then
  // stream).
  std::vector<std::string> socket_paths = {"/dev/log", "/var/run/syslog",
                                           "/var/run/log"};
  // Facility 0 (kernel) with severity 5 (notice).
  int priority = 5;
  // Clock for the record's time stamp; empty means the system clock.
  NowFunction now;
};

class SyslogWriter : public Writer {
 public:
  // Connects to the first reachable socket. Fails with "Unix syslog delivery
  // error" when none of the paths accepts a connection.
  static Result<std::unique_ptr<SyslogWriter>> Dial(
      std::string tag, const SyslogOptions& options = {});

  ~SyslogWriter() override;
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends one record for `line`. When the send fails (the daemon went away
  // or was restarted), the connection is closed, the socket search is run
  // again and the record is sent once more. If that fails too the error is
  // returned and the line is lost; the next Write starts with a reconnect.
  Status Write(std::string_view line) override;

 private:
  SyslogWriter(std::string tag, SyslogOptions options);

  // Closes any connection and runs the socket search. REQUIRES: mu_ held.
  Status ConnectLocked();
  void CloseLocked();
  // Sends `record` whole over the open connection. REQUIRES: mu_ held.
  Status SendLocked(std::string_view record);
  std::string FormatRecord(std::string_view line) const;

  const std::string tag_;
  const SyslogOptions options_;
  std::mutex mu_;
  int fd_ = -1;  // guarded by mu_
};

}  // namespace wh::log

#endif  // WARDENHALL_LOGGING_SYSLOG_WRITER_H_
