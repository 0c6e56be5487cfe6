#include "reporting/dsn.h"

#include <gtest/gtest.h>

#include <string>

#include "reporting/report_client.h"

namespace wh::reporting {
namespace {

TEST(DsnTest, ParsesAndDerivesEndpointAndAuth) {
  struct Case {
    const char* text;
    Dsn dsn;
    const char* envelope_url;
    const char* public_text;
  } cases[] = {
      {"https://0123456789abcdef0123456789abcdef@errors.example.com/42",
       {"https", "0123456789abcdef0123456789abcdef", "", "errors.example.com",
        "", "", "42"},
       "https://errors.example.com/api/42/envelope/",
       "https://0123456789abcdef0123456789abcdef@errors.example.com/42"},
      {"http://public:secret@domain:8888/foo/bar/42",
       {"http", "public", "secret", "domain", "8888", "/foo/bar", "42"},
       "http://domain:8888/foo/bar/api/42/envelope/",
       "http://public@domain:8888/foo/bar/42"},
      {"https://key@[::1]:9000/7",
       {"https", "key", "", "[::1]", "9000", "", "7"},
       "https://[::1]:9000/api/7/envelope/",
       "https://key@[::1]:9000/7"},
  };
  for (const Case& c : cases) {
    Result<Dsn> dsn = ParseDsn(c.text);
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error().message();
    EXPECT_EQ(*dsn, c.dsn) << c.text;
    EXPECT_EQ(dsn->EnvelopeUrl(), c.envelope_url) << c.text;
    EXPECT_EQ(dsn->PublicText(), c.public_text) << c.text;
  }
}

TEST(DsnTest, AuthHeaderNeverCarriesTheSecret) {
  Result<Dsn> dsn = ParseDsn("http://public:secret@domain:8888/42");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->AuthHeader("wardenhall.native/1.0.0"),
            "Sentry sentry_version=7, sentry_client=wardenhall.native/1.0.0, "
            "sentry_key=public");
}

TEST(DsnTest, RejectsMalformedDsnsWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid DSN: missing scheme"},
      {"errors.example.com/42", "invalid DSN: missing scheme"},
      {"ftp://key@host/42", "invalid DSN: unsupported scheme \"ftp\""},
      {"HTTPS://key@host/42", "invalid DSN: unsupported scheme \"HTTPS\""},
      {"https://host/42", "invalid DSN: missing public key"},
      {"https://@host/42", "invalid DSN: missing public key"},
      {"https://ke-y@host/42", "invalid DSN: bad public key"},
      {"https://key:@host/42", "invalid DSN: bad secret key"},
      {"https://key@/42", "invalid DSN: missing host"},
      {"https://key@:80/42", "invalid DSN: missing host"},
      {"https://key@ho st/42", "invalid DSN: bad host \"ho st\""},
      {"https://key@[::1/42", "invalid DSN: bad host \"[::1\""},
      {"https://key@[::1]x/42", "invalid DSN: bad host \"[::1]x\""},
      {"https://key@host:abc/42", "invalid DSN: bad port \"abc\""},
      {"https://key@host:/42", "invalid DSN: bad port \"\""},
      {"https://key@host:0/42", "invalid DSN: bad port \"0\""},
      {"https://key@host:65536/42", "invalid DSN: bad port \"65536\""},
      {"https://key@host:-1/42", "invalid DSN: bad port \"-1\""},
      {"https://key@host", "invalid DSN: missing project id"},
      {"https://key@host/", "invalid DSN: missing project id"},
      {"https://key@host/42/", "invalid DSN: missing project id"},
      {"https://key@host/project",
       "invalid DSN: project id \"project\" is not a number"},
      {"https://key@host/42?x=1", "invalid DSN: query or fragment not allowed"},
      {"https://key@host/42#f", "invalid DSN: query or fragment not allowed"},
  };
  for (const Case& c : cases) {
    Result<Dsn> dsn = ParseDsn(c.text);
    ASSERT_FALSE(dsn) << c.text;
    EXPECT_EQ(dsn.error().message(), c.error) << c.text;
    EXPECT_EQ(dsn.error().kind(), ErrorKind::kInvalid) << c.text;
  }
}

