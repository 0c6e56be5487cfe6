#include "hostfacts/cert_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hostfacts/lower_case.h"
#include "support/memory_file_system.h"
#include "support/openssl_cert.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

// Certificates made by the openssl command, once for the suite.
class CertNameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testing::TempDir dir;
    two_names_ = testing::MakeSelfSignedCert(
        dir.path(), "/O=Example/CN=first.example/CN=last.example");
    no_name_ = testing::MakeSelfSignedCert(dir.path(), "/O=Nameless Org");
    key_ = testing::ReadFileText(dir.Path("key.pem"));
  }

  static inline std::string two_names_;
  static inline std::string no_name_;
  static inline std::string key_;
};

TEST_F(CertNameTest, ReadsLastCommonNameOfFirstCertificate) {
  struct Case {
    const char* name;
    std::string pem;
    std::string want;
  } cases[] = {
      {"certificate", two_names_, "last.example"},
      {"key before certificate", key_ + two_names_, "last.example"},
      {"text around blocks", "hello\n" + two_names_ + "bye\n", "last.example"},
      {"first certificate wins", two_names_ + no_name_, "last.example"},
      {"subject without common name", no_name_, ""},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         for (char c : two_names_) {
           if (c == '\n') crlf += '\r';
           crlf += c;
         }
         return crlf;
       }(),
       "last.example"},
  };
  for (const Case& c : cases) {
    Result<std::string> name = CertCommonName(c.pem);
    ASSERT_TRUE(name.has_value()) << c.name << ": " << name.error().message();
    EXPECT_EQ(*name, c.want) << c.name;
  }
}

TEST_F(CertNameTest, ReportsMissingOrBrokenCertificates) {
  std::string broken =
      "-----BEGIN CERTIFICATE-----\nAAAA\n"
      "-----END CERTIFICATE-----\n";
  std::string longer_type = two_names_;
  longer_type.replace(longer_type.find("CERTIFICATE"), 11, "X CERTIFICATE");
  longer_type.replace(longer_type.find("END CERTIFICATE"), 15,
                      "END X CERTIFICATE");
  struct Case {
    const char* name;
    std::string pem;
    std::string want_error;
  } cases[] = {
      {"only a key", key_, "error: No PEM data found"},
      {"empty", "", "error: No PEM data found"},
      {"plain text", "not a certificate\n", "error: No PEM data found"},
      {"type that merely contains the word", longer_type,
       "error: No PEM data found"},
      {"end line of another type",
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END KEY-----\n",
       "error: No PEM data found"},
      {"bad base64",
       "-----BEGIN CERTIFICATE-----\nA*AA\n"
       "-----END CERTIFICATE-----\n",
       "error: No PEM data found"},
  };
  for (const Case& c : cases) {
    Result<std::string> name = CertCommonName(c.pem);
    ASSERT_FALSE(name.has_value()) << c.name;
    EXPECT_EQ(name.error().message(), c.want_error) << c.name;
  }

  // A certificate block that does not parse stops the search, later blocks
  // are not tried.
  Result<std::string> name = CertCommonName(broken + two_names_);
  ASSERT_FALSE(name.has_value());
  EXPECT_NE(name.error().message().find("x509: "), std::string::npos)
      << name.error().message();
}

TEST_F(CertNameTest, GetCertCommonNameReadsThroughFileSystem) {
  testing::MemoryFileSystem fs;
  fs.files["/cert.pem"] = two_names_;
  EXPECT_EQ(GetCertCommonName(fs, "/cert.pem").value(), "last.example");

  Result<std::string> missing = GetCertCommonName(fs, "/missing.pem");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open /missing.pem: No such file or directory");
}

TEST(LowerCaseTest, MapsEveryRuneAndKeepsInvalidBytes) {
  EXPECT_EQ(ToLower("Ubuntu"), "ubuntu");
  EXPECT_EQ(ToLower("CENTOS 7"), "centos 7");
  EXPECT_EQ(ToLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(ToLower("A\xFF"
                    "B"),
            "a\xFF"
            "b");
}

}  // namespace
}  // namespace wh
