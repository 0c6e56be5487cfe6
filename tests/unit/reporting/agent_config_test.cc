/*
 * Checks how the configuration text becomes a reporting switch plus an optional error. Most tests
 * go through DecodeAgentConfig with ExpectDecodes, which compares both parts, because a bad value
 * can report an error while the switch keeps its default or takes a later value. The
 * ReadConfigTest cases go through ReadConfig and the host file system, and separate a missing file
 * from one that cannot be read.
 */
#include "reporting/agent_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace wh::reporting {
namespace {

using wh::testing::TempDir;

// Holds plain pointers and owns nothing, so the text behind them must live until ExpectDecodes
// returns.
struct Case {
  const char* name;
  const char* text;
  bool enable;
  const char* error;  // "" for none
};

// An absent error is compared as an empty string, so a case with "" fails on any error that has a
// message, and the output shows that message.
void ExpectDecodes(const Case& c) {
  AgentConfigResult got = DecodeAgentConfig(c.text);
  EXPECT_EQ(got.enable, c.enable) << c.name;
  EXPECT_EQ(got.error ? got.error->message() : "", c.error) << c.name;
}

// Reporting is on unless the file says otherwise, but absent and null differ: an empty file keeps
// true, while "---" or an empty ERROR_REPORTING section sets false. A wrong type keeps the current
// value and decoding goes on, so after 1.5 the later "off" still counts and the error is reported
// as well. Text behind the second "---" is not even checked for syntax.
TEST(AgentConfigTest, DecodesTheReportingSwitch) {
  const Case cases[] = {
      {"empty file", "", true, ""},
      {"only comments", "# nothing here\n\n", true, ""},
      {"switched off", "ERROR_REPORTING:\n  enable: false\n", false, ""},
      {"switched on", "ERROR_REPORTING:\n  enable: on\n", true, ""},
      {"integer is not a bool", "ERROR_REPORTING:\n  enable: 1\n", true,
       "yaml: unmarshal errors: line 2: cannot unmarshal !!int into bool"},
      {"quoted text is not a bool", "ERROR_REPORTING:\n  enable: \"no\"\n",
       true,
       "yaml: unmarshal errors: line 2: cannot unmarshal !!str into bool"},
      {"list is not a bool", "ERROR_REPORTING:\n  enable: [no]\n", true,
       "yaml: unmarshal errors: line 2: cannot unmarshal !!seq into bool"},
      {"rest applied after a wrong value",
       "ERROR_REPORTING:\n  enable: 1.5\n  enable: off\n", false,
       "yaml: unmarshal errors: line 2: cannot unmarshal !!float into "
       "bool"},
      {"empty section clears the flag", "ERROR_REPORTING:\n", false, ""},
      {"section is a scalar", "ERROR_REPORTING: yes\n", true,
       "yaml: unmarshal errors: line 1: cannot unmarshal !!bool into "
       "ERROR_REPORTING mapping"},
      {"null document", "---\n", false, ""},
      {"document is a list", "- ERROR_REPORTING\n", true,
       "yaml: unmarshal errors: line 1: cannot unmarshal !!seq into agent "
       "configuration"},
      {"keys match case", "error_reporting:\n  enable: false\n", true, ""},
      {"field key matches case", "ERROR_REPORTING:\n  Enable: false\n", true,
       ""},
      {"other keys ignored",
       "AGENT: [1, 2]\nERROR_REPORTING:\n  url: x\n  enable: no\n", false, ""},
      {"only the first document counts",
       "ERROR_REPORTING:\n  enable: false\n---\n[unclosed\n", false, ""},
      {"syntax error", "ERROR_REPORTING:\n  enable: [false\n", true,
       "yaml: line 3: end of sequence flow not found"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

// The spellings are an exact list, not a comparison that ignores case: "true", "True" and "TRUE"
// pass, "tRUE" is a string. Null forms, the empty value among them, give false without an error.
TEST(AgentConfigTest, ReadsYaml11BooleansAndNulls) {
  struct Value {
    const char* text;
    bool enable;
  } values[] = {
      {"y", true},      {"Y", true},      {"yes", true},    {"Yes", true},
      {"YES", true},    {"true", true},   {"True", true},   {"TRUE", true},
      {"on", true},     {"On", true},     {"ON", true},     {"n", false},
      {"N", false},     {"no", false},    {"No", false},    {"NO", false},
      {"false", false}, {"False", false}, {"FALSE", false}, {"off", false},
      {"Off", false},   {"OFF", false},   {"", false},      {"~", false},
      {"null", false},  {"Null", false},  {"NULL", false},
  };
  for (const Value& v : values) {
    std::string text = std::string("ERROR_REPORTING:\n  enable: ") + v.text;
    // The temporary Case borrows the buffer of `text`, which lives until the end of this pass of
    // the loop.
    ExpectDecodes({v.text, text.c_str(), v.enable, ""});
  }
  // Texts that other YAML versions read as booleans are not booleans here.
  ExpectDecodes({"tRUE", "ERROR_REPORTING:\n  enable: tRUE\n", true,
                 "yaml: unmarshal errors: line 2: cannot unmarshal !!str "
                 "into bool"});
}

// Found by fuzzing: a value that is not a bool, or the character of a
// syntax error, was copied raw into the error, so a scalar spanning lines or
// a control byte split the logged error in two. Now neither the value nor
// the character is repeated at all: the file may hold a secret.
TEST(AgentConfigTest, MultiLineValueDoesNotSplitTheError) {
  const Case cases[] = {
      {"folded plain scalar", "ERROR_REPORTING:\n  enable: a\n\n    b\n", true,
       "yaml: unmarshal errors: line 2: cannot unmarshal !!str into "
       "bool"},
      {"escapes in a quoted scalar", "ERROR_REPORTING: \"x\\r\\ty\"\n", true,
       "yaml: unmarshal errors: line 1: cannot unmarshal !!str "
       "into ERROR_REPORTING mapping"},
      {"document is a block scalar", "|\n  one\n  two\n", true,
       "yaml: unmarshal errors: line 1: cannot unmarshal !!str "
       "into agent configuration"},
      {"control byte in a syntax error", "enable: \"\\\x19\"\n", true,
       "yaml: line 1: unknown escape character"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own TempDir.
class ReadConfigTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ReadConfigTest, MissingFileLeavesReportingOn) {
  AgentConfigResult got = ReadConfig(HostFileSystem(), dir_.Path("absent"));
  EXPECT_TRUE(got.enable);
  // error is dereferenced only if the expectation fails, and then it is set.
  EXPECT_FALSE(got.error) << got.error->message();
}

TEST_F(ReadConfigTest, DecodesFileContents) {
  std::string path = dir_.Path("wardenhall.config");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ReadConfig opens it.
  std::ofstream(path) << "ERROR_REPORTING:\n  enable: off\n";
  AgentConfigResult got = ReadConfig(HostFileSystem(), path);
  EXPECT_FALSE(got.enable);
  EXPECT_FALSE(got.error) << got.error->message();
}

TEST_F(ReadConfigTest, UnreadableFileKeepsDefaultAndReportsError) {
  const std::string file = dir_.Path("file");
  // The content says off, so a result of true below shows that the default was kept and nothing
  // was taken from this file.
  std::ofstream(file) << "ERROR_REPORTING:\n  enable: off\n";
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      // A directory is not a configuration file.
      {"directory", dir_.path(),
       "open " + dir_.path() + ": not a regular file"},
      // Only a missing file is a missing configuration.
      {"path through a file", file + "/wardenhall.config",
       "open " + file + "/wardenhall.config: Not a directory"},
  };
  for (const Case& c : cases) {
    AgentConfigResult got = ReadConfig(HostFileSystem(), c.path);
    EXPECT_TRUE(got.enable) << c.name;
    // Stops the test if no error came back, since the next line dereferences it.
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_EQ(got.error->message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace wh::reporting
