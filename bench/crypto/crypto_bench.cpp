// Key localisation (the 1 MiB long hash of RFC 3414) through our digest functions against
// OpenSSL's EVP digests over a prepared buffer, the throughput of the block ciphers in the
// modes SNMP privacy uses, and whole version-3 messages (authenticated and encrypted, keys from
// the thread's password digests). Only the public interfaces are used, so that
// run_crypto_bench.sh can build this same file against an earlier commit of the library and
// run both side by side.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "protocols/asn1util.h"
#include "protocols/blockcipher.h"
#include "protocols/digests.h"
#include "protocols/snmpsend.h"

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
  for (auto _ : state) benchmark::DoNotOptimize(kv::Sha1LongHash(kPassword, kKeyLength));
  state.SetBytesProcessed(state.iterations() * kKeyLength);
}
void BM_KeySha1_OpenSSL(benchmark::State& state) {
  OpensslLongHash(state, EVP_sha1());
}

BENCHMARK(BM_KeyMd5_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyMd5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySha1_OpenSSL)->Unit(benchmark::kMillisecond);

// Cipher throughput over a 4 KiB buffer, one cipher object for the whole run.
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

// One version-3 GetRequest of 22 objects encoded and the agent's Response to it decoded, as
// a poll worker does, authenticated and encrypted: two HMACs, two cipher runs and four key
// localisations, whose 1 MiB digests come from the thread's table after the first message.
void V3Message(benchmark::State& state, kv::TV3Auth auth, kv::TV3Priv priv) {
  kv::TSNMPRec q;
  q.Version = 3;
  q.PDUType = kv::kPduGetRequest;
  q.Flags = kv::AuthPriv;
  q.AuthMode = auth;
  q.PrivMode = priv;
  q.UserName = "kvuser";
  q.Password = "auth-password";
  q.PrivPassword = "priv-password";
  q.AuthEngineID = std::string("\x80\x00\x1f\x88\x80\x01\x02\x03\x04", 9);
  q.AuthEngineBoots = 3;
  q.AuthEngineTime = 5000;
  for (int i = 0; i < 22; ++i)
    q.MIBAdd("1.3.6.1.4.1.32473.4." + std::to_string(i) + ".0", "", kv::kBerNull);
  kv::TSNMPRec a = q;
  a.PDUType = kv::kPduResponse;
  for (int i = 0; i < 22; ++i) a.MIBByIndex(i)->Value = "value of object " + std::to_string(i);
  for (int i = 0; i < 22; ++i) a.MIBByIndex(i)->ValueType = kv::kBerOctetString;
  const std::string answer = a.EncodeBuf();
  kv::TSNMPRec r;
  r.AuthMode = auth;
  r.PrivMode = priv;
  r.Password = q.Password;
  r.PrivPassword = q.PrivPassword;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.EncodeBuf());
    if (!r.DecodeBuf(answer) || r.MIBCount() != 22) state.SkipWithError("no decode");
  }
}
void BM_Snmp_V3ShaAesExchange(benchmark::State& s) {
  V3Message(s, kv::AuthSHA1, kv::PrivAES);
}
void BM_Snmp_V3Md5DesExchange(benchmark::State& s) {
  V3Message(s, kv::AuthMD5, kv::PrivDES);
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
BENCHMARK(BM_Snmp_V3ShaAesExchange);
BENCHMARK(BM_Snmp_V3Md5DesExchange);

}  // namespace

BENCHMARK_MAIN();
