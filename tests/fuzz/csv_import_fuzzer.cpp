// libFuzzer entry for the CSV import of device settings (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/csv_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzCsvImportOne(data, size);
  return 0;
}
