// Seams for the system tests, compiled into a test build of the service
// only (the "wardenhall-test-service" target, main.cc built with
// WH_TEST_SEAMS), never into the program that is installed or packaged.
// Each is set through the environment; unset, nothing changes.
//
// WH_TEST_CRASH=segv|abort|bus|ill|fpe|overflow
//     The service dies of that fault at the start of its forced rebuild, on
//     the main thread, after the crash handler is installed.
// WH_TEST_INTERVAL_MS=N
//     The worker waits N milliseconds between checks instead of the panel's
//     interval, so that a test sees many checks in a short time.
// WH_TEST_CHECKS_FILE=PATH (with WH_TEST_INTERVAL_MS)
//     Before each check the worker writes the number of checks begun so far
//     (decimal, no line feed) over the file at PATH.
// WH_TEST_THROW_AFTER_REBUILD=PATH
//     Once the forced rebuild has returned, the service throws a
//     std::runtime_error whose text is the content of the file at PATH (a
//     file rather than the variable itself, which could not hold 16 MiB), so
//     that the crash capture sends a "fatal" report of that text with the
//     lines logged so far as its breadcrumbs.
#ifndef WARDENHALL_TESTS_SYSTEM_TEST_SEAMS_H_
#define WARDENHALL_TESTS_SYSTEM_TEST_SEAMS_H_

#include "service/service_host.h"

namespace wh::test_seams {

// Wraps the parts of `host` that the set variables name: the cache
// updater it makes (crash, throw) and its clock (interval).
void Arm(ServiceHost& host);

}  // namespace wh::test_seams

#endif  // WARDENHALL_TESTS_SYSTEM_TEST_SEAMS_H_
