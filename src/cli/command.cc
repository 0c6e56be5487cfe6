/*
 * Turns the command line into one pass over two stores, the SSL cache and the default
 * destinations. DoRunCLI parses the options, loads the records to add into its own copy of the
 * context, and hands that to both steps. Each step loads its store, applies removals before
 * additions and saves the result; a run without edits writes neither store. Errors travel back as
 * values, each wrapped with the step that failed.
 */
#include "cli/command.h"

#include <unistd.h>

#include <charconv>
#include <istream>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cache_file/temp_files.h"
#include "cli/dest_store.h"
#include "cli/save_content.h"
#include "cli/ssl_cache_store.h"
#include "options/option_parser.h"

namespace wh::cli {

// The record is built on the first call and shared by later ones, so the returned reference stays
// valid.
const options::Spec<Flags>& FlagsSpec() {
  static const options::Spec<Flags> spec({
      options::Option("Add", &Flags::add)
          .Short("a")
          .Help("Append certificate to cache"),
      options::Option("Remove", &Flags::remove)
          .Short("R")
          .Help("Remove specified domains from cache"),
      options::Option("JSON", &Flags::json)
          .Short("j")
          .Help("Output in JSON format"),
  });
  return spec;
}

namespace {

// A Reader over a stream the caller owns (standard input).
class StreamReader final : public Reader {
 public:
  explicit StreamReader(std::istream& in) : in_(in) {}

  Result<size_t> Read(char* buf, size_t n) override {
    in_.read(buf, static_cast<std::streamsize>(n));
    // Only bad() is an error: a read that meets the end of input sets eofbit and failbit but may
    // still have delivered bytes. With 10 bytes left and n of 64, gcount() gives 10, and the next
    // call gives 0, which marks the end.
    if (in_.bad()) return Error::Io("read standard input: input/output error");
    return static_cast<size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};

Result<std::vector<CertData>> ReadRecords(const Context& context,
                                          const std::string& add) {
  if (add == "-") {
    // The adapter borrows the stream and lives only for this load; LoadCerts has consumed what it
    // needs when it returns.
    StreamReader in(*context.in);
    return LoadCerts(in);
  }
  // A FIFO or device too ("-a /dev/stdin", "-a <(producer)"): the operator
  // names this file, and LoadCerts bounds what a stream gives.
  Result<std::unique_ptr<File>> file =
      context.fs->OpenInput(add, kMaxRecordsBytes);
  if (!file) return file.error();
  return LoadCerts(**file);
}

// Both steps decide through this test whether they write, so they cannot disagree about what
// counts as an edit.
bool Edits(const Context& context) {
  return !context.to_add.empty() || !context.to_remove.empty();
}

// Accepts the whole text or nothing. "12x" stops at the x, so end falls short of the text's end;
// "4294967296" overflows uint32_t and sets ec; "-1" fails because from_chars takes no minus sign
// for an unsigned type.
Result<uint32_t> ParseId(const std::string& text, const std::string& name) {
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error::Invalid(fmt::format("user: bad id \"{}\" of {}", text, name));
  }
  return id;
}

}  // namespace

std::vector<Error> DoRunCLI(Context context, const std::string& program_path,
                            const std::vector<std::string>& args,
                            const EnvLookup& env) {
  Flags flags;
  // Must come before any use of flags, since this call fills them.
  options::FinishOrExit(FlagsSpec().Parse(program_path, args, env, &flags));
  context.json = flags.json;

  if (!flags.add.empty()) {
    Result<std::vector<CertData>> records = ReadRecords(context, flags.add);
    // Leaving here keeps both stores untouched when the input cannot be loaded in full.
    if (!records) {
      return {records.error().Wrap("failed to load certificate data")};
    }
    context.to_add = std::move(*records);
  }
  context.to_remove = std::move(flags.remove);

  std::vector<Error> errors;
  if (Status st = ProcessSSLCache(context); !st) errors.push_back(st.error());
  // Runs even when the cache step failed, so one run can report two errors and may have saved only
  // one of the stores.
  if (Status st = ProcessDestinations(context); !st) {
    errors.push_back(st.error());
  }
  return errors;
}

Status ProcessSSLCache(const Context& context) {
  // An edit rewrites the whole file, so the values must be kept on load; a listing needs just the
  // names.
  const bool edits = Edits(context);
  Result<SslCache> cache =
      InitCache(*context.fs, context.cache_path,
                edits ? SslCache::kKeepValues : SslCache::kNamesOnly);
  if (!cache) return cache.error().Wrap("failed to load SSL cache");
  if (!context.to_remove.empty()) cache->Remove(context.to_remove);
  if (!context.to_add.empty()) cache->AddCerts(context.to_add);
  if (!edits) {
    cache->Print(*context.out, context.json);
    return OkStatus();
  }
  // Looked up before anything is written, so an unknown user or a bad id leaves the cache file as
  // it was.
  Result<UserIds> owner = GetUser(*context.users, context.cache_user);
  if (!owner) {
    return owner.error().Wrap(
        fmt::format("failed to detect uid and gid for {}", context.cache_user));
  }
  Status saved = SaveContent(*context.fs, *cache, context.cache_path,
                             owner->uid, owner->gid);
  if (!saved) return saved.error().Wrap("failed to save SSL cache");
  return OkStatus();
}

Status ProcessDestinations(const Context& context) {
  Result<DestMap> dest = InitDestinations(
      *context.fs, context.dest_path,
      Edits(context) ? DestMap::kKeepEntries : DestMap::kCheckOnly);
  if (!dest) return dest.error().Wrap("failed to load default destinations");
  // Removal goes first, so a domain given to both options loses its old addresses and keeps those
  // of the new records.
  if (!context.to_remove.empty()) dest->Remove(context.to_remove);
  if (!context.to_add.empty()) dest->SetDestinations(context.to_add);
  // Even a listing loads the file above, so its warnings and load errors still show.
  if (!Edits(context)) return OkStatus();
  // The service cleans up next to the cache at its start; next to the
  // destinations file only this command writes.
  cache_file::RemoveLeftoverTemporaries(*context.fs, context.dest_path);
  Status saved = SaveContent(*context.fs, *dest, context.dest_path, ::getuid(),
                             ::getgid());
  if (!saved) return saved.error().Wrap("failed to save default destinations");
  return OkStatus();
}

// The database gives both ids as text; a failure in either one yields an error and never a
// half-filled UserIds.
Result<UserIds> GetUser(UserDb& users, const std::string& name) {
  Result<UserEntry> entry = users.Lookup(name);
  if (!entry) return entry.error();
  Result<uint32_t> uid = ParseId(entry->uid, name);
  if (!uid) return uid.error();
  Result<uint32_t> gid = ParseId(entry->gid, name);
  if (!gid) return gid.error();
  return UserIds{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

}  // namespace wh::cli
