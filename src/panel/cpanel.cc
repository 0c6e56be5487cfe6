#include "panel/cpanel.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/limits.h"
#include "common/read_ahead.h"
#include "common/shown.h"
#include "common/utf8.h"
#include "hostfacts/builtin_pattern.h"
#include "hostfacts/mtime.h"
#include "logging/log.h"
#include "panel/common_name.h"
#include "panel/cpanel_userdata.h"
#include "panel/panel_files.h"

namespace wh {
namespace {

// The version command prints something like "110.0 (build 12)": the first
// run of digits and dots is the version, and 110 its major number.
constexpr char kVersionPattern[] = R"((?m)(?P<version>[0-9.]+))";

const RE2& VersionRe() {
  static const RE2* re = CompileBuiltinPattern(kVersionPattern);
  return *re;
}

// Joins `dir` (absolute) and `name` and cleans the result lexically: empty
// and "." elements go, ".." removes the element before it (never above "/"),
// so a domain written with a trailing slash or a "./" still names one file.
std::string JoinClean(std::string_view dir, std::string_view name,
                      std::string_view file) {
  std::vector<std::string_view> parts;
  parts.reserve(16);
  for (std::string_view piece : {dir, name, file}) {
    while (!piece.empty()) {
      size_t slash = piece.find('/');
      std::string_view element = piece.substr(0, slash);
      piece = slash == piece.npos ? "" : piece.substr(slash + 1);
      if (element.empty() || element == ".") continue;
      if (element == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(element);
    }
  }
  std::string path;
  path.reserve(dir.size() + name.size() + file.size() + 2);
  for (std::string_view element : parts) {
    path += '/';
    path += element;
  }
  return path.empty() ? "/" : path;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

void CompileCPanelPatterns() { (void)VersionRe(); }

std::string FindCPanelVersion(std::string_view output) {
  std::string version;
  if (!RE2::PartialMatch(output, VersionRe(), &version)) return "";
  return version;
}

Result<int64_t> DetectMajorVersion(std::string_view version) {
  // The leading decimal digits, in the Unicode sense.
  std::string_view rest = version;
  while (!rest.empty()) {
    char32_t rune;
    size_t width = DecodeUtf8Rune(rest, &rune);
    if (width == 0 || !u_isdigit(static_cast<UChar32>(rune))) break;
    rest.remove_prefix(width);
  }
  std::string_view digits = version.substr(0, version.size() - rest.size());
  int64_t major = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), major);
  // A digit outside ASCII stops from_chars early and counts as a failure.
  if (digits.empty() || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return Error::Invalid(fmt::format("unable to parse version: {}", version));
  }
  return major;
}

CPanel::CPanel(FileSystem& fs, CommandRunner& runner,
               reporting::Reporter& reporter, size_t read_ahead_threads)
    : fs_(fs), read_ahead_threads_(read_ahead_threads) {
  Result<std::string> output = RunOutput(runner, {kCPanelCommand, "-V"});
  if (!output) return;  // no cPanel here
  Result<int64_t> major = DetectMajorVersion(FindCPanelVersion(*output));
  if (!major) {
    // Captured before the line is logged, so the report does not carry its
    // own message as a breadcrumb.
    reporter.CaptureError(major.error());
    log::Error(major.error());
    return;
  }
  version_ = *major;
  installed_ = true;
}

std::chrono::nanoseconds CPanel::GetInterval() const {
  return std::chrono::seconds(30);
}

std::string CPanel::Name() const { return "cPanel"; }

std::string CPanel::SslCachePath() const {
  return IsOld() ? kCPanelOldSslIndex : kCPanelSslIndex;
}

Result<WallTime> CPanel::LastModified() const {
  return MaxModifiedWithPanelCert(fs_, {SslCachePath()}, *this);
}

Result<CertPath> CPanel::GetPanelCertPath() const {
  Result<std::vector<std::string>> names = fs_.ReadDir(kCPanelCertDir);
  if (!names) return names.error();
  std::string newest;
  WallTime newest_time = WallTime::Zero();
  for (const std::string& name : *names) {
    if (!EndsWith(name, "pem")) continue;
    const std::string path = std::string(kCPanelCertDir) + "/" + name;
    // One status call, links followed, both tests whether the file exists
    // (a dangling link does not) and gives its time; whatever makes it
    // fail skips the entry.
    Result<WallTime> mtime = GetMTime(fs_, path);
    if (!mtime) continue;
    if (*mtime > newest_time) {  // on equal times the earlier name stays
      newest = path;
      newest_time = *mtime;
    }
  }
  if (newest.empty()) {
    return Error::NotFound("no panel's certificates were found");
  }
  return CertPath{PanelCommonName(fs_, newest, "cpanel-"), {newest}};
}

Result<std::vector<CertPath>> CPanel::GetUserCertsPath() const {
  Result<std::vector<std::string>> files = fs_.Glob(kCPanelUserdataPattern);
  if (!files) {
    return Error(files.error().kind(),
                 fmt::format("user certs not found, {}", files.error()));
  }
  std::vector<CertPath> certs;
  certs.reserve(files->size());
  // The records' texts in turn: read ahead on threads of their own, or
  // each when it is taken, into the same memory.
  ReadAhead<Result<std::string_view>> texts(
      PathPointers(*files), read_ahead_threads_,
      [this](const std::string& path, std::string* buffer) {
        return fs_.ReadFileInto(path, kMaxDataFileBytes, buffer);
      });
  LogReadAheadStart(texts.start_error());
  for (const std::string& file : *files) {
    Result<std::string_view> text = texts.Next();
    if (!text) {
      log::Errorf("failed to read file {}: {}", ShownPath(file), text.error());
      continue;
    }
    Result<SslUserdata> record = DecodeSslUserdata(*text);
    if (!record) {
      log::Errorf("failed to unmarshal file {}: {}", ShownPath(file),
                  record.error());
      continue;
    }
    if (record->ssl != 1 || record->servername.empty()) continue;
    CertPath entry;
    if (!IsOld()) {
      entry.paths.push_back(
          JoinClean(kCPanelApacheTlsDir, record->servername, "combined"));
    } else {
      if (record->key_file.empty() || record->certificate_file.empty()) {
        continue;
      }
      entry.paths = {record->key_file, record->certificate_file};
      if (!record->ca_certificate_file.empty()) {
        entry.paths.push_back(record->ca_certificate_file);
      }
    }
    entry.domain = std::move(record->servername);
    certs.push_back(std::move(entry));
  }
  return certs;
}

}  // namespace wh
