#include "reporting/crash_record.h"

#include <elf.h>
#include <fmt/format.h>
#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace wh::reporting {
namespace {

constexpr std::string_view kHeader = "wardenhall crash record 1";

// Appends text to a fixed buffer; past its end, bytes are dropped. Used in
// the signal handler: no allocation, no library calls.
class FixedText {
 public:
  FixedText(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Char(char c) {
    if (size_ < capacity_) out_[size_++] = c;
  }
  // A NUL-terminated text; control bytes become '?' so that a path or a
  // release cannot start a line of its own.
  void Text(const char* text) {
    for (; *text != '\0'; ++text) {
      unsigned char c = static_cast<unsigned char>(*text);
      Char(c < 0x20 || c == 0x7f ? '?' : *text);
    }
  }
  void Decimal(int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      Char('-');
      magnitude = ~magnitude + 1;
    }
    char digits[20];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) Char(digits[--n]);
  }
  void Hex(uintptr_t value) {
    Char('0');
    Char('x');
    char digits[2 * sizeof(uintptr_t)];
    size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (n > 0) Char(digits[--n]);
  }
  void Field(const char* key, int64_t value) {
    Text(key);
    Char(' ');
    Decimal(value);
    Char('\n');
  }
  size_t size() const { return size_; }

 private:
  char* out_;
  size_t capacity_;
  size_t size_ = 0;
};

