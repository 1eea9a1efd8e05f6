// Digests and codecs on byte strings: Base64, MD5 (RFC 1321), SHA-1 (FIPS 180-1), HMAC over
// both (RFC 2104), the "long hash" of a value repeated to a given length (the password step of
// the SNMPv3 key localisation, RFC 3414) and percent-decoding. The digests and HMACs are
// computed by OpenSSL's libcrypto; these functions give them the byte-string form the rest of
// the system uses. A failure inside libcrypto (which only a broken installation gives) raises
// std::runtime_error.
//
// Every argument and result is a byte string (any byte value, length known); digests are raw
// bytes, not hexadecimal. The free functions keep no state between calls and may be called
// from any number of threads at once. A TMd5Context / TSha1Context object belongs to one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace kv {

// Base64 of RFC 4648 ("+", "/", "=" padding) on one line, without line breaks.
std::string EncodeBase64(std::string_view data);

// Decodes Base64 text. Never fails: every byte that is not one of the 64 alphabet characters
// ("=", blanks, line breaks, bytes above 127) is skipped wherever it stands, and a last group
// of two or three characters gives one or two bytes; a lone last character gives nothing.
std::string DecodeBase64(std::string_view text);

// The 16-byte MD5 digest of `data`.
std::string Md5Digest(std::string_view data);
// HMAC-MD5 of `text` under `key` (a key longer than 64 bytes is replaced by its digest); the
// full 16 bytes.
std::string HmacMd5(std::string_view text, std::string_view key);

// The 20-byte SHA-1 digest of `data`.
std::string Sha1Digest(std::string_view data);
// HMAC-SHA-1 of `text` under `key`; the full 20 bytes.
std::string HmacSha1(std::string_view text, std::string_view key);

// Raised by the long hashes when the value is empty: there is nothing to repeat.
class ELongHashError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The digest of the first `length` bytes of `value` repeated without end, computed in a small
// fixed amount of memory (the repeated string is never built). A `length` of 0 (or below)
// gives the digest of the empty string. Throws ELongHashError when `value` is empty.
std::string Md5LongHash(std::string_view value, int32_t length);
std::string Sha1LongHash(std::string_view value, int32_t length);

// Percent-decoding: "%" and two hexadecimal digits (either case) give one byte; "%" followed by
// a line break (CR, LF, CR LF or LF CR) drops both; any other "%" is copied. A "%" with fewer
// than two bytes behind it ends the result (it and the byte after it are dropped).
std::string UrlDecode(std::string_view data);

// A running digest: one libcrypto digest context. Copying copies the state so far; the value
// fed to UpdateRepeated must not be empty.
class TDigestContext {
 public:
  TDigestContext(const TDigestContext& other);
  TDigestContext& operator=(const TDigestContext& other);
  ~TDigestContext();
  void Update(const void* data, size_t len);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Feeds the first `length` bytes of `value` repeated; `value` must not be empty.
  void UpdateRepeated(std::string_view value, uint64_t length);
  // The digest; the context is spent afterwards.
  std::string Final();

 protected:
  explicit TDigestContext(const void* md);  // an EVP_MD of libcrypto

 private:
  ::evp_md_ctx_st* ctx_;
};

// Running MD5 state.
class TMd5Context : public TDigestContext {
 public:
  TMd5Context();
};

// Running SHA-1 state.
class TSha1Context : public TDigestContext {
 public:
  TSha1Context();
};

}  // namespace kv
