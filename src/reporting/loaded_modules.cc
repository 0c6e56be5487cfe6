/*
 * Walks the objects the dynamic loader has mapped and fills a caller-owned array with one record
 * per object. The loader calls back object by object, and a Snapshot carries the array, its
 * capacity and the running count between those calls. Each call works out the address span, picks
 * a path and then has the note segments searched for a build id.
 */
#include "reporting/loaded_modules.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace wh::reporting {
namespace {

// Cuts the text to fit and always terminates it, so capacity must be at least 1: with capacity 4,
// "abcdef" becomes "abc".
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
    // Name and descriptor are each padded to 4 bytes, so a length of 5 advances by 8.
    auto align = [](size_t n) { return (n + 3) & ~size_t{3}; };
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      const auto* header = reinterpret_cast<const ElfW(Nhdr)*>(note);
      const char* name = note + sizeof(ElfW(Nhdr));
      const char* desc = name + align(header->n_namesz);
      if (desc + header->n_descsz > end) break;
      if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 &&
          std::string_view(name, 4) == std::string_view("GNU\0", 4)) {
        // A 20-byte id fills 40 digits and puts the terminator at index 40.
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

size_t SnapshotModules(CrashModule* out, size_t capacity) {
  Snapshot snapshot{out, capacity, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Snapshot*>(data);
        // A non-zero return ends the iteration, so a full array, or a capacity of 0, is never
        // written past.
        if (s->count == s->capacity) return 1;
        CrashModule& m = s->out[s->count];
        m = CrashModule();
        m.bias = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          // With segments ending at 0x1000 and 0x2500, size becomes 0x2500; gaps between segments
          // count too.
          if (ph.p_type == PT_LOAD && ph.p_vaddr + ph.p_memsz > m.size) {
            m.size = ph.p_vaddr + ph.p_memsz;
          }
        }
        // The executable comes first, without a name.
        if (s->count == 0 && info->dlpi_name[0] == '\0') {
          // Without /proc (in a chroot, say), the path it was started by.
          char path[kMaxCrashPathBytes + 1] = {};
          // readlink adds no terminator; the zeroed buffer's spare last byte supplies it.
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

}  // namespace wh::reporting
