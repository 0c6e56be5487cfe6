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
// FormatCrashRecord only formats into a caller's buffer and may run inside a
// signal handler; everything else allocates and must not.
//
// Thread-safety: pure functions, except SnapshotModules (see there).
#ifndef WARDENHALL_REPORTING_CRASH_RECORD_H_
#define WARDENHALL_REPORTING_CRASH_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace wh::reporting {

// Bounds of one record: frames kept (the innermost), modules listed, and the
// bytes of a path and of the release text (longer ones are cut).
inline constexpr size_t kMaxCrashFrames = 64;
inline constexpr size_t kMaxCrashModules = 96;
inline constexpr size_t kMaxCrashPathBytes = 255;
inline constexpr size_t kMaxCrashReleaseBytes = 127;
// 20 bytes for a SHA-1 build id; longer ids are cut.
inline constexpr size_t kMaxBuildIdBytes = 32;
// No record is longer: the reader refuses longer files.
inline constexpr size_t kMaxCrashRecordBytes = 64 * 1024;

// A loaded object as the handler keeps it: plain arrays, no allocation.
struct CrashModule {
  uintptr_t bias = 0;  // load bias: address in memory - address in the file
  uintptr_t size = 0;  // end of its highest segment, relative to `bias`
  char build_id[2 * kMaxBuildIdBytes + 1] = {};  // hex; empty when none
  char path[kMaxCrashPathBytes + 1] = {};
};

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

// Formats the record into `out` (room for `capacity` bytes, no terminating
// NUL). Returns the number of bytes used; a record that does not fit is cut
// and lacks its "end" line, so the reader refuses it. Async-signal-safe: no
// allocation, no locks, no library calls.
size_t FormatCrashRecord(const CrashContext& context, const CrashFacts& facts,
                         char* out, size_t capacity);

// Writes the record's file name, "<pid>-<time>.crash", NUL-terminated, into
// `out`; returns its length (without the NUL), or 0 when it does not fit.
// Async-signal-safe.
size_t FormatCrashRecordName(int64_t pid, int64_t time, char* out,
                             size_t capacity);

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

// Reads a record. Errors (kInvalid) name the line: "line 3: want \"code
// <number>\"", "line 12: frame names module 7 of 3", "no end line" and so
// on. Never reads past `text`; any byte sequence is safe to hand in.
Result<CrashRecord> ParseCrashRecord(std::string_view text);

// The objects loaded in this process right now (dl_iterate_phdr), the
// executable first, with path, load bias, size and build id; at most
// `capacity` are stored. Returns how many were stored. Not for signal
// handlers (it takes the loader's lock); call it at start-up.
size_t SnapshotModules(CrashModule* out, size_t capacity);

// "SIGSEGV" and "Segmentation fault" for the signals the handler catches,
// "signal <n>" and "" for others.
std::string SignalName(int signal);
std::string SignalDescription(int signal);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CRASH_RECORD_H_
