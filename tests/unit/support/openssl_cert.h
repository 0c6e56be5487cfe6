// Real certificates for unit tests, made by the openssl command.
//
//   TempDir dir;
//   const std::string pem = MakeSelfSignedCert(dir.path(), "/CN=a.example");
//   const std::string key = ReadFileText(dir.Path("key.pem"));
//
// Thread-safety: none; one thread at a time per directory.
#ifndef WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_
#define WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace wh::testing {

// The system tests' name for ReadFileText.
inline std::string ReadWholeFile(const std::string& path) {
  return ReadFileText(path);
}

// Makes a self-signed certificate with `subject` ("/O=Org/CN=name") in
// `dir`: its key goes to dir/key.pem (replacing an earlier one), and the
// certificate's PEM text is returned.
inline std::string MakeSelfSignedCert(const std::string& dir,
                                      const std::string& subject) {
  const std::string cert = dir + "/cert.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -keyout " +
      dir + "/key.pem -out " + cert + " -subj '" + subject + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFileText(cert);
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_