// The index of the module whose address range holds `address`, or -1.
int64_t ModuleOf(const CrashContext& context, uintptr_t address) {
  for (size_t i = 0; i < context.module_count; ++i) {
    const CrashModule& m = context.modules[i];
    if (address >= m.bias && address - m.bias < m.size) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Splits off the next space-separated word of `rest`.
std::string_view Word(std::string_view& rest) {
  size_t space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view()
                                         : rest.substr(space + 1);
  return word;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

bool ParseHex(std::string_view text, uintptr_t& value) {
  if (text.size() < 3 || text.substr(0, 2) != "0x") return false;
  // from_chars takes no sign for unsigned types, so "0x-1" fails too.
  return ParseNumber(text.substr(2), value, 16);
}

bool IsHexDigits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Reads the record line by line; each method checks one kind of line.
class RecordParser {
 public:
  explicit RecordParser(std::string_view text) : rest_(text) {}

  Result<CrashRecord> Parse() {
    CrashRecord record;
    if (!Next() || line_ != kHeader) {
      return Fail(fmt::format("want \"{}\"", kHeader));
    }
    int64_t signal = 0;
    int64_t code = 0;
    if (Status st = IntField("signal", signal); !st) return st.error();
    if (Status st = IntField("code", code); !st) return st.error();
    if (signal <= 0 || signal >= 65 || code < INT32_MIN || code > INT32_MAX) {
      return Fail("signal or code out of range");
    }
    record.summary.signal = static_cast<int>(signal);
    record.summary.code = static_cast<int>(code);
    if (!Next() || !Key("address") ||
        !ParseHex(rest_of_line_, record.summary.address)) {
      return Fail("want \"address 0x<hex>\"");
    }
    if (Status st = IntField("pid", record.summary.pid); !st) return st.error();
    if (Status st = IntField("thread", record.summary.thread_id); !st)
      return st.error();
    if (Status st = IntField("time", record.summary.time); !st)
      return st.error();
    if (!Next() || !Key("release")) return Fail("want \"release <text>\"");
    record.release = std::string(rest_of_line_);

    while (Next() && Key("module")) {
      std::string_view fields = rest_of_line_;
      size_t index = 0;
      CrashRecord::Module module;
      std::string_view build_id;
      if (!ParseNumber(Word(fields), index) || index != record.modules.size() ||
          !ParseHex(Word(fields), module.bias) ||
          !ParseHex(Word(fields), module.size) ||
          (build_id = Word(fields)).empty() ||
          (build_id != "-" && !IsHexDigits(build_id)) || fields.empty()) {
        return Fail(fmt::format(
            "want \"module {} 0x<bias> 0x<size> <build id or -> <path>\"",
            record.modules.size()));
      }
      if (record.modules.size() == kMaxCrashModules) {
        return Fail("more than " + std::to_string(kMaxCrashModules) +
                    " modules");
      }
      if (build_id != "-") module.build_id = std::string(build_id);
      module.path = std::string(fields);
      record.modules.push_back(std::move(module));
    }
    while (!done_ && Key("frame")) {
      std::string_view fields = rest_of_line_;
      CrashRecord::Frame frame;
      std::string_view module =
          (ParseHex(Word(fields), frame.address) && !fields.empty())
              ? fields
              : std::string_view();
      if (module != "-") {
        size_t index = 0;
        if (!ParseNumber(module, index)) {
          return Fail("want \"frame 0x<address> <module or ->\"");
        }
        if (index >= record.modules.size()) {
          return Fail(fmt::format("frame names module {} of {}", index,
                                  record.modules.size()));
        }
        frame.module = index;
      }
      if (record.frames.size() == kMaxCrashFrames) {
        return Fail("more than " + std::to_string(kMaxCrashFrames) + " frames");
      }
      record.frames.push_back(frame);
      Next();
    }
    if (done_ || line_ != "end") return Fail("want \"end\"");
    if (!rest_.empty()) return Fail("text after the end line");
    return record;
  }

 private:
  // Moves to the next line; false at the end of the text. A last line
  // without its "\n" does not count: the record was cut.
  bool Next() {
    ++number_;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      done_ = true;
      return false;
    }
    line_ = rest_.substr(0, nl);
    rest_ = rest_.substr(nl + 1);
    return true;
  }
  // Whether the line is "<key> <rest>"; sets rest_of_line_.
  bool Key(std::string_view key) {
    if (line_.size() < key.size() + 1 || line_.substr(0, key.size()) != key ||
        line_[key.size()] != ' ') {
      return false;
    }
    rest_of_line_ = line_.substr(key.size() + 1);
    return true;
  }
  Status IntField(const char* key, int64_t& value) {
    if (!Next() || !Key(key) || !ParseNumber(rest_of_line_, value)) {
      return Fail(fmt::format("want \"{} <number>\"", key));
    }
    return OkStatus();
  }
  Error Fail(const std::string& what) const {
    if (done_)
      return Error::Invalid("cut short before line " + std::to_string(number_) +
                            ": " + what);
    return Error::Invalid("line " + std::to_string(number_) + ": " + what);
  }

  std::string_view rest_;
  std::string_view line_;
  std::string_view rest_of_line_;
  int number_ = 0;
  bool done_ = false;
};

void CopyText(char* out, size_t capacity, const char* text) {
  size_t n = 0;
  for (; text[n] != '\0' && n + 1 < capacity; ++n) out[n] = text[n];
  out[n] = '\0';
}

// The GNU build id of a loaded object, as hex, from its PT_NOTE segments.
void ReadBuildId(const dl_phdr_info& info, CrashModule& module) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* note =
        reinterpret_cast<const char*>(info.dlpi_addr + ph.p_vaddr);
    const char* end = note + ph.p_memsz;
    auto align = [](size_t n) { return (n + 3) & ~size_t{3}; };
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      const auto* header = reinterpret_cast<const ElfW(Nhdr)*>(note);
      const char* name = note + sizeof(ElfW(Nhdr));
      const char* desc = name + align(header->n_namesz);
      if (desc + header->n_descsz > end) break;
      if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 &&
          std::string_view(name, 4) == std::string_view("GNU\0", 4)) {
        size_t bytes = std::min<size_t>(header->n_descsz, kMaxBuildIdBytes);
        for (size_t b = 0; b < bytes; ++b) {
          unsigned char c = static_cast<unsigned char>(desc[b]);
          module.build_id[2 * b] = "0123456789abcdef"[c >> 4];
          module.build_id[2 * b + 1] = "0123456789abcdef"[c & 0xf];
        }
        module.build_id[2 * bytes] = '\0';
        return;
      }
      note = desc + align(header->n_descsz);
    }
  }
}

struct Snapshot {
  CrashModule* out;
  size_t capacity;
  size_t count;
};

}  // namespace

