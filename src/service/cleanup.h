// Clean-up steps that run in reverse order of registration on the way out of
// a routine, also when a crash (an exception) passes through it.
//
//   CleanupSteps cleanup;
//   cleanup.Add([](std::exception_ptr) { log::Info("exiting"); });
//   ...
//   cleanup.Run(nullptr);                  // normal return
//   cleanup.Run(std::current_exception()); // in a catch-all, then rethrow
//
// Each step receives the failure in flight (null on a normal return), so a
// crash capture can report it. Run runs every step once; later calls do
// nothing. The destructor does not run the steps: the ways out that must skip
// them (a fatal error, no panel) simply never call Run.
//
// Thread-safety: owned by one thread.
#ifndef WARDENHALL_SERVICE_CLEANUP_H_
#define WARDENHALL_SERVICE_CLEANUP_H_

#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace wh {

class CleanupSteps {
 public:
  using Step = std::function<void(std::exception_ptr failure)>;

  CleanupSteps() = default;
  CleanupSteps(const CleanupSteps&) = delete;
  CleanupSteps& operator=(const CleanupSteps&) = delete;

  void Add(Step step) { steps_.push_back(std::move(step)); }

  void Run(std::exception_ptr failure) {
    while (!steps_.empty()) {
      Step step = std::move(steps_.back());
      steps_.pop_back();
      step(failure);
    }
  }

 private:
  std::vector<Step> steps_;
};

}  // namespace wh

#endif  // WARDENHALL_SERVICE_CLEANUP_H_
