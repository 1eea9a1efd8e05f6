// libFuzzer entry for the control-port command parser (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/command_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzCommandOne(data, size);
  return 0;
}
