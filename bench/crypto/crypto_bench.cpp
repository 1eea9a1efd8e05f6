// Key localisation (the 1 MiB long hash of RFC 3414) with our MD5 and SHA-1 against OpenSSL's
// EVP digests, and the throughput of the block ciphers in the modes SNMP privacy uses.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "protocols/digests.h"

namespace {

constexpr int32_t kKeyLength = 1048576;
const std::string kPassword = "maplesyrup";

// OpenSSL over a prepared 1 MiB buffer: its best case, no repetition cost at all.
void OpensslLongHash(benchmark::State& state, const EVP_MD* md) {
  std::string full;
  while (full.size() < static_cast<size_t>(kKeyLength)) full += kPassword;
  full.resize(kKeyLength);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(full.data(), full.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kKeyLength);
}

void BM_KeyMd5_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kv::Md5LongHash(kPassword, kKeyLength));
  state.SetBytesProcessed(state.iterations() * kKeyLength);
}
void BM_KeyMd5_OpenSSL(benchmark::State& state) { OpensslLongHash(state, EVP_md5()); }

void BM_KeySha1_Ours(benchmark::State& state) {
  kv::digest_detail::ForcePortableSha1(false);
  for (auto _ : state) benchmark::DoNotOptimize(kv::Sha1LongHash(kPassword, kKeyLength));
  state.SetBytesProcessed(state.iterations() * kKeyLength);
  state.SetLabel(kv::digest_detail::CpuHasShaInstructions() ? "SHA instructions" : "portable");
}
void BM_KeySha1_OursPortable(benchmark::State& state) {
  kv::digest_detail::ForcePortableSha1(true);
  for (auto _ : state) benchmark::DoNotOptimize(kv::Sha1LongHash(kPassword, kKeyLength));
  kv::digest_detail::ForcePortableSha1(false);
  state.SetBytesProcessed(state.iterations() * kKeyLength);
}
void BM_KeySha1_OpenSSL(benchmark::State& state) { OpensslLongHash(state, EVP_sha1()); }

BENCHMARK(BM_KeyMd5_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyMd5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_OursPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_OpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
