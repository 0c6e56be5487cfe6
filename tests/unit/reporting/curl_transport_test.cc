// The libcurl transport over a fake libcurl table: how it limits a transfer
// to http and https on a libcurl that knows the protocol list option, on
// one that knows only the bit mask (before 7.85), and on one that takes
// neither; and what it does when libcurl cannot be loaded.
#include "reporting/curl_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/capture_log.h"

namespace wh::reporting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the fake libcurl was asked. Plain functions cannot carry state, so
// it lives here; every test and case starts with a fresh one.
struct FakeCurl {
  std::map<CURLoption, CURLcode> refused;  // setopt's answer to these
  std::vector<CURLoption> options;         // every option set, in order
  std::optional<std::string> protocols_list;
  std::optional<long> protocols_mask;
  int performed = 0;
  int cleaned_up = 0;
};
FakeCurl fake;

int easy_handle;  // the address stands for the handle

// The fakes have libcurl's signatures, whose last fixed parameter before
// the variable ones is an enum; clang warns that va_start after an enum is
// undefined should the enum be promoted, which these, passed as int like
// libcurl's own reading of them, are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

CURLcode FakeGlobalInit(long) { return CURLE_OK; }
CURL* FakeEasyInit() { return &easy_handle; }
void FakeEasyCleanup(CURL*) { ++fake.cleaned_up; }
CURLcode FakeEasySetopt(CURL*, CURLoption option, ...) {
  if (auto it = fake.refused.find(option); it != fake.refused.end()) {
    return it->second;
  }
  fake.options.push_back(option);
  va_list args;
  va_start(args, option);
  if (option == CURLOPT_PROTOCOLS_STR) {
    fake.protocols_list = va_arg(args, const char*);
  } else if (option == CURLOPT_PROTOCOLS) {
    fake.protocols_mask = va_arg(args, long);
  }
  va_end(args);
  return CURLE_OK;
}
CURLcode FakeEasyPerform(CURL*) {
  ++fake.performed;
  return CURLE_OK;
}
CURLcode FakeEasyGetinfo(CURL*, CURLINFO info, ...) {
  if (info != CURLINFO_RESPONSE_CODE) return CURLE_UNKNOWN_OPTION;
  va_list args;
  va_start(args, info);
  *va_arg(args, long*) = 200;
  va_end(args);
  return CURLE_OK;
}
#pragma GCC diagnostic pop

const char* FakeEasyStrerror(CURLcode) { return "fake error"; }
curl_slist* FakeSlistAppend(curl_slist* list, const char* text) {
  auto* node = new curl_slist{strdup(text), nullptr};
  if (list == nullptr) return node;
  curl_slist* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return list;
}
void FakeSlistFreeAll(curl_slist* list) {
  while (list != nullptr) {
    curl_slist* next = list->next;
    free(list->data);
    delete list;
    list = next;
  }
}

const CurlApi kFakeApi = {
    FakeGlobalInit,   FakeEasyInit,    FakeEasyCleanup,
    FakeEasySetopt,   FakeEasyPerform, FakeEasyGetinfo,
    FakeEasyStrerror, FakeSlistAppend, FakeSlistFreeAll,
};

HttpRequest Request() {
  HttpRequest request;
  request.url = "http://127.0.0.1:9/api/42/envelope/";
  request.headers = {{"Content-Type", "application/x-sentry-envelope"}};
  request.user_agent = "test/1";
  request.body = "{}\n";
  return request;
}

class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeCurl(); }
};

TEST_F(CurlTransportTest, LimitsProtocolsWithWhatLibcurlKnowsOrSendsNothing) {
  const long kMask = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  const std::string kOff =
      "error reports are off: libcurl.so.4 refuses to limit its protocols "
      "to http and https";
  struct Case {
    const char* name;
    std::map<CURLoption, CURLcode> refused;
    std::optional<std::string> want_list;
    std::optional<long> want_mask;
    bool want_sent;
    std::vector<std::string> want_log;  // after two sends
  };
  const Case cases[] = {
      {"libcurl 7.85 or later", {}, "http,https", std::nullopt, true, {}},
      {"libcurl before 7.85",
       {{CURLOPT_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION}},
       std::nullopt,
       kMask,
       true,
       {}},
      {"the list refused for a protocol it lacks, the mask taken",
       {{CURLOPT_PROTOCOLS_STR, CURLE_UNSUPPORTED_PROTOCOL}},
       std::nullopt,
       kMask,
       true,
       {}},
      {"neither option",
       {{CURLOPT_PROTOCOLS_STR, CURLE_UNKNOWN_OPTION},
        {CURLOPT_PROTOCOLS, CURLE_UNKNOWN_OPTION}},
       std::nullopt,
       std::nullopt,
       false,
       {kOff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeCurl();
    fake.refused = c.refused;
    testing::CaptureLog log;
    auto transport = NewCurlTransport([] { return &kFakeApi; });
    for (int send = 0; send < 2; ++send) {
      Result<HttpResponse> r = transport->Post(Request());
      if (c.want_sent) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->status, 200);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(),
                  "report send: libcurl.so.4 refuses to limit its protocols "
                  "to http and https");
      }
    }
    EXPECT_EQ(fake.protocols_list, c.want_list);
    EXPECT_EQ(fake.protocols_mask, c.want_mask);
    EXPECT_EQ(fake.performed, c.want_sent ? 2 : 0);
    EXPECT_EQ(fake.cleaned_up, 2);
    EXPECT_EQ(log.lines, c.want_log);
    if (c.want_sent) {
      // The limit comes before the address and anything else.
      ASSERT_FALSE(fake.options.empty());
      EXPECT_EQ(fake.options.front(),
                c.want_list ? CURLOPT_PROTOCOLS_STR : CURLOPT_PROTOCOLS);
    } else {
      EXPECT_THAT(fake.options, IsEmpty());
    }
  }
}

TEST_F(CurlTransportTest, WithoutLibcurlEverySendFailsAndOneLineSaysWhy) {
  testing::CaptureLog log;
  int loads = 0;
  auto transport = NewCurlTransport([&]() -> Result<const CurlApi*> {
    ++loads;
    return Error::NotFound(
        "can't load libcurl.so.4: libcurl.so.4: cannot open shared object "
        "file: No such file or directory");
  });
  for (int send = 0; send < 3; ++send) {
    Result<HttpResponse> r = transport->Post(Request());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().IsNotFound());
    EXPECT_EQ(r.error().message(),
              "report send: can't load libcurl.so.4: libcurl.so.4: cannot "
              "open shared object file: No such file or directory");
  }
  EXPECT_EQ(loads, 3);
  EXPECT_THAT(log.lines,
              ElementsAre("error reports are off: can't load libcurl.so.4: "
                          "libcurl.so.4: cannot open shared object file: No "
                          "such file or directory"));
}

}  // namespace
}  // namespace wh::reporting
