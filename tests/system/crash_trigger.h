// A crash on demand, for the crash-report system tests only. It is compiled
// into a test build of the service (the "wardenhall-crash-test-service"
// target, main.cc built with WH_CRASH_TRIGGER), never into the program that
// is installed or packaged.
//
// With WH_TEST_CRASH set to segv, abort, bus, ill, fpe or overflow, the
// service dies of that fault at the start of its forced rebuild, on the main
// thread, after the crash handler is installed. Unset, nothing changes.
#ifndef WARDENHALL_TESTS_SYSTEM_CRASH_TRIGGER_H_
#define WARDENHALL_TESTS_SYSTEM_CRASH_TRIGGER_H_

#include "service/lifecycle.h"

namespace wh::crash_test {

// Wraps host.update_ssl_cache when WH_TEST_CRASH is set.
void ArmCrashTrigger(ServiceHost& host);

}  // namespace wh::crash_test

#endif  // WARDENHALL_TESTS_SYSTEM_CRASH_TRIGGER_H_
