// The wire form of a report: the event payload (JSON) and the envelope that
// carries it to the server's envelope endpoint.
//
// An event payload holds event_id, timestamp, platform "native", level,
// release and environment when set, server_name, the sdk name and version of
// this client, then either an exception (type, value, a mechanism telling a
// captured error from a crash and from a death by signal, and the stack) or a
// message (with the stack as the one current thread), the breadcrumbs and,
// when the event has them, the loaded objects as debug_meta images ("elf":
// code_file, code_id = build id, debug_id, image_addr, image_size). Text
// that is not valid UTF-8 is sent with U+FFFD in place of the bad bytes.
//
// An envelope is three lines, each ending in "\n": the envelope header
// (event_id, sent_at, the DSN without secret, sdk), the item header
// ({"type":"event","length":N}, N = payload bytes), the payload.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_REPORTING_ENVELOPE_H_
#define WARDENHALL_REPORTING_ENVELOPE_H_

#include <string>
#include <string_view>

#include "common/wall_time.h"
#include "reporting/report_client.h"

namespace wh::reporting {

inline constexpr std::string_view kSdkName = "wardenhall.native";
inline constexpr std::string_view kSdkVersion = "1.0.0";
// "name/version", for the auth header and the User-Agent.
std::string SdkClient();

// What every event carries besides the Event itself.
struct EventContext {
  std::string event_id;     // 32 lower-case hex digits
  WallTime timestamp;       // when it was captured
  std::string release;      // left out when empty
  std::string environment;  // left out when empty
  std::string server_name;  // left out when empty
};

// A new event id: a random version-4 UUID as 32 lower-case hex digits.
// Throws std::runtime_error when the random source fails.
std::string NewEventId();

// "2026-01-01T00:00:01.250000Z" (UTC, microseconds).
std::string FormatRfc3339(WallTime time);

// The debug id the server files an ELF object's debug information under,
// made from its GNU build id (hex): the first 16 bytes (zero-padded) as a
// UUID whose first three fields are read little-endian, the way the
// server's own tools derive it. "" for an empty or malformed build id.
std::string DebugIdFromBuildId(std::string_view build_id);

// The event payload, compact JSON on one line.
std::string EventPayload(const Event& event, const EventContext& context);

// The envelope for one event payload. `public_dsn` goes into the header
// as-is (Dsn::PublicText(), never with the secret).
std::string BuildEnvelope(std::string_view event_id, std::string_view payload,
                          WallTime sent_at, std::string_view public_dsn);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_ENVELOPE_H_
