// What a check run keeps of its entries once each is checked: one compact
// row per entry and the run's counts. The cache is read as a stream and an
// entry's full report (check/report.h) is dropped after the row is taken,
// so a run of 10,000 entries keeps about 100 bytes per entry.
//
//   RunSummary summary;
//   summary.Add(CheckEntry(domain, value, options, trust, now));
//   ...
//   for (const EntryRow* row : summary.WorstFirst()) Print(*row);
//   return summary.status();
//
// Thread-safety: a value; one thread at a time.
#ifndef WARDENHALL_CHECK_SUMMARY_H_
#define WARDENHALL_CHECK_SUMMARY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "check/report.h"

namespace wh::check {

// The classes of an entry's findings, one bit each.
class ClassSet {
 public:
  static_assert(kFindingClassCount <= 32);

  void Insert(FindingClass cls) { bits_ |= Bit(cls); }
  bool Has(FindingClass cls) const { return (bits_ & Bit(cls)) != 0; }
  bool empty() const { return bits_ == 0; }
  // The classes held, in the order of FindingClass.
  std::vector<FindingClass> List() const;

 private:
  static uint32_t Bit(FindingClass cls) {
    return uint32_t{1} << static_cast<int>(cls);
  }
  uint32_t bits_ = 0;
};

// One checked entry.
struct EntryRow {
  std::string domain;
  Status status = Status::kOk;
  ClassSet classes;
  std::optional<int64_t> days_left;  // as in EntryReport
  std::optional<time_t> not_after;   // as in EntryReport
  size_t position = 0;  // 0-based, in the order the entries were added
};

class RunSummary {
 public:
  // Takes the row of one entry and counts it.
  void Add(const EntryReport& report);
  // A finding about the run as a whole (cache_stale, malformed_line):
  // raising status() and counted `count` times in class_count (the lines
  // it stands for), but no entry's.
  void AddRunFinding(FindingClass cls, std::string detail, size_t count = 1);

  // Every entry added, in the order added.
  const std::vector<EntryRow>& rows() const { return rows_; }
  // The rows ordered worst first: by status (CRITICAL first), then by days
  // left (fewest first, none last), then in the order added.
  std::vector<const EntryRow*> WorstFirst() const;

  const std::vector<Finding>& run_findings() const { return run_findings_; }

  size_t entries() const { return rows_.size(); }
  // The entries of `status` (kOk, kWarning or kCritical).
  size_t status_count(Status status) const;
  // The entries that have a finding of `cls`, plus a run finding's count.
  size_t class_count(FindingClass cls) const;
  // The earliest end of validity over every entry's path, and its days
  // left; nullopt when no certificate could be read.
  std::optional<time_t> earliest_not_after() const { return earliest_; }
  std::optional<int64_t> fewest_days_left() const { return fewest_days_; }
  // The worst entry's or run finding's status; kOk for no entries.
  Status status() const { return status_; }

 private:
  std::vector<EntryRow> rows_;
  std::vector<Finding> run_findings_;
  std::array<size_t, 3> by_status_{};
  std::array<size_t, kFindingClassCount> by_class_{};
  std::optional<time_t> earliest_;
  std::optional<int64_t> fewest_days_;
  Status status_ = Status::kOk;
};

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_SUMMARY_H_
