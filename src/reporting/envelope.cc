/*
 * Turns a captured Event into the bytes of a POST body in two steps that run at different times.
 * EventPayload serializes the event when it is captured, and BuildEnvelope later frames that
 * finished text when the sender takes it off the queue, so the two carry separate times but must
 * be given the same event id. The local helpers build JSON fragments, and Dump alone turns JSON
 * into text. Nothing here keeps state between calls, which lets capturing threads and the sender
 * thread use it at once.
 */
#include "reporting/envelope.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/uuid.h"

namespace wh::reporting {
namespace {

using nlohmann::json;

// Indent -1 puts everything on one line, and line breaks inside strings are escaped, so the
// envelope's line framing holds. With the default strict handler, dump would throw on text that is
// not valid UTF-8.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Sdk() { return json{{"name", kSdkName}, {"version", kSdkVersion}}; }

// A string keeps all 64 bits, while a JSON number above 2^53 can lose digits in a reader that uses
// doubles.
std::string Hex(uintptr_t value) { return fmt::format("{:#x}", value); }

json Stacktrace(const std::vector<StackFrame>& stack) {
  // Starts as an array because a default json is null and would be written as null if nothing were
  // pushed.
  json frames = json::array();
  for (const StackFrame& f : stack) {
    json frame{{"instruction_addr", Hex(f.instruction_addr)}};
    if (!f.function.empty()) frame["function"] = f.function;
    if (!f.package.empty()) frame["package"] = f.package;
    if (f.image_addr != 0) frame["image_addr"] = Hex(f.image_addr);
    frames.push_back(std::move(frame));
  }
  return json{{"frames", std::move(frames)}};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

json DebugMeta(const std::vector<DebugImage>& images) {
  json list = json::array();
  for (const DebugImage& image : images) {
    json entry{{"type", "elf"},
               {"code_file", image.code_file},
               {"image_addr", Hex(image.image_addr)},
               {"image_size", image.image_size}};
    // Both ids are written or neither: an image with an empty or malformed build id is still
    // listed, by path, address and size.
    if (std::string debug_id = DebugIdFromBuildId(image.build_id);
        !debug_id.empty()) {
      entry["code_id"] = image.build_id;
      entry["debug_id"] = std::move(debug_id);
    }
    list.push_back(std::move(entry));
  }
  return json{{"images", std::move(list)}};
}

}  // namespace

// For example, "0102030405060708" fills eight bytes, the rest stay zero, and the result is
// "04030201-0605-0807-0000-000000000000".
std::string DebugIdFromBuildId(std::string_view build_id) {
  // The even length keeps the read of build_id[i + 1] below in range.
  if (build_id.empty() || build_id.size() % 2 != 0) return "";
  unsigned char bytes[16] = {};
  for (size_t i = 0; i < build_id.size(); i += 2) {
    const int high = HexValue(build_id[i]);
    const int low = HexValue(build_id[i + 1]);
    if (high < 0 || low < 0) return "";
    // Digits past the 16th byte are not stored but still checked, so a bad one at the end of a
    // 20-byte id refuses the whole id.
    if (i / 2 < sizeof bytes) {
      bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
  }
  std::reverse(bytes, bytes + 4);
  std::reverse(bytes + 4, bytes + 6);
  std::reverse(bytes + 6, bytes + 8);
  std::string out;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

std::string SdkClient() { return fmt::format("{}/{}", kSdkName, kSdkVersion); }

std::string NewEventId() {
  std::string id = NewUuidV4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Uses gmtime_r because gmtime's shared buffer could be overwritten by another thread. Nanoseconds
// are cut, not rounded: 999999999 gives .999999 and never spills into the next second.
std::string FormatRfc3339(WallTime time) {
  time_t secs = static_cast<time_t>(time.sec);
  struct tm utc {};
  gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, time.nsec / 1000);
}

std::string EventPayload(const Event& event, const EventContext& context) {
  json payload{
      {"event_id", context.event_id},
      {"timestamp", FormatRfc3339(context.timestamp)},
      {"platform", "native"},
      {"level", event.level},
  };
  // Taken from the context, not from event.release: the caller has already chosen between the
  // event's own release and the configured one.
  if (!context.release.empty()) payload["release"] = context.release;
  if (!context.environment.empty()) {
    payload["environment"] = context.environment;
  }
  if (!context.server_name.empty()) {
    payload["server_name"] = context.server_name;
  }
  payload["sdk"] = Sdk();

  if (event.exception) {
    // A crash is a failure nobody handled; a captured error was handled by
    // the code that captured it.
    bool crash = event.level == "fatal";
    json mechanism{{"type", crash ? "uncaught_exception" : "generic"},
                   {"handled", !crash}};
    // Replaces the mechanism chosen from the level. The signal is reported only inside an
    // exception, whose type supplies its name.
    if (event.signal) {
      // The exception's type is the signal's name, made up by the handler.
      mechanism = json{{"type", "signalhandler"},
                       {"handled", false},
                       {"synthetic", true},
                       {"meta",
                        {{"signal",
                          {{"number", event.signal->number},
                           {"code", event.signal->code},
                           {"name", event.exception->type}}}}}};
    }
    json value{
        {"type", event.exception->type},
        {"value", event.exception->value},
        {"mechanism", std::move(mechanism)},
    };
    if (!event.stack.empty()) {
      value["thread_id"] = event.thread_id;
      value["stacktrace"] = Stacktrace(event.stack);
    }
    payload["exception"] = json{{"values", json::array({std::move(value)})}};
  } else {
    payload["message"] = json{{"formatted", event.message}};
    if (!event.stack.empty()) {
      payload["threads"] =
          json{{"values",
                json::array({json{{"id", event.thread_id},
                                  {"current", true},
                                  {"crashed", false},
                                  {"stacktrace", Stacktrace(event.stack)}}})}};
    }
  }

  json crumbs = json::array();
  for (const Breadcrumb& b : event.breadcrumbs) {
    crumbs.push_back(json{{"timestamp", b.timestamp},
                          {"type", b.type},
                          {"level", b.level},
                          {"message", b.message}});
  }
  payload["breadcrumbs"] = json{{"values", std::move(crumbs)}};
  if (!event.images.empty()) payload["debug_meta"] = DebugMeta(event.images);
  return Dump(payload);
}

std::string BuildEnvelope(std::string_view event_id, std::string_view payload,
                          WallTime sent_at, std::string_view public_dsn) {
  json header{
      {"event_id", event_id},
      {"sent_at", FormatRfc3339(sent_at)},
      {"dsn", public_dsn},
      {"sdk", Sdk()},
  };
  // The length counts the bytes of the serialized payload, after any bad UTF-8 was replaced, and
  // leaves out the closing newline: {"a":1} gives 7.
  json item{{"type", "event"}, {"length", payload.size()}};
  std::string out = Dump(header);
  out += '\n';
  out += Dump(item);
  out += '\n';
  // Appended as it is, since passing it through Dump would quote and escape it as a JSON string.
  out.append(payload);
  out += '\n';
  return out;
}

}  // namespace wh::reporting
