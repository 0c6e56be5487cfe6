/*
 * Two switches over the same five signals turn a number into a short name and a description. Keep
 * their cases in step: a signal added to one alone would get a name without a description, or the
 * reverse.
 */
#include "reporting/crash_record.h"

#include <signal.h>

namespace wh::reporting {

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal " + std::to_string(signal);
  }
}

std::string SignalDescription(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Arithmetic exception";
    case SIGABRT:
      return "Aborted";
    default:
      return "";
  }
}

}  // namespace wh::reporting
