// Writes crash records (crash_record.h) from inside the crash handler's
// signal handler: into a caller's fixed buffer, with no allocation, no locks
// and no library calls.
//
//   char record[kMaxCrashRecordBytes];
//   size_t size = FormatCrashRecord(context, facts, record, sizeof(record));
//   char name[64];
//   if (FormatCrashRecordName(pid, time, name, sizeof(name)) == 0) return;
//
// Thread-safety: pure functions; async-signal-safe.
#ifndef WARDENHALL_REPORTING_CRASH_RECORD_WRITER_H_
#define WARDENHALL_REPORTING_CRASH_RECORD_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "reporting/crash_record.h"

namespace wh::reporting {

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

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CRASH_RECORD_WRITER_H_
