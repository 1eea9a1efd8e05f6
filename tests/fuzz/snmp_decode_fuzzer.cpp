// libFuzzer entry for the SNMP message decoder (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/snmp_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzSnmpDecodeOne(data, size);
  return 0;
}
