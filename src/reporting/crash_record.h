// Crash records: what the crash handler (crash_handler.h) writes when the
// process dies of a signal, and what the next start reads back to report.
//
// A record is a short text file, one field per line, "\n" line ends:
//
//   wardenhall crash record 1
//   signal 11                      the signal number
//   code 1                         siginfo si_code (> 0: raised by the kernel)
//   address 0x10                   siginfo si_addr, the faulting address
//   pid 4242
//   thread 4245                    kernel thread id of the crashed thread
//   time 1767225600                seconds since 1970-01-01 UTC
//   release 1.4.0                  the build version; may be empty
//   module 0 0x55d0c0000000 0x1a3000 dfa8ec...37e /usr/sbin/wardenhall-...
//   module 1 0x7f3c7321e000 0x1c8000 - /lib/x86_64-linux-gnu/libc.so.6
//   frame 0x55d0c0001234 0         the faulting instruction, then the
//   frame 0x7f3c73245678 1         return addresses of its callers; each
//   frame 0x1234 -                 with the index of its module or "-"
//   end
//
// A module line holds the index, the load bias (what the object's addresses
// are shifted by in this run), the size of its address range, the GNU build
// id in hex ("-" when it has none) and its path (the rest of the line).
// Module 0 is the executable. With the load biases and build ids, the next
// process can name the frames even though every run loads at different
// addresses: it looks for the same object (same build id and path; any
// path for the executable) in its own address space and moves the address
// by the difference of the biases.
// The "end" line tells a whole record from one cut short.
//
// The record's parts have a file each: crash_record_writer.h formats a
// record inside the signal handler, crash_record_parser.h reads one back,
// and loaded_modules.h takes the snapshot of loaded objects (CrashModule)
// that the handler keeps for its module lines.
//
//   CrashContext context;  // filled at start-up, see loaded_modules.h
//   size_t size = FormatCrashRecord(context, facts, buffer, sizeof(buffer));
//   Result<CrashRecord> record =
//       ParseCrashRecord(std::string_view(buffer, size));
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_REPORTING_CRASH_RECORD_H_
#define WARDENHALL_REPORTING_CRASH_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/loaded_modules.h"

namespace wh::reporting {

// The first line of every record.
inline constexpr std::string_view kCrashRecordHeader =
    "wardenhall crash record 1";

// Bounds of one record: frames kept (the innermost), modules listed, and the
// bytes of the release text (longer ones are cut; a module's path and build
// id are bounded in loaded_modules.h).
inline constexpr size_t kMaxCrashFrames = 64;
inline constexpr size_t kMaxCrashModules = 96;
inline constexpr size_t kMaxCrashReleaseBytes = 127;
// No record is longer: the reader refuses longer files.
inline constexpr size_t kMaxCrashRecordBytes = 64 * 1024;

// Everything the handler knows before a crash.
struct CrashContext {
  char release[kMaxCrashReleaseBytes + 1] = {};
  CrashModule modules[kMaxCrashModules];
  size_t module_count = 0;
};

// What happened: the first lines of a record.
struct CrashSummary {
  int signal = 0;
  int code = 0;           // si_code; > 0 when the kernel raised the signal
  uintptr_t address = 0;  // si_addr
  int64_t pid = 0;
  int64_t thread_id = 0;
  int64_t time = 0;  // seconds since 1970-01-01 UTC
  bool operator==(const CrashSummary&) const = default;
};

// What the handler learns at the crash.
struct CrashFacts {
  CrashSummary summary;
  const uintptr_t* frames = nullptr;  // innermost first
  size_t frame_count = 0;             // at most kMaxCrashFrames are written
};

// A record as read back.
struct CrashRecord {
  struct Module {
    uintptr_t bias = 0;
    uintptr_t size = 0;
    std::string build_id;  // hex; empty when none
    std::string path;
    bool operator==(const Module&) const = default;
  };
  struct Frame {
    uintptr_t address = 0;
    std::optional<size_t> module;  // index into `modules`
    bool operator==(const Frame&) const = default;
  };

  CrashSummary summary;
  std::string release;
  std::vector<Module> modules;
  std::vector<Frame> frames;  // innermost first

  bool operator==(const CrashRecord&) const = default;
};

// "SIGSEGV" and "Segmentation fault" for the signals the handler catches,
// "signal <n>" and "" for others.
std::string SignalName(int signal);
std::string SignalDescription(int signal);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CRASH_RECORD_H_
