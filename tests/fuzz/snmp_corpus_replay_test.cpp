// Replays the committed fuzz corpus through the fuzz target's body, in every build (the
// sanitizer build of CI turns any out-of-bounds read into a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/snmp_decode_fuzz.h"
#include "tests/fuzz/snmp_nested_fuzz.h"

namespace kv {
namespace {

TEST(SnmpFuzzCorpus, EveryFileDecodesSafely) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(KV_SNMP_FUZZ_CORPUS))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u) << "corpus missing in " << KV_SNMP_FUZZ_CORPUS;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f.filename().string());
    FuzzSnmpDecodeOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

// The nested-value corpus through its target's body (whose checks abort on a finding).
TEST(SnmpFuzzCorpus, NestedValuesDecodeAsTheirBytes) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(KV_SNMP_NESTED_CORPUS))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u) << "corpus missing in " << KV_SNMP_NESTED_CORPUS;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f.filename().string());
    FuzzSnmpNestedOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

// The seeds that are whole valid messages decode as such.
TEST(SnmpFuzzCorpus, ValidSeedsDecode) {
  for (const char* name : {"v1_get_40", "v1_response_router", "v1_trap", "v3_noauth_response",
                           "v3_report", "v3_discovery"}) {
    std::ifstream in(std::filesystem::path(KV_SNMP_FUZZ_CORPUS) / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TSNMPRec rec;
    EXPECT_TRUE(rec.DecodeBuf(data)) << name;
  }
}

}  // namespace
}  // namespace kv
