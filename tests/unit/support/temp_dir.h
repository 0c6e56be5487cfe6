// A fresh directory under $TMPDIR (or /tmp) for tests that touch real files;
// removed with everything in it when the object goes away. With it, two
// helpers that read back what a test made.
//
//   TempDir dir;
//   const std::string conf = dir.Write("etc/app.conf", "enable: off\n");
//   RunSomething(dir.Path("out"));
//   EXPECT_EQ(ReadFileText(dir.Path("out/result")), "done\n");
//   EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("etc", "out"));
//
// Thread-safety: none; one thread at a time.
#ifndef WARDENHALL_TESTS_SUPPORT_TEMP_DIR_H_
#define WARDENHALL_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wh::testing {

class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/wh-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const {
    return path_ + "/" + relative;
  }

  // Creates the file `relative` (and its parent directories) with `text`.
  std::string Write(const std::string& relative, const std::string& text) {
    std::string full = Path(relative);
    std::filesystem::create_directories(
        std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

 private:
  std::string path_;
};

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in directory `dir`, sorted.
inline std::vector<std::string> ListDirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_TEMP_DIR_H_
