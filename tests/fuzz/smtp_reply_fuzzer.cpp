// libFuzzer entry for the SMTP reply reader (built with -DKV_FUZZ=ON and clang).
#include "tests/fuzz/smtp_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::FuzzSmtpReplyOne(data, size);
  return 0;
}
