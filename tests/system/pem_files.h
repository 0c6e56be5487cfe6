// Real key and certificate files for system tests, made by the openssl
// command, and how their text stands in a cache line.
#ifndef WARDENHALL_TESTS_SYSTEM_PEM_FILES_H_
#define WARDENHALL_TESTS_SYSTEM_PEM_FILES_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wh::testing {

// A fresh RSA key and a self-signed certificate for `common_name`, or with
// the subject `subject` ("/O=Hosting") when that is given.
struct Pem {
  std::string key;
  std::string cert;
};

inline Pem MakePem(const std::string& common_name,
                   const std::string& subject = "") {
  char dir_template[] = "/tmp/wh-pem-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string command = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout {0}/k.pem "
      "-out {0}/c.pem -subj '{1}' 2>/dev/null",
      dir, subject.empty() ? "/CN=" + common_name : subject);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  Pem pem{slurp(dir + "/k.pem"), slurp(dir + "/c.pem")};
  std::filesystem::remove_all(dir);
  return pem;
}

// How a PEM text (ASCII, no quotes) stands in a cache line: every line feed
// becomes backslash and "n".
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_PEM_FILES_H_
