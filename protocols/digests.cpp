// Digests and codecs: Base64 and percent-decoding here; MD5, SHA-1 and their HMACs computed
// by OpenSSL's libcrypto (its audited digests, with the CPU's SHA instructions where it has
// them), with the long hash fed to it from a small repeated pattern.
#include "protocols/digests.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace kv {

// ---------------------------------------------------------------------------------------------
// Base64

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each byte, or -1 for bytes outside the alphabet.
struct TBase64Table {
  int8_t v[256];
  constexpr TBase64Table() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i)
      v[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr TBase64Table kBase64Values;

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t g = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kBase64Alphabet[(g >> 18) & 63];
    out += kBase64Alphabet[(g >> 12) & 63];
    out += kBase64Alphabet[(g >> 6) & 63];
    out += kBase64Alphabet[g & 63];
  }
  if (n - i == 1) {
    uint32_t g = uint32_t{p[i]} << 16;
    out += kBase64Alphabet[(g >> 18) & 63];
    out += kBase64Alphabet[(g >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t g = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kBase64Alphabet[(g >> 18) & 63];
    out += kBase64Alphabet[(g >> 12) & 63];
    out += kBase64Alphabet[(g >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int pending = 0;
  for (char ch : text) {
    int v = kBase64Values.v[static_cast<uint8_t>(ch)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++pending == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      pending = 0;
    }
  }
  if (pending == 3) {  // 18 bits: the top 16 are two bytes
    out += static_cast<char>((acc >> 10) & 0xFF);
    out += static_cast<char>((acc >> 2) & 0xFF);
  } else if (pending == 2) {  // 12 bits: the top 8 are one byte
    out += static_cast<char>((acc >> 4) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Percent-decoding

namespace {
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string UrlDecode(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = static_cast<uint8_t>(data[i]);
    if (c != '%') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (n - i < 3) break;  // fewer than two bytes behind the "%": the walk ends here
    uint8_t a = static_cast<uint8_t>(data[i + 1]);
    uint8_t b = static_cast<uint8_t>(data[i + 2]);
    int ha = HexValue(a);
    int hb = HexValue(b);
    if (ha >= 0 && hb >= 0) {
      out += static_cast<char>(ha * 16 + hb);
      i += 3;
    } else if (a == '\r' || a == '\n') {
      // A soft line break: the "%" and one CR, LF, CR LF or LF CR vanish.
      i += 2;
      if ((b == '\r' || b == '\n') && b != a) ++i;
    } else {
      out += '%';
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// MD5 and SHA-1 through libcrypto

namespace {

// The two digests, fetched from libcrypto's default provider once for the process (a fetch
// per call would cost more than a short digest); never freed.
const EVP_MD* FetchedDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("libcrypto offers no ") + name);
  return md;
}
const EVP_MD* Md5() {
  static const EVP_MD* const md = FetchedDigest("MD5");
  return md;
}
const EVP_MD* Sha1() {
  static const EVP_MD* const md = FetchedDigest("SHA1");
  return md;
}

EVP_MD_CTX* NewDigestContext(const EVP_MD* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("digest initialisation failed");
  }
  return ctx;
}

EVP_MD_CTX* CopyDigestContext(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_MD_CTX_copy_ex(ctx, from) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("digest copy failed");
  }
  return ctx;
}

// The one-call functions run on contexts each thread keeps for its next call, one per digest,
// so that a short digest or HMAC (the messages of SNMP) pays no allocation and no fetch.
struct TFreeMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct TFreeMacCtx {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

std::string OneDigest(const EVP_MD* md, std::string_view data) {
  thread_local std::unique_ptr<EVP_MD_CTX, TFreeMdCtx> ctx{EVP_MD_CTX_new()};
  if (!ctx) throw std::bad_alloc();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

// An HMAC context of this thread for the digest of that name, made once.
EVP_MAC_CTX* ThreadHmac(const char* digestName) {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) throw std::runtime_error("libcrypto offers no HMAC");
  std::unique_ptr<EVP_MAC_CTX, TFreeMacCtx> ctx{EVP_MAC_CTX_new(hmac)};
  if (!ctx) throw std::bad_alloc();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1)
    throw std::runtime_error("HMAC initialisation failed");
  return ctx.release();
}

std::string OneHmac(EVP_MAC_CTX* ctx, std::string_view text, std::string_view key) {
  static const unsigned char kNoKey = 0;  // an empty key still needs an address
  const auto* k = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_init(ctx, k, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      EVP_MAC_final(ctx, out, &len, sizeof out) != 1)
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Feeds the first `length` bytes of `value` repeated: a pattern of whole copies of the value,
// about 4 KiB, goes to the digest as often as it fits, then the leading part of it that is
// left. Memory is the pattern, whatever `length` is.
void FeedRepeated(EVP_MD_CTX* ctx, std::string_view value, uint64_t length) {
  constexpr size_t kPatternBytes = 4096;
  std::string pattern(value);
  while (pattern.size() + value.size() <= kPatternBytes) pattern.append(value);
  for (; length >= pattern.size(); length -= pattern.size())
    EVP_DigestUpdate(ctx, pattern.data(), pattern.size());
  if (length > 0) EVP_DigestUpdate(ctx, pattern.data(), static_cast<size_t>(length));
}

std::string FinalDigest(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out, &len) != 1) throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

template <typename Ctx>
std::string LongHash(std::string_view value, int32_t length) {
  if (value.empty()) throw ELongHashError("long hash of an empty value");
  Ctx ctx;
  if (length > 0) ctx.UpdateRepeated(value, static_cast<uint64_t>(length));
  return ctx.Final();
}

}  // namespace

// The running states: one libcrypto context each.

TDigestContext::TDigestContext(const void* md)
    : ctx_(NewDigestContext(static_cast<const EVP_MD*>(md))) {}
TDigestContext::TDigestContext(const TDigestContext& other) : ctx_(CopyDigestContext(other.ctx_)) {}
TDigestContext& TDigestContext::operator=(const TDigestContext& other) {
  if (this != &other) {
    EVP_MD_CTX* copy = CopyDigestContext(other.ctx_);
    EVP_MD_CTX_free(ctx_);
    ctx_ = copy;
  }
  return *this;
}
TDigestContext::~TDigestContext() {
  EVP_MD_CTX_free(ctx_);
}

void TDigestContext::Update(const void* data, size_t len) {
  if (len > 0 && EVP_DigestUpdate(ctx_, data, len) != 1) throw std::runtime_error("digest failed");
}

void TDigestContext::UpdateRepeated(std::string_view value, uint64_t length) {
  FeedRepeated(ctx_, value, length);
}

std::string TDigestContext::Final() {
  return FinalDigest(ctx_);
}

TMd5Context::TMd5Context() : TDigestContext(Md5()) {}
TSha1Context::TSha1Context() : TDigestContext(Sha1()) {}

// ---------------------------------------------------------------------------------------------
// The one-call functions

std::string Md5Digest(std::string_view data) {
  return OneDigest(Md5(), data);
}

std::string Sha1Digest(std::string_view data) {
  return OneDigest(Sha1(), data);
}

std::string HmacMd5(std::string_view text, std::string_view key) {
  thread_local std::unique_ptr<EVP_MAC_CTX, TFreeMacCtx> ctx{ThreadHmac("MD5")};
  return OneHmac(ctx.get(), text, key);
}
std::string HmacSha1(std::string_view text, std::string_view key) {
  thread_local std::unique_ptr<EVP_MAC_CTX, TFreeMacCtx> ctx{ThreadHmac("SHA1")};
  return OneHmac(ctx.get(), text, key);
}

std::string Md5LongHash(std::string_view value, int32_t length) {
  return LongHash<TMd5Context>(value, length);
}
std::string Sha1LongHash(std::string_view value, int32_t length) {
  return LongHash<TSha1Context>(value, length);
}

}  // namespace kv
