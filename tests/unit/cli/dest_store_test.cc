#include "cli/dest_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/capture_log.h"

namespace wh::cli {
namespace {

using cache_file::StringOutput;
using ::testing::ElementsAre;
using wh::testing::CaptureLog;

DestMap MustLoad(const std::string& text) {
  StringReader reader(text);
  Result<DestMap> dest = DestMap::Load(reader);
  EXPECT_TRUE(dest.has_value()) << dest.error().message();
  return dest.has_value() ? std::move(*dest) : DestMap();
}

std::string Saved(const DestMap& dest) {
  StringOutput out;
  EXPECT_TRUE(dest.Save(out).has_value());
  return out.text;
}

TEST(DestStoreTest, LoadSplitsAtWhiteSpaceLowerCasesAndSorts) {
  CaptureLog log;
  DestMap dest = MustLoad(
      "9.0.0.1 Nine.Example\n"
      "\n"  // 2
      "10.0.0.2\t\v one.example  \r\n"
      "1.1.1.1 a b\n"  // 4
      "lonely\n"       // 5
      "not-an-address \xc3\x89T\xc3\x89.example\n"
      "\xc2\xa0"
      "fe80::1\xe2\x80\x83"
      "x.example\xe3\x80\x80\n"
      "a\xc2\xa0"
      "b\n"  // 8: NBSP splits
      "9.0.0.1 later.example\n"
      "\xff\xfe z\n");  // bytes, not space
  EXPECT_THAT(log.lines,
              ElementsAre("line 2: wrong number of fields, skipped",
                          "line 4: wrong number of fields, skipped",
                          "line 5: wrong number of fields, skipped"));
  EXPECT_EQ(Saved(dest),
            "10.0.0.2 one.example\n"
            "9.0.0.1 later.example\n"
            "a b\n"
            "fe80::1 x.example\n"
            "not-an-address \xc3\xa9t\xc3\xa9.example\n"
            "\xff\xfe z\n");
}

TEST(DestStoreTest, SetDestinationsTakesValidAddressesOnly) {
  CaptureLog log;
  DestMap dest = MustLoad("192.0.2.9 old.example\n");
  dest.SetDestinations({
      {"A.Example", "", "", "", "192.0.2.1"},             // 0
      {"", "k", "c", "", "192.0.2.2"},                    // 1: silent
      {"nip.example", "k", "c", "", ""},                  // 2: silent
      {"zone.example", "", "", "", "fe80::1%eth0"},       // 3
      {"b.example", "", "", "", "2001:DB8::1"},           // 4
      {"c.example", "", "", "", "192.0.2.1"},             // 5: replaces 0
      {"sp ace.example", "", "", "", "192.0.2.3"},        // 6
      {"x.example", "", "", "", "1.2.3.4\nforged line"},  // 7
  });
  EXPECT_THAT(log.lines,
              ElementsAre("record 3: bad ip address fe80::1%eth0",
                          "record 6: domain holds white space, skipped",
                          "record 7: bad ip address <19 bytes, not shown>"));
  EXPECT_EQ(Saved(dest),
            "192.0.2.1 c.example\n192.0.2.9 old.example\n"
            "2001:DB8::1 b.example\n");
}

TEST(DestStoreTest, RemoveDeletesEveryAddressOfTheNamedDomains) {
  DestMap dest = MustLoad(
      "192.0.2.1 a.example\n192.0.2.2 a.example\n192.0.2.3 b.example\n"
      "192.0.2.4 c.example\n");
  dest.Remove({"a.example", "C.EXAMPLE", "absent.example"});
  EXPECT_EQ(Saved(dest), "192.0.2.3 b.example\n192.0.2.4 c.example\n");
}

}  // namespace
}  // namespace wh::cli
