// libFuzzer entry for nested binding values (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/snmp_nested_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzSnmpNestedOne(data, size);
  return 0;
}
