// Real certificates for unit tests, made by the openssl command.
#ifndef WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_
#define WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace wh::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes a self-signed certificate with `subject` ("/O=Org/CN=name") in
// `dir`: its key goes to dir/key.pem (replacing an earlier one), and the
// certificate's PEM text is returned.
inline std::string MakeSelfSignedCert(const std::string& dir,
                                      const std::string& subject) {
  const std::string cert = dir + "/cert.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -keyout " + dir + "/key.pem -out " + cert + " -subj '" +
      subject + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadWholeFile(cert);
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_OPENSSL_CERT_H_
