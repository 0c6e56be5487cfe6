#include "reporting/crash_record_writer.h"

namespace wh::reporting {
namespace {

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

}  // namespace

size_t FormatCrashRecord(const CrashContext& context, const CrashFacts& facts,
                         char* out, size_t capacity) {
  FixedText text(out, capacity);
  for (char c : kCrashRecordHeader) text.Char(c);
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

}  // namespace wh::reporting
