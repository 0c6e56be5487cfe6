#include "reporting/crash_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "reporting/crash_record_parser.h"
#include "reporting/crash_record_writer.h"

namespace wh::reporting {
namespace {

CrashModule Module(uintptr_t bias, uintptr_t size, const char* build_id,
                   const char* path) {
  CrashModule m;
  m.bias = bias;
  m.size = size;
  std::strcpy(m.build_id, build_id);
  std::strcpy(m.path, path);
  return m;
}

std::string Format(const CrashContext& context, const CrashFacts& facts,
                   size_t capacity = kMaxCrashRecordBytes) {
  std::vector<char> out(capacity);
  size_t n = FormatCrashRecord(context, facts, out.data(), out.size());
  return std::string(out.data(), n);
}

class CrashRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(context_.release, "1.4.0");
    context_.modules[0] =
        Module(0x5500000000, 0x20000, "dfa8ec", "/usr/sbin/svc");
    context_.modules[1] = Module(0x7f0000000000, 0x1000, "", "/lib/libc.so.6");
    context_.module_count = 2;
    facts_.summary = {SIGSEGV, 1, 0x10, 4242, 4245, 1767225600};
    facts_.frames = frames_;
    facts_.frame_count = 3;
  }

  CrashContext context_;
  CrashFacts facts_;
  // In the executable, in the library, in neither.
  uintptr_t frames_[3] = {0x5500001234, 0x7f0000000fff, 0x1234};
};

constexpr char kRecord[] =
    "wardenhall crash record 1\n"
    "signal 11\n"
    "code 1\n"
    "address 0x10\n"
    "pid 4242\n"
    "thread 4245\n"
    "time 1767225600\n"
    "release 1.4.0\n"
    "module 0 0x5500000000 0x20000 dfa8ec /usr/sbin/svc\n"
    "module 1 0x7f0000000000 0x1000 - /lib/libc.so.6\n"
    "frame 0x5500001234 0\n"
    "frame 0x7f0000000fff 1\n"
    "frame 0x1234 -\n"
    "end\n";

TEST_F(CrashRecordTest, WritesTheDocumentedFormatAndReadsItBack) {
  EXPECT_EQ(Format(context_, facts_), kRecord);

  Result<CrashRecord> record = ParseCrashRecord(kRecord);
  ASSERT_TRUE(record) << record.error().message();
  CrashRecord expected;
  expected.summary = {SIGSEGV, 1, 0x10, 4242, 4245, 1767225600};
  expected.release = "1.4.0";
  expected.modules = {{0x5500000000, 0x20000, "dfa8ec", "/usr/sbin/svc"},
                      {0x7f0000000000, 0x1000, "", "/lib/libc.so.6"}};
  expected.frames = {
      {0x5500001234, 0}, {0x7f0000000fff, 1}, {0x1234, std::nullopt}};
  EXPECT_EQ(*record, expected);
}

TEST_F(CrashRecordTest, EveryCutOfARecordIsRefused) {
  const std::string whole = kRecord;
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(ParseCrashRecord(whole.substr(0, size))) << "cut at " << size;
    // A buffer too small for the record gives one that is refused too.
    EXPECT_FALSE(ParseCrashRecord(Format(context_, facts_, size)))
        << "capacity " << size;
  }
}

TEST_F(CrashRecordTest, ControlBytesCannotStartALineOfTheirOwn) {
  std::strcpy(context_.release, "1.0\nend");
  std::strcpy(context_.modules[1].path, "/lib/x\nframe 0x1 -");
  Result<CrashRecord> record = ParseCrashRecord(Format(context_, facts_));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->release, "1.0?end");
  EXPECT_EQ(record->modules[1].path, "/lib/x?frame 0x1 -");
}

TEST_F(CrashRecordTest, KeepsTheInnermostFramesOnly) {
  std::vector<uintptr_t> many(kMaxCrashFrames + 10, 0x5500000001);
  many[0] = 0x5500000000;
  facts_.frames = many.data();
  facts_.frame_count = many.size();
  Result<CrashRecord> record = ParseCrashRecord(Format(context_, facts_));
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_EQ(record->frames.size(), kMaxCrashFrames);
  EXPECT_EQ(record->frames[0].address, 0x5500000000u);
}

TEST(CrashRecordParseTest, RefusesMalformedRecordsNamingTheLine) {
  // Each case replaces one line of kRecord.
  struct Case {
    const char* line;
    const char* with;
    const char* error;
  } cases[] = {
      {"wardenhall crash record 1", "wardenhall crash record 2",
       "line 1: want \"wardenhall crash record 1\""},
      {"signal 11", "signal eleven", "line 2: want \"signal <number>\""},
      {"signal 11", "signal 0", "line 3: signal or code out of range"},
      {"code 1", "code 99999999999", "line 3: signal or code out of range"},
      {"address 0x10", "address 16", "line 4: want \"address 0x<hex>\""},
      {"address 0x10", "address 0x", "line 4: want \"address 0x<hex>\""},
      {"pid 4242", "pid 4242 ", "line 5: want \"pid <number>\""},
      {"thread 4245", "", "line 6: want \"thread <number>\""},
      {"release 1.4.0", "version 1.4.0", "line 8: want \"release <text>\""},
      {"module 1 0x7f0000000000 0x1000 - /lib/libc.so.6",
       "module 2 0x7f0000000000 0x1000 - /lib/libc.so.6",
       "line 10: want \"module 1 0x<bias> 0x<size> <build id or -> <path>\""},
      {"module 1 0x7f0000000000 0x1000 - /lib/libc.so.6", "",
       "line 10: want \"end\""},
      {"module 1 0x7f0000000000 0x1000 - /lib/libc.so.6",
       "module 1 0x7f0000000000 0x1000 XYZ /lib/libc.so.6",
       "line 10: want \"module 1 0x<bias> 0x<size> <build id or -> <path>\""},
      {"module 1 0x7f0000000000 0x1000 - /lib/libc.so.6",
       "module 1 0x7f0000000000 0x1000 -",
       "line 10: want \"module 1 0x<bias> 0x<size> <build id or -> <path>\""},
      {"frame 0x1234 -", "frame 0x1234 7",
       "line 13: frame names module 7 of 2"},
      {"frame 0x1234 -", "frame 0x1234",
       "line 13: want \"frame 0x<address> "
       "<module or ->\""},
      {"frame 0x1234 -", "frame -1 -",
       "line 13: want \"frame 0x<address> "
       "<module or ->\""},
      {"end", "end\nmore", "line 14: text after the end line"},
      {"end\n", "end", "cut short before line 14: want \"end\""},
  };
  for (const Case& c : cases) {
    std::string text = kRecord;
    size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, std::strlen(c.line), c.with);
    Result<CrashRecord> record = ParseCrashRecord(text);
    ASSERT_FALSE(record) << c.with;
    EXPECT_EQ(record.error().message(), c.error) << c.with;
  }
}

TEST(CrashRecordNameTest, NamesThePidAndTime) {
  char name[32];
  ASSERT_EQ(FormatCrashRecordName(4242, 1767225600, name, sizeof(name)), 21u);
  EXPECT_STREQ(name, "4242-1767225600.crash");
  EXPECT_EQ(FormatCrashRecordName(4242, 1767225600, name, 21), 0u);
}

}  // namespace
}  // namespace wh::reporting
