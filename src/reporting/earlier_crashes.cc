#include "reporting/earlier_crashes.h"

#include <fmt/format.h>
#include <signal.h>

#include <optional>
#include <vector>

#include "logging/log.h"
#include "reporting/crash_record_parser.h"
#include "reporting/loaded_modules.h"
#include "reporting/stack_trace.h"

namespace wh::reporting {
namespace {

// Whether the signal came from a fault of the kernel's finding, for which
// si_addr is the faulting address; a signal sent by kill() or raise() has
// a code of 0 or less.
bool HasFaultAddress(const CrashSummary& crash) {
  return crash.code > 0 && (crash.signal == SIGSEGV || crash.signal == SIGBUS ||
                            crash.signal == SIGILL || crash.signal == SIGFPE);
}

// This process's load bias of the record's module `index`, when it has
// loaded the very same object: the same build id and path, or, for the
// executable (module 0 on both sides), the same build id.
std::optional<uintptr_t> LocalBias(const CrashRecord& record, size_t index,
                                   const std::vector<CrashModule>& loaded) {
  const CrashRecord::Module& module = record.modules[index];
  if (module.build_id.empty()) return std::nullopt;
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (module.build_id == loaded[i].build_id &&
        ((index == 0 && i == 0) || module.path == loaded[i].path)) {
      return loaded[i].bias;
    }
  }
  return std::nullopt;
}

}  // namespace

Event CrashEvent(const CrashRecord& record) {
  std::vector<CrashModule> loaded(kMaxCrashModules);
  loaded.resize(SnapshotModules(loaded.data(), loaded.size()));

  const CrashSummary& crash = record.summary;
  Event event;
  event.level = "fatal";
  std::string value = SignalDescription(crash.signal);
  if (HasFaultAddress(crash)) {
    value += fmt::format(" at address {:#x}", crash.address);
  }
  event.exception = ExceptionValue{SignalName(crash.signal), value};
  event.signal = Event::Signal{crash.signal, crash.code};
  event.time = WallTime{crash.time, 0};
  event.release = record.release;
  event.thread_id = crash.thread_id;

  // The crashed process's objects, at its addresses, which the frames are
  // in: a server with the build's debug information names them even when
  // this build cannot.
  for (const CrashRecord::Module& module : record.modules) {
    event.images.push_back(
        DebugImage{module.path, module.build_id, module.bias, module.size});
  }

  // Innermost first in the record, oldest first in the report.
  for (size_t i = record.frames.size(); i-- > 0;) {
    const CrashRecord::Frame& f = record.frames[i];
    StackFrame frame;
    frame.instruction_addr = f.address;
    if (f.module) {
      const CrashRecord::Module& module = record.modules[*f.module];
      frame.package = module.path;
      frame.image_addr = module.bias;
      if (std::optional<uintptr_t> bias =
              LocalBias(record, *f.module, loaded)) {
        uintptr_t here = f.address - module.bias + *bias;
        // A return address may already belong to the next function when
        // the call was the last instruction (a call to abort(), say).
        if (i > 0) here -= 1;
        frame.function = DescribeAddress(here).function;
      }
    }
    event.stack.push_back(std::move(frame));
  }
  return event;
}

void ReportEarlierCrashes(FileSystem& fs, const std::string& dir,
                          Reporter& reporter) {
  Result<std::vector<std::string>> names = fs.ReadDir(dir);
  if (!names) {
    // Missing, or no directory (ENOTDIR): it holds no records, and setting
    // up the crash capture has already said why it is not there.
    if (!names.error().IsNotFound() && !names.error().IsNotDirectory()) {
      log::Errorf("can't list crash records: {}", names.error());
    }
    return;
  }
  bool queued = false;
  for (const std::string& name : *names) {
    const std::string path = dir + "/" + name;
    Result<std::string> text = fs.ReadFile(path, kMaxCrashRecordBytes);
    if (Status removed = fs.Remove(path); !removed) {
      log::Errorf("can't remove crash record: {}", removed.error());
      continue;
    }
    if (!text) {
      log::Errorf("removed unreadable crash record {}: {}", path, text.error());
      continue;
    }
    Result<CrashRecord> record = ParseCrashRecord(*text);
    if (!record) {
      log::Errorf("removed malformed crash record {}: {}", path,
                  record.error());
      continue;
    }
    const CrashSummary& crash = record->summary;
    log::Errorf("process {} crashed: {} ({}) in thread {}", crash.pid,
                SignalName(crash.signal), SignalDescription(crash.signal),
                crash.thread_id);
    reporter.CaptureEarlier(CrashEvent(*record));
    queued = true;
  }
  if (queued) reporter.Flush();
}

}  // namespace wh::reporting
