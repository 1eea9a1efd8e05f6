// Key localisation (the 1 MiB long hash of RFC 3414) with our MD5 and SHA-1 against OpenSSL's
// EVP digests, and the throughput of the block ciphers in the modes SNMP privacy uses.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "protocols/blockcipher.h"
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
void BM_KeyMd5_OpenSSL(benchmark::State& state) {
  OpensslLongHash(state, EVP_md5());
}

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
void BM_KeySha1_OpenSSL(benchmark::State& state) {
  OpensslLongHash(state, EVP_sha1());
}

BENCHMARK(BM_KeyMd5_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyMd5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_OursPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_OpenSSL)->Unit(benchmark::kMillisecond);

// Cipher throughput over a 4 KiB buffer, one cipher object for the whole run (the table form;
// no AES or DES instructions are used).
constexpr size_t kCipherBytes = 4096;

template <typename Cipher>
void CipherRun(benchmark::State& state, size_t keyLen,
               std::string (kv::TBlockCipher::*mode)(std::string_view)) {
  Cipher c(std::string(keyLen, '\x5a'));
  c.SetIV(std::string(16, '\x01'));
  const std::string data(kCipherBytes, '\x33');
  for (auto _ : state) benchmark::DoNotOptimize((c.*mode)(data));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCipherBytes));
}

void BM_Aes128_CFBblock_Encrypt(benchmark::State& s) {
  CipherRun<kv::TAesCipher>(s, 16, &kv::TBlockCipher::EncryptCFBblock);
}
void BM_Aes128_CFBblock_Decrypt(benchmark::State& s) {
  CipherRun<kv::TAesCipher>(s, 16, &kv::TBlockCipher::DecryptCFBblock);
}
void BM_Aes128_CBC_Decrypt(benchmark::State& s) {
  CipherRun<kv::TAesCipher>(s, 16, &kv::TBlockCipher::DecryptCBC);
}
void BM_Aes256_CBC_Encrypt(benchmark::State& s) {
  CipherRun<kv::TAesCipher>(s, 32, &kv::TBlockCipher::EncryptCBC);
}
void BM_Des_CBC_Encrypt(benchmark::State& s) {
  CipherRun<kv::TDesCipher>(s, 8, &kv::TBlockCipher::EncryptCBC);
}
void BM_Des_CBC_Decrypt(benchmark::State& s) {
  CipherRun<kv::TDesCipher>(s, 8, &kv::TBlockCipher::DecryptCBC);
}
void BM_3Des_CBC_Encrypt(benchmark::State& s) {
  CipherRun<kv::T3DesCipher>(s, 24, &kv::TBlockCipher::EncryptCBC);
}

// OpenSSL's AES-128-CFB (with the AES instructions) on the same buffer, for scale.
void BM_Aes128_CFB_OpenSSL(benchmark::State& state) {
  const std::string key(16, '\x5a'), iv(16, '\x01'), data(kCipherBytes, '\x33');
  std::string out(kCipherBytes, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCipherBytes));
}

// What one SNMP message costs for privacy beyond the key localisation: create the cipher with
// its key, set the IV, encrypt a 200-byte scoped PDU.
void BM_Snmp_AesMessage(benchmark::State& state) {
  const std::string key(16, '\x5a'), iv(16, '\x01'), pdu(200, '\x30');
  for (auto _ : state) {
    kv::TAesCipher c(key);
    c.SetIV(iv);
    benchmark::DoNotOptimize(c.EncryptCFBblock(pdu));
  }
}
void BM_Snmp_DesMessage(benchmark::State& state) {
  const std::string key(8, '\x5a'), iv(8, '\x01'), pdu(200, '\x30');
  for (auto _ : state) {
    kv::TDesCipher c(key);
    c.SetIV(iv);
    benchmark::DoNotOptimize(c.EncryptCBC(pdu));
  }
}

BENCHMARK(BM_Aes128_CFBblock_Encrypt);
BENCHMARK(BM_Aes128_CFBblock_Decrypt);
BENCHMARK(BM_Aes128_CBC_Decrypt);
BENCHMARK(BM_Aes256_CBC_Encrypt);
BENCHMARK(BM_Des_CBC_Encrypt);
BENCHMARK(BM_Des_CBC_Decrypt);
BENCHMARK(BM_3Des_CBC_Encrypt);
BENCHMARK(BM_Aes128_CFB_OpenSSL);
BENCHMARK(BM_Snmp_AesMessage);
BENCHMARK(BM_Snmp_DesMessage);

}  // namespace

BENCHMARK_MAIN();
