/*
 * Folds the reports of a run into one row per entry plus running totals, so that no report has to
 * be kept. Add and AddRunFinding update the counts, the minimums and the worst status as they go,
 * and the accessors then read them without walking the rows. Only the worst-first order is
 * computed on request, by sorting pointers to the rows.
 */
#include "check/summary.h"

#include <algorithm>
#include <utility>

namespace wh::check {

std::vector<FindingClass> ClassSet::List() const {
  std::vector<FindingClass> classes;
  for (int i = 0; i < kFindingClassCount; ++i) {
    const auto cls = static_cast<FindingClass>(i);
    if (Has(cls)) classes.push_back(cls);
  }
  return classes;
}

void RunSummary::Add(const EntryReport& report) {
  EntryRow row;
  row.domain = report.domain;
  row.status = report.status;
  for (const Finding& finding : report.findings)
    row.classes.Insert(finding.cls);
  row.days_left = report.days_left;
  row.not_after = report.not_after;
  // Taken before the push_back below, so it equals the row's index in rows_.
  row.position = rows_.size();

  // An entry's status is never kUnknown (report.h); count it as critical
  // should one ever be.
  const Status counted = std::min(report.status, Status::kCritical);
  ++by_status_[static_cast<size_t>(counted)];
  // Counting from the set, not from report.findings, makes an entry with two findings of one class
  // add 1 to that class.
  for (FindingClass cls : row.classes.List()) {
    ++by_class_[static_cast<size_t>(cls)];
  }
  if (report.not_after) {
    earliest_ =
        std::min(earliest_.value_or(*report.not_after), *report.not_after);
  }
  if (report.days_left) {
    fewest_days_ =
        std::min(fewest_days_.value_or(*report.days_left), *report.days_left);
  }
  status_ = std::max(status_, counted);
  rows_.push_back(std::move(row));
}

void RunSummary::AddRunFinding(FindingClass cls, std::string detail,
                               size_t count) {
  const Status level = ClassStatus(cls);
  run_findings_.push_back(Finding{cls, level, std::move(detail)});
  by_class_[static_cast<size_t>(cls)] += count;
  status_ = std::max(status_, level);
}

std::vector<const EntryRow*> RunSummary::WorstFirst() const {
  std::vector<const EntryRow*> order;
  order.reserve(rows_.size());
  // The pointers lead into rows_, so a later Add may reallocate it and leave them dangling.
  for (const EntryRow& row : rows_) order.push_back(&row);
  std::sort(order.begin(), order.end(),
            [](const EntryRow* a, const EntryRow* b) {
              if (a->status != b->status) return a->status > b->status;
              if (a->days_left.has_value() != b->days_left.has_value()) {
                return a->days_left.has_value();
              }
              // Both rows have a value or neither has, so testing one is enough.
              if (a->days_left && *a->days_left != *b->days_left) {
                return *a->days_left < *b->days_left;
              }
              // Positions are unique, which makes the result fixed although std::sort is not
              // stable.
              return a->position < b->position;
            });
  return order;
}

size_t RunSummary::status_count(Status status) const {
  // by_status_ has slots for kOk, kWarning and kCritical only.
  if (status == Status::kUnknown) return 0;
  return by_status_[static_cast<size_t>(status)];
}

size_t RunSummary::class_count(FindingClass cls) const {
  return by_class_[static_cast<size_t>(cls)];
}

}  // namespace wh::check