size_t FormatCrashRecord(const CrashContext& context, const CrashFacts& facts,
                         char* out, size_t capacity) {
  FixedText text(out, capacity);
  for (char c : kHeader) text.Char(c);
  text.Char('\n');
  text.Field("signal", facts.summary.signal);
  text.Field("code", facts.summary.code);
  text.Text("address ");
  text.Hex(facts.summary.address);
  text.Char('\n');
  text.Field("pid", facts.summary.pid);
  text.Field("thread", facts.summary.thread_id);
  text.Field("time", facts.summary.time);
  text.Text("release ");
  text.Text(context.release);
  text.Char('\n');
  const size_t modules = context.module_count < kMaxCrashModules
                             ? context.module_count
                             : kMaxCrashModules;
  for (size_t i = 0; i < modules; ++i) {
    const CrashModule& m = context.modules[i];
    text.Text("module ");
    text.Decimal(static_cast<int64_t>(i));
    text.Char(' ');
    text.Hex(m.bias);
    text.Char(' ');
    text.Hex(m.size);
    text.Char(' ');
    text.Text(m.build_id[0] != '\0' ? m.build_id : "-");
    text.Char(' ');
    // An empty path would make the line unreadable.
    text.Text(m.path[0] != '\0' ? m.path : "?");
    text.Char('\n');
  }
  const size_t frames =
      facts.frame_count < kMaxCrashFrames ? facts.frame_count : kMaxCrashFrames;
  for (size_t i = 0; i < frames; ++i) {
    text.Text("frame ");
    text.Hex(facts.frames[i]);
    text.Char(' ');
    int64_t module = ModuleOf(context, facts.frames[i]);
    if (module < 0 || static_cast<size_t>(module) >= modules) {
      text.Char('-');
    } else {
      text.Decimal(module);
    }
    text.Char('\n');
  }
  // Only a record that fit whole gets its end line.
  constexpr size_t kEndLine = 4;
  if (text.size() + kEndLine > capacity) return text.size();
  text.Text("end");
  text.Char('\n');
  return text.size();
}

size_t FormatCrashRecordName(int64_t pid, int64_t time, char* out,
                             size_t capacity) {
  if (capacity == 0) return 0;
  FixedText text(out, capacity - 1);
  text.Decimal(pid);
  text.Char('-');
  text.Decimal(time);
  text.Text(".crash");
  // A full buffer may have lost the end of the name.
  if (text.size() == capacity - 1) return 0;
  out[text.size()] = '\0';
  return text.size();
}

Result<CrashRecord> ParseCrashRecord(std::string_view text) {
  return RecordParser(text).Parse();
}

size_t SnapshotModules(CrashModule* out, size_t capacity) {
  Snapshot snapshot{out, capacity, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Snapshot*>(data);
        if (s->count == s->capacity) return 1;
        CrashModule& m = s->out[s->count];
        m = CrashModule();
        m.bias = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && ph.p_vaddr + ph.p_memsz > m.size) {
            m.size = ph.p_vaddr + ph.p_memsz;
          }
        }
        // The executable comes first, without a name.
        if (s->count == 0 && info->dlpi_name[0] == '\0') {
          // Without /proc (in a chroot, say), the path it was started by.
          char path[kMaxCrashPathBytes + 1] = {};
          ssize_t n = readlink("/proc/self/exe", path, kMaxCrashPathBytes);
          const auto* started =
              reinterpret_cast<const char*>(getauxval(AT_EXECFN));
          if (n > 0) {
            CopyText(m.path, sizeof(m.path), path);
          } else if (started != nullptr) {
            CopyText(m.path, sizeof(m.path), started);
          }
        } else {
          CopyText(m.path, sizeof(m.path), info->dlpi_name);
        }
        ReadBuildId(*info, m);
        ++s->count;
        return 0;
      },
      &snapshot);
  return snapshot.count;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal " + std::to_string(signal);
  }
}

std::string SignalDescription(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Arithmetic exception";
    case SIGABRT:
      return "Aborted";
    default:
      return "";
  }
}

}  // namespace wh::reporting
