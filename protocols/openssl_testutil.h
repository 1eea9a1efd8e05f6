// OpenSSL's libcrypto as an oracle for the digest, cipher and SNMPv3 security tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <memory>
#include <string>

namespace kv::testssl {

// Single DES lives in OpenSSL's legacy provider; loading any provider by hand also means
// loading the default one.
class TProviders : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test; the asserts report a missing provider here
  // instead of as failures in single cipher tests.
  void SetUp() override {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(nullptr, legacy_) << "OpenSSL's legacy provider (single DES) is missing";
    ASSERT_NE(nullptr, default_);
  }
  void TearDown() override {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }

 private:
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
};
// Being an inline variable, this is one object however many test sources include the header, so
// the environment is registered once, during static initialisation and before the tests run.
// GoogleTest takes ownership of it, so nothing here deletes it.
inline ::testing::Environment* const kProviders =
    ::testing::AddGlobalTestEnvironment(new TProviders);

// One cipher run of OpenSSL (by name, e.g. "DES-CBC") without padding.
inline std::string Cipher(const std::string& name, const std::string& key, const std::string& iv,
                          const std::string& data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> c(
      EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr), EVP_CIPHER_free);
  EXPECT_NE(nullptr, c) << name;
  if (!c) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // No key length is passed: OpenSSL reads as many bytes as the cipher needs, so key must hold at
  // least that many. An empty iv becomes null, for modes such as ECB that take none.
  EXPECT_EQ(1, EVP_CipherInit_ex(
                   ctx.get(), c.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                   iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()),
                   encrypt ? 1 : 0));
  // OpenSSL pads by default. With padding off, data must be a whole number of blocks, or the final
  // call fails.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // Spare room, since an update may write up to a block more than its input; the resize below cuts
  // the string to the bytes really written.
  std::string out(data.size() + 32, '\0');
  int len = 0, fin = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size())));
  EXPECT_EQ(
      1, EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin));
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

inline std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &len, md, nullptr));
  return std::string(reinterpret_cast<char*>(out), len);
}

// The text comes before the key here, while OpenSSL's HMAC takes the key first.
inline std::string Hmac(const EVP_MD* md, const std::string& text, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// RFC 3414 key localisation computed the plain way, on the whole repeated string.
inline std::string LocalizedKey(const EVP_MD* md, const std::string& password,
                                const std::string& engineId) {
  std::string full;
  // The last append can overshoot, hence the extra room. A password of 10 characters is added
  // 104858 times, giving 1048580 bytes, and the resize cuts the last 4. The password must not be
  // empty, because the loop advances by its length.
  full.reserve(1048576 + password.size());
  while (full.size() < 1048576) full += password;
  full.resize(1048576);
  const std::string ku = Digest(md, full);
  return Digest(md, ku + engineId + ku);
}

}  // namespace kv::testssl
