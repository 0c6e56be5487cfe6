// Reports of native crashes of earlier runs: at start, every crash record
// that the crash handler (crash_handler.h) left in its directory becomes
// one "fatal" report, and the record is removed.
//
// The report is an exception named after the signal ("SIGSEGV", value
// "Segmentation fault at address 0x10"), with a "signalhandler" mechanism,
// the crashed thread's id and stack, the time of the crash and the release
// of the build that crashed. Its frames are named now, in this process:
// where this process has loaded the same object (same build id and path, or
// for the executable the same build id), the frame's address is moved by
// the difference of the two load biases and looked up; a frame of an object
// that changed since (an upgrade) or that is not loaded keeps only its address,
// binary and load address, from which the server can still name it. Return
// addresses are looked up one byte back, inside the call that made them.
//
// Every entry of the directory is taken as a record. One that cannot be
// read (not a regular file, larger than kMaxCrashRecordBytes) or parsed is
// removed with an Error line and reported nowhere; reads are bounded and
// never block (FileSystem::ReadFile). A record is removed before its report
// is queued, so a record that broke this reader cannot break the next start
// again; one that cannot be removed is not reported (or it would be at every
// start). Reports go through the Reporter, so the agent configuration and the
// server's rate limits apply: with reporting disabled the records are
// removed and nothing is sent.
//
// Log lines, at Error level:
//   "process <pid> crashed: <SIGNAL> (<description>) in thread <tid>"
//   "removed unreadable crash record <path>: <error>"
//   "removed malformed crash record <path>: <error>"
//   "can't remove crash record: <error>"
//   "can't list crash records: <error>"   (silent when the directory is
//                                          missing or no directory)
//
// Thread-safety: call from one thread; the Reporter may be shared.
#ifndef WARDENHALL_REPORTING_EARLIER_CRASHES_H_
#define WARDENHALL_REPORTING_EARLIER_CRASHES_H_

#include <string>

#include "common/file_system.h"
#include "reporting/crash_record.h"
#include "reporting/report_client.h"
#include "reporting/reporter.h"

namespace wh::reporting {

// Reports and removes the records in `dir`. When at least one report was
// queued, waits for sending as the crash capture does (Reporter::Flush, at
// most its flush timeout): the record is gone, so this is its one chance.
void ReportEarlierCrashes(FileSystem& fs, const std::string& dir,
                          Reporter& reporter);

// The report for one record, its frames named as described above.
Event CrashEvent(const CrashRecord& record);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_EARLIER_CRASHES_H_
