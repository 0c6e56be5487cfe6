#include "reporting/reporter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <optional>
#include <typeinfo>
#include <utility>

#include "common/shown.h"
#include "reporting/crash_record.h"
#include "reporting/loaded_modules.h"

namespace wh::reporting {
namespace {

std::string Demangle(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return type.name();
  std::string out(name);
  std::free(name);
  return out;
}

// A text as a report may carry it: a breadcrumb, an error or a crash's
// message leaves the host. Log lines name outside values only as common/
// shown.h allows; a text that holds PEM armour all the same (a library's
// exception quoting its input, say) is replaced by its length, and every
// text is cut to kMaxReportTextBytes at a character boundary.
std::string ReportText(std::string_view text) {
  if (text.find("-----BEGIN") != text.npos) return NotShown(text.size());
  if (text.size() <= kMaxReportTextBytes) return std::string(text);
  size_t end = kMaxReportTextBytes;
  // Back to the start of a UTF-8 sequence: not past a continuation byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return std::string(text.substr(0, end)) + "...";
}

// The objects loaded in this process, for a fatal report's debug images.
std::vector<DebugImage> LoadedImages() {
  std::vector<CrashModule> modules(kMaxCrashModules);
  modules.resize(SnapshotModules(modules.data(), modules.size()));
  std::vector<DebugImage> images;
  images.reserve(modules.size());
  for (const CrashModule& module : modules) {
    images.push_back(
        DebugImage{module.path, module.build_id, module.bias, module.size});
  }
  return images;
}

// The text of a failure in flight, as a fatal report carries it: it may be
// anything a library put there, quoted input included, so every long run of
// base64 goes too.
std::string CrashText(std::string_view text) {
  if (text.find("-----BEGIN") != text.npos) return NotShown(text.size());
  return ReportText(WithoutBase64Runs(text));
}

// Turns a failure in flight into a fatal report; nullopt when its value is
// of a kind that is not reported.
std::optional<Event> FatalEvent(std::exception_ptr failure) {
  Event event;
  event.level = "fatal";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    event.exception = ExceptionValue{Demangle(typeid(e)), CrashText(e.what())};
  } catch (const wh::Error& e) {
    event.exception = ExceptionValue{"wh::Error", CrashText(e.message())};
  } catch (const char* text) {
    event.message = CrashText(text);
  } catch (const std::string& text) {
    event.message = CrashText(text);
  } catch (...) {
    return std::nullopt;
  }
  return event;
}

}  // namespace

Reporter::Reporter(std::unique_ptr<ReportClient> client,
                   std::chrono::milliseconds flush_timeout,
                   size_t breadcrumb_limit, Clock* clock)
    : client_(std::move(client)),
      scope_(clock),
      flush_timeout_(flush_timeout),
      breadcrumb_limit_(breadcrumb_limit) {}

void Reporter::Enable() { enabled_.store(true, std::memory_order_release); }

void Reporter::SaveBreadcrumb(std::string_view message) {
  if (!enabled()) return;
  Breadcrumb crumb;
  crumb.message = ReportText(message);
  scope_.AddBreadcrumb(std::move(crumb), breadcrumb_limit_);
}

void Reporter::CaptureError(const wh::Error& err) {
  if (!enabled() || client_ == nullptr) return;
  Event event;
  event.level = "error";
  event.exception = ExceptionValue{"wh::Error", ReportText(err.message())};
  event.breadcrumbs = scope_.Breadcrumbs();
  client_->Capture(std::move(event));
}

void Reporter::CapturePanic(std::exception_ptr failure) {
  if (!enabled() || client_ == nullptr || !failure) return;
  std::optional<Event> event = FatalEvent(failure);
  if (event) {
    event->breadcrumbs = scope_.Breadcrumbs();
    event->images = LoadedImages();
    client_->Capture(std::move(*event));
  }
  // Whether drained in time or not, the caller goes on ending the process.
  (void)client_->Flush(flush_timeout_);
}

void Reporter::CaptureEarlier(Event event) {
  if (!enabled() || client_ == nullptr) return;
  client_->Capture(std::move(event));
}

void Reporter::Flush() {
  if (!enabled() || client_ == nullptr) return;
  (void)client_->Flush(flush_timeout_);
}

Result<std::unique_ptr<Reporter>> NewReporter(
    const ClientOptions& options, std::chrono::milliseconds flush_timeout,
    size_t breadcrumb_limit, const ClientFactory& factory) {
  Result<std::unique_ptr<ReportClient>> client = factory(options);
  if (!client) return client.error();
  return std::make_unique<Reporter>(std::move(*client), flush_timeout,
                                    breadcrumb_limit);
}

}  // namespace wh::reporting
