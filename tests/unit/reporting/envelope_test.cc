#include "reporting/envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace wh::reporting {
namespace {

using nlohmann::json;

const WallTime kCaptured{1767225600, 250000000};  // 2026-01-01T00:00:00.25Z

EventContext Context() {
  return EventContext{"7b1e4c2a9d0f4e6b8a3c5d7e9f1a2b3c", kCaptured, "1.4.0",
                      "production", "web-01"};
}

TEST(EnvelopeTest, ExceptionEventPayload) {
  struct Case {
    const char* level;
    json mechanism;
  } cases[] = {
      {"error", json{{"type", "generic"}, {"handled", true}}},
      {"fatal", json{{"type", "uncaught_exception"}, {"handled", false}}},
  };
  for (const Case& c : cases) {
    Event event;
    event.level = c.level;
    event.exception = ExceptionValue{"std::runtime_error", "input unreadable"};
    event.breadcrumbs = {{"starting\n", "info", "Log", 1767225598}};
    event.stack = {{0x401000, "main", "/usr/bin/x", 0x400000},
                   {0x7f0010, "", "", 0}};
    event.thread_id = 4242;

    json want = json::parse(R"json({
      "event_id": "7b1e4c2a9d0f4e6b8a3c5d7e9f1a2b3c",
      "timestamp": "2026-01-01T00:00:00.250000Z",
      "platform": "native",
      "release": "1.4.0",
      "environment": "production",
      "server_name": "web-01",
      "sdk": {"name": "wardenhall.native", "version": "1.0.0"},
      "exception": {"values": [{
        "type": "std::runtime_error", "value": "input unreadable",
        "thread_id": 4242,
        "stacktrace": {"frames": [
          {"instruction_addr": "0x401000", "function": "main",
           "package": "/usr/bin/x", "image_addr": "0x400000"},
          {"instruction_addr": "0x7f0010"}]}}]},
      "breadcrumbs": {"values": [
        {"timestamp": 1767225598, "type": "Log", "level": "info",
         "message": "starting\n"}]}
    })json");
    want["level"] = c.level;
    want["exception"]["values"][0]["mechanism"] = c.mechanism;
    EXPECT_EQ(json::parse(EventPayload(event, Context())), want) << c.level;
  }
}

TEST(EnvelopeTest, MessageEventCarriesTheStackAsCurrentThread) {
  Event event;
  event.level = "fatal";
  event.message = "plain text failure";
  event.stack = {{0x401000, "worker()", "", 0}};
  event.thread_id = 7;
  EventContext context = Context();
  context.release.clear();
  context.environment.clear();
  context.server_name.clear();

  json want = json::parse(R"json({
    "event_id": "7b1e4c2a9d0f4e6b8a3c5d7e9f1a2b3c",
    "timestamp": "2026-01-01T00:00:00.250000Z",
    "platform": "native",
    "level": "fatal",
    "sdk": {"name": "wardenhall.native", "version": "1.0.0"},
    "message": {"formatted": "plain text failure"},
    "threads": {"values": [{"id": 7, "current": true, "crashed": false,
      "stacktrace": {"frames": [
        {"instruction_addr": "0x401000", "function": "worker()"}]}}]},
    "breadcrumbs": {"values": []}
  })json");
  EXPECT_EQ(json::parse(EventPayload(event, context)), want);
}

TEST(EnvelopeTest, DebugImagesCarryTheBuildIdAndTheDebugIdMadeOfIt) {
  const struct {
    const char* build_id;
    const char* debug_id;
  } ids[] = {
      // SHA-1 ids: the first 16 bytes, the first three fields reversed.
      {"000102030405060708090a0b0c0d0e0f10111213",
       "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {"DFA8EC9C1B2D3E4F5061728394A5B6C7D8E9F0A1",
       "9ceca8df-2d1b-4f3e-5061-728394a5b6c7"},
      {"0123abcd", "cdab2301-0000-0000-0000-000000000000"},  // zero-padded
      {"", ""},
      {"012", ""},   // odd
      {"01zz", ""},  // not hex
  };
  for (const auto& id : ids) {
    EXPECT_EQ(DebugIdFromBuildId(id.build_id), id.debug_id) << id.build_id;
  }

  Event event;
  event.level = "fatal";
  event.message = "boom";
  event.images = {{"/usr/sbin/x", "000102030405060708090a0b0c0d0e0f10111213",
                   0x55d0c0000000, 0x1a3000},
                  {"linux-vdso.so.1", "", 0x7ffd1000, 0x2000}};
  json payload = json::parse(EventPayload(event, Context()));
  EXPECT_EQ(payload["debug_meta"], json::parse(R"json({"images": [
    {"type": "elf", "code_file": "/usr/sbin/x",
     "code_id": "000102030405060708090a0b0c0d0e0f10111213",
     "debug_id": "03020100-0504-0706-0809-0a0b0c0d0e0f",
     "image_addr": "0x55d0c0000000", "image_size": 1716224},
    {"type": "elf", "code_file": "linux-vdso.so.1",
     "image_addr": "0x7ffd1000", "image_size": 8192}]})json"));
  event.images.clear();
  EXPECT_FALSE(
      json::parse(EventPayload(event, Context())).contains("debug_meta"));
}

TEST(EnvelopeTest, InvalidUtf8IsReplacedNotFatal) {
  Event event;
  event.level = "error";
  event.exception = ExceptionValue{"wh::Error", "open /srv/\xff.pem"};
  event.breadcrumbs = {{"bad \xc3\n", "info", "Log", 1}};
  json payload = json::parse(EventPayload(event, Context()));
  EXPECT_EQ(payload["exception"]["values"][0]["value"],
            "open /srv/\xef\xbf\xbd.pem");
  EXPECT_EQ(payload["breadcrumbs"]["values"][0]["message"],
            "bad \xef\xbf\xbd\n");
}

TEST(EnvelopeTest, EnvelopeIsThreeLinesWithByteLength) {
  // Two bytes of UTF-8 in the payload: the length counts bytes.
  std::string payload = "{\"message\":{\"formatted\":\"caf\xc3\xa9\"}}";
  std::string envelope =
      BuildEnvelope("7b1e4c2a9d0f4e6b8a3c5d7e9f1a2b3c", payload,
                    WallTime{1767225601, 0}, "https://k@errors.example.com/42");
  EXPECT_EQ(envelope,
            "{\"dsn\":\"https://k@errors.example.com/42\","
            "\"event_id\":\"7b1e4c2a9d0f4e6b8a3c5d7e9f1a2b3c\","
            "\"sdk\":{\"name\":\"wardenhall.native\",\"version\":\"1.0.0\"},"
            "\"sent_at\":\"2026-01-01T00:00:01.000000Z\"}\n"
            "{\"length\":33,\"type\":\"event\"}\n" +
                payload + "\n");
  EXPECT_EQ(payload.size(), 33u);
}

TEST(EnvelopeTest, EventIdsAre32LowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    std::string id = NewEventId();
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos)
        << id;
    EXPECT_EQ(id[12], '4') << id;  // version nibble
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace wh::reporting
