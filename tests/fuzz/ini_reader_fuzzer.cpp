// libFuzzer entry for the settings-file reader (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/ini_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzIniReaderOne(data, size);
  return 0;
}