// Found by fuzzing: the parts an error repeats were copied raw, so a DSN
// from the environment holding a line feed split the error (and the log
// line saying the DSN is bad) in two.
TEST(DsnTest, ControlCharactersInTheDsnDoNotSplitTheError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"\n://key@host/42", "invalid DSN: unsupported scheme \"\\n\""},
      {"https://key@ho\rst/42", "invalid DSN: bad host \"ho\\rst\""},
      {"https://key@[::1]\n/42", "invalid DSN: bad host \"[::1]\\n\""},
      {"https://key@host:8\n/42", "invalid DSN: bad port \"8\\n\""},
      {"https://key@host/4\x01\"2",
       "invalid DSN: project id \"4\\x01\\\"2\" is not a number"},
  };
  for (const Case& c : cases) {
    Result<Dsn> dsn = ParseDsn(c.text);
    ASSERT_FALSE(dsn) << c.text;
    EXPECT_EQ(dsn.error().message(), c.error) << c.text;
  }
}

TEST(ClientOptionsTest, EmptyOptionsComeFromTheEnvironment) {
  struct Case {
    const char* name;
    ClientOptions given;
    const char* dsn_env;  // nullptr: unset
    const char* release_env;
    const char* environment_env;
    ClientOptions want;
  } cases[] = {
      {"all from variables",
       {},
       "https://k@h/1",
       "2.0.0",
       "staging",
       {"https://k@h/1", false, "2.0.0", "staging"}},
      {"options win",
       {"https://a@b/2", true, "1.0.0", "prod"},
       "https://k@h/1",
       "2.0.0",
       "staging",
       {"https://a@b/2", true, "1.0.0", "prod"}},
      {"unset and empty variables leave options empty",
       {},
       nullptr,
       "",
       nullptr,
       {}},
  };
  for (const Case& c : cases) {
    auto getenv = [&](const char* name) -> const char* {
      std::string n(name);
      if (n == "SENTRY_DSN") return c.dsn_env;
      if (n == "SENTRY_RELEASE") return c.release_env;
      if (n == "SENTRY_ENVIRONMENT") return c.environment_env;
      return nullptr;
    };
    ClientOptions got = WithEnvironmentDefaults(c.given, getenv);
    EXPECT_EQ(got.dsn, c.want.dsn) << c.name;
    EXPECT_EQ(got.attach_stacktrace, c.want.attach_stacktrace) << c.name;
    EXPECT_EQ(got.release, c.want.release) << c.name;
    EXPECT_EQ(got.environment, c.want.environment) << c.name;
  }
}

// Restores SENTRY_DSN when the test ends.
class SentryDsnVariable {
 public:
  SentryDsnVariable() {
    const char* old = std::getenv("SENTRY_DSN");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
  }
  ~SentryDsnVariable() {
    if (had_) {
      setenv("SENTRY_DSN", saved_.c_str(), 1);
    } else {
      unsetenv("SENTRY_DSN");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST(NewReportClientTest, EmptyDsnSendsNothingAndBadDsnFails) {
  SentryDsnVariable restore;
  unsetenv("SENTRY_DSN");
  auto noop = NewReportClient(ClientOptions{});
  ASSERT_TRUE(noop);
  EXPECT_NE(dynamic_cast<NoopReportClient*>(noop->get()), nullptr);

  setenv("SENTRY_DSN", "https://key@host:99999/42", 1);
  auto from_env = NewReportClient(ClientOptions{});
  ASSERT_FALSE(from_env);
  EXPECT_EQ(from_env.error().message(), "invalid DSN: bad port \"99999\"");

  ClientOptions options;
  options.dsn = "https://key@host";
  auto no_project = NewReportClient(options);
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().message(), "invalid DSN: missing project id");
}

}  // namespace
}  // namespace wh::reporting
