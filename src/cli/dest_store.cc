/*
 * Keeps a sorted map from address text to domain and moves it between memory and a line-based
 * file. Load splits each line into fields and stores the pairs, Remove and SetDestinations edit
 * the map, and Save writes it out in map order. White space separates the fields, so the same test
 * that splits lines on reading also rejects domains that would not survive a round trip.
 */
#include "cli/dest_store.h"

#include <unicode/uchar.h>

#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cli/ip_address.h"
#include "cli/store_file.h"
#include "common/limits.h"
#include "common/shown.h"
#include "common/utf8.h"
#include "hostfacts/lower_case.h"
#include "logging/log.h"

namespace wh::cli {
namespace {

// The length of the white-space character at the start of `s`, or 0 when
// it starts with anything else (a byte that is not UTF-8 included).
size_t SpaceWidth(std::string_view s) {
  // Needs a non-empty view, since front() is undefined on an empty one; the callers pass i below
  // the size.
  unsigned char c = static_cast<unsigned char>(s.front());
  if (c < 0x80) {
    // The range from '\t' to '\r' covers the bytes 9 to 13: tab, line feed, vertical tab, form
    // feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  }
  char32_t rune = 0;
  size_t width = DecodeUtf8Rune(s, &rune);
  return width > 0 && u_isUWhiteSpace(static_cast<UChar32>(rune)) ? width : 0;
}

// Splits `line` at runs of white space into *fields (cleared first);
// leading and trailing white space give no field.
void SplitFields(std::string_view line, std::vector<std::string_view>* out) {
  // The fields are views into line and hold only as long as its bytes do. For " a  b" they are "a"
  // and "b": start marks where the open field began, and npos means that none is open.
  std::vector<std::string_view>& fields = *out;
  fields.clear();
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < line.size()) {
    size_t space = SpaceWidth(line.substr(i));
    if (space > 0) {
      if (start != std::string_view::npos) {
        fields.push_back(line.substr(start, i - start));
        start = std::string_view::npos;
      }
      i += space;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    // Stepping by single bytes is enough, because a continuation byte inside a longer character
    // never starts a white-space character.
    ++i;
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
}

bool HoldsSpace(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (SpaceWidth(text.substr(i)) > 0) return true;
  }
  return false;
}

}  // namespace

Result<DestMap> DestMap::Load(Reader& source, Entries keep) {
  DestMap dest;
  // Declared outside the callback so that its storage is reused from line to line.
  std::vector<std::string_view> fields;
  Status read = ForEachLine(source, [&](int number, std::string_view line) {
    SplitFields(line, &fields);
    if (fields.size() != 2) {
      WarnWrongFieldCount(number);
      return;
    }
    // Comes after the field count test, so a check-only load gives the same warnings.
    if (keep == kCheckOnly) return;
    // The file is written sorted, so a new address usually goes last.
    auto& entries = dest.entries_;
    // Strictly greater than the last key means the address is new and belongs at the end, where
    // the hint makes insertion cheap. An equal or smaller one takes the other branch, where
    // assignment lets a later line replace an earlier one; emplace_hint would keep the old value.
    if (entries.empty() || entries.rbegin()->first < fields[0]) {
      entries.emplace_hint(entries.end(), fields[0], ToLower(fields[1]));
    } else {
      entries[std::string(fields[0])] = ToLower(fields[1]);
    }
  });
  if (!read) return read.error();
  return dest;
}

void DestMap::Remove(const std::vector<std::string>& domains) {
  // The set holds views of the caller's strings, which outlive it here.
  std::unordered_set<std::string_view> gone(domains.begin(), domains.end());
  // Matches on the domain, not the key, so every address that defaults to a removed domain goes.
  std::erase_if(entries_, [&gone](const auto& entry) {
    return gone.count(entry.second) != 0;
  });
}

void DestMap::SetDestinations(const std::vector<CertData>& records) {
  // The index is 0-based and counts skipped records too, so a warning's number is the position in
  // the input.
  for (size_t n = 0; n < records.size(); ++n) {
    const CertData& record = records[n];
    if (record.domain.empty() || record.ip.empty()) continue;
    if (!IsValidIpAddress(record.ip)) {
      log::Print(fmt::format("record {}: bad ip address {}", n,
                             ShownAddress(record.ip)));
      continue;
    }
    if (HoldsSpace(record.domain)) {
      log::Print(
          fmt::format("record {}: domain holds white space, skipped", n));
      continue;
    }
    // Two records with the same address text leave the later one's domain.
    entries_[record.ip] = ToLower(record.domain);
  }
}

Status DestMap::Save(cache_file::Output& out) const {
  std::string line;
  for (const auto& [address, domain] : entries_) {
    line.assign(address);
    line.push_back(' ');
    line.append(domain);
    line.push_back('\n');
    if (Status written = out.Write(line); !written) return written;
  }
  return OkStatus();
}

Result<DestMap> InitDestinations(FileSystem& fs, const std::string& path,
                                 DestMap::Entries keep) {
  Result<std::unique_ptr<File>> file =
      OpenStoreFile(fs, path, kMaxDataFileBytes);
  if (!file) return file.error();
  // A null file stands for a missing one, so it must be caught before the dereference below.
  if (*file == nullptr) return DestMap();
  return DestMap::Load(**file, keep);
}

}  // namespace wh::cli
