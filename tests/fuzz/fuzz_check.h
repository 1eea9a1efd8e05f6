// The check of the fuzz targets: a broken expectation aborts with a message, which libFuzzer
// reports as a finding (with the input that caused it) and the corpus replay test as a crash.
// A plain abort rather than an assertion, so that it holds in every build type.
// KV_FUZZ_CHECK_TEXT also prints the text concerned, bytes outside ASCII as \xNN.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv {

[[noreturn]] inline void FuzzCheckFailed(const char* file, int line, const char* what,
                                         const char* cond, std::string_view text = {}) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", file, line, what, cond);
  if (!text.empty()) {
    std::fprintf(stderr, "  text: ");
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c < 0x7f && c != '\\')
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

}  // namespace kv

#define KV_FUZZ_CHECK(cond, what)                                        \
  do {                                                                   \
    if (!(cond)) ::kv::FuzzCheckFailed(__FILE__, __LINE__, what, #cond); \
  } while (0)

#define KV_FUZZ_CHECK_TEXT(cond, what, text)                                   \
  do {                                                                         \
    if (!(cond)) ::kv::FuzzCheckFailed(__FILE__, __LINE__, what, #cond, text); \
  } while (0)
