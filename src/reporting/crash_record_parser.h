// Reads a crash record (crash_record.h) back, at the start after a crash.
//
//   Result<CrashRecord> record = ParseCrashRecord(text);
//   if (!record) return record.error();  // "line 3: want \"code <number>\""
//
// Thread-safety: a pure function.
#ifndef WARDENHALL_REPORTING_CRASH_RECORD_PARSER_H_
#define WARDENHALL_REPORTING_CRASH_RECORD_PARSER_H_

#include <string_view>

#include "common/result.h"
#include "reporting/crash_record.h"

namespace wh::reporting {

// Reads a record. Errors (kInvalid) name the line: "line 3: want \"code
// <number>\"", "line 12: frame names module 7 of 3", "cut short before
// line 14: want \"end\"" and so on. Never reads past `text`; any byte
// sequence is safe to hand in.
Result<CrashRecord> ParseCrashRecord(std::string_view text);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CRASH_RECORD_PARSER_H_
