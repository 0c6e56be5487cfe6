// libFuzzer's entry point, shared by every target: the input as text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wh::fuzz::FuzzOne({reinterpret_cast<const char*>(data), size});
  return 0;
}
