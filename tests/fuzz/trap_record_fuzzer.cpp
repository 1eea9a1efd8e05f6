// libFuzzer entry for the trap decoding into a trap record (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/trap_record_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzTrapRecordOne(data, size);
  return 0;
}
