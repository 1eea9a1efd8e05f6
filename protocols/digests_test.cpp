// Tests of the digests and codecs: published vectors, and OpenSSL's libcrypto as an oracle.
#include "protocols/digests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

// Gives lower-case digits, the form in which the expected digests below are written. The loop
// variable has to be unsigned: where char is signed, a byte such as 0x9F would be negative and `c
// >> 4` would index before the table. 0x9F splits into 9 and 15 and gives "9f".
std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Builds a string from byte values, so that it can hold a zero byte: `Bytes({0x00})` has length 1,
// whereas a string made from the literal "\0" would be empty.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// Takes one draw from `rng` per byte. The callers seed with constants, so a failing case comes
// back with the same bytes on the next run; inserting a length into a loop changes the data of the
// cases after it.
std::string Random(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The reference value for a digest, computed in one libcrypto call. The buffer fits the longest
// digest, and `len` reports the bytes really written (16 for MD5, 20 for SHA-1). A failed
// EXPECT_EQ here is recorded but does not stop the calling test.
std::string OsslDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &len, md, nullptr));
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string OsslHmac(const EVP_MD* md, const std::string& text, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // libcrypto wants the key before the text, the reverse of this helper and of HmacMd5 / HmacSha1.
  // Both are plain strings, so the compiler would not notice a swap.
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST(Base64, Rfc4648Vectors) {
  // The first seven rows go through the possible remainders modulo 3, and so through two, one and
  // no "=". The last row reaches the end of the alphabet: FF FE FD splits into the six-bit values
  // 63, 63, 59, 61, which are "/", "/", "7", "9".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {Bytes({0x00}), "AA=="},
      {Bytes({0xFF, 0xFE, 0xFD}), "//79"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(coded, EncodeBase64(plain)) << plain;
    EXPECT_EQ(plain, DecodeBase64(coded)) << coded;
  }
}

TEST(Base64, EncodeIsOneLineAndMatchesOpenSsl) {
  std::mt19937 rng(11);
  // 57 bytes fill exactly 76 characters and 58 need 80, so an encoder that wrapped its lines at 76
  // would show up here.
  for (size_t n : {1u, 2u, 3u, 57u, 58u, 76u, 100u, 1000u, 4099u}) {
    const std::string data = Random(rng, n);
    // Room for the padded text plus the NUL that EVP_EncodeBlock appends: n = 58 gives 60 / 3 * 4
    // + 1 = 81. The returned length leaves the NUL out, so the resize below cuts it off before the
    // comparison.
    std::string ref((n + 2) / 3 * 4 + 1, '\0');
    int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(n));
    ref.resize(len);
    const std::string enc = EncodeBase64(data);
    EXPECT_EQ(ref, enc) << n;
    EXPECT_EQ(std::string::npos, enc.find_first_of("\r\n")) << n;
    EXPECT_EQ((n + 2) / 3 * 4, enc.size());
    EXPECT_EQ(data, DecodeBase64(enc));
  }
}

TEST(Base64, DecodeSkipsLineBreaksPaddingAndStrayBytes) {
  std::mt19937 rng(12);
  const std::string data = Random(rng, 200);
  const std::string enc = EncodeBase64(data);
  std::string wrapped;
  // 200 bytes encode to 268 characters, cut here into lines of 76, 76, 76 and 40. The line length
  // is a multiple of 4, so no group is split here; the tab and "=" case below does split one.
  for (size_t i = 0; i < enc.size(); i += 76) wrapped += enc.substr(i, 76) + "\r\n";
  EXPECT_EQ(data, DecodeBase64(wrapped));

  // Without its padding, with blanks, "=" in the middle and bytes above 127.
  EXPECT_EQ("fo", DecodeBase64("Zm8"));
  // Two characters carry 12 bits: one whole byte and four bits left over, which are dropped.
  EXPECT_EQ("f", DecodeBase64("Zg"));
  // The "=" inside "Y=mFy" neither ends the text nor starts a new group: the characters around it
  // still join as "YmFy", which gives "bar".
  EXPECT_EQ("foobar", DecodeBase64(" Zm9v\tY=mFy\xC3\xA9\x80 "));
  EXPECT_EQ("foob", DecodeBase64("Zm9vYg"));
  // A lone last character gives nothing.
  EXPECT_EQ("foo", DecodeBase64("Zm9vY"));
  EXPECT_EQ("", DecodeBase64("===\r\n"));
}

// ---------------------------------------------------------------------------------------------
// MD5 and SHA-1

TEST(Md5, Rfc1321Vectors) {
  // The last two inputs, of 62 and 80 bytes, need a second 64-byte block: the padding takes at
  // least 9 bytes, so a single block has room for only 55.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(out, Hex(Md5Digest(in))) << in;
}

TEST(Md5, MatchesOpenSslOnRandomInput) {
  std::mt19937 rng(1);
  // Runs the end of the message through each position in a 64-byte block several times, including
  // the step from 55 to 56 bytes where the padding spills into a further block. ASSERT stops at
  // the first length that differs.
  for (size_t n = 0; n < 300; ++n) {
    const std::string data = Random(rng, n);
    ASSERT_EQ(OsslDigest(EVP_md5(), data), Md5Digest(data)) << n;
  }
  const std::string big = Random(rng, 100000);
  EXPECT_EQ(OsslDigest(EVP_md5(), big), Md5Digest(big));
}

TEST(Md5, PiecewiseFeedingEqualsOneCall) {
  std::mt19937 rng(2);
  const std::string data = Random(rng, 1000);
  // Steps of 63 and 65 move the block boundary by one byte with each call, 64 keeps to it, and 333
  // leaves a single byte for the last call (3 * 333 = 999).
  for (size_t step : {1u, 7u, 63u, 64u, 65u, 333u}) {
    // Final() spends the context, so each step size needs a new one.
    TMd5Context c;
    for (size_t i = 0; i < data.size(); i += step) c.Update(data.substr(i, step));
    EXPECT_EQ(Md5Digest(data), c.Final()) << step;
  }
}

TEST(Sha1, Fips180Vectors) {
  // The 56-byte text is the shortest length at which the padding no longer fits the first block. A
  // million bytes are exactly 15625 blocks, so there the padding forms a block of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}};
  // Names the case by its size, since printing the input could put a million characters in the
  // failure message.
  for (const auto& [in, out] : cases) EXPECT_EQ(out, Hex(Sha1Digest(in))) << in.size();
}

TEST(Sha1, MatchesOpenSslOnRandomInput) {
  std::mt19937 rng(3);
  for (size_t n = 0; n < 300; ++n) {
    const std::string data = Random(rng, n);
    ASSERT_EQ(OsslDigest(EVP_sha1(), data), Sha1Digest(data)) << n;
  }
  const std::string big = Random(rng, 100000);
  EXPECT_EQ(OsslDigest(EVP_sha1(), big), Sha1Digest(big));
}

// A copied state goes on from where the original stood, and the two stay apart.
TEST(DigestContexts, CopyGoesOnFromTheSameState) {
  TSha1Context a;
  a.Update("abc");
  TSha1Context b = a;
  // `b` is fed and finished before `a`. If the two shared one libcrypto context, the tail would be
  // hashed twice and the first Final() would spend the state of both.
  b.Update("dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  a.Update("dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1", Hex(b.Final()));
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1", Hex(a.Final()));
  TMd5Context m;
  m.Update("message ");
  TMd5Context n;
  // Assignment, unlike the copy construction above, has to replace a context that `n` already
  // owns.
  n = m;
  m.Update("digest");
  n.Update("digest");
  EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", Hex(m.Final()));
  EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", Hex(n.Final()));
}

// ---------------------------------------------------------------------------------------------
// HMAC (RFC 2202)

TEST(Hmac, Rfc2202Vectors) {
  std::string k25;
  for (int i = 1; i <= 25; ++i) k25 += static_cast<char>(i);
  // MD5 and SHA-1 cases share data; where their keys differ (16 vs 20 bytes) both are listed.
  struct TCase {
    std::string key, text, expect;
    bool sha;
  };
  // The 80-byte keys exceed the 64-byte block and so take the path that digests the key first. The
  // "Truncation" rows expect the full digest, as these functions do not shorten their result.
  const std::vector<TCase> cases = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d", false},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738", false},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6", false},
      {k25, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79", false},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c", false},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", false},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e", false},
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00", true},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", true},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
       true},
      {k25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da", true},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
       true},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", true},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expect, Hex(c.sha ? HmacSha1(c.text, c.key) : HmacMd5(c.text, c.key)))
        << c.text << " sha=" << c.sha;
  }
}

TEST(Hmac, MatchesOpenSslOnRandomKeysAndTexts) {
  std::mt19937 rng(5);
  // Key lengths around the 64-byte block, where a key is used directly or digested first.
  for (size_t klen : {0u, 1u, 16u, 20u, 63u, 64u, 65u, 200u}) {
    // The inner hash begins with one 64-byte block made from the key, so the text starts on a
    // block boundary. Lengths 55 and 119 (64 + 55) are the longest whose padding still fits their
    // last block.
    for (size_t tlen : {0u, 1u, 55u, 64u, 119u, 1000u}) {
      const std::string key = Random(rng, klen);
      const std::string text = Random(rng, tlen);
      EXPECT_EQ(OsslHmac(EVP_md5(), text, key), HmacMd5(text, key)) << klen << "/" << tlen;
      EXPECT_EQ(OsslHmac(EVP_sha1(), text, key), HmacSha1(text, key)) << klen << "/" << tlen;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Long hash

std::string Repeated(const std::string& v, size_t length) {
  // Appends whole copies until there is enough, then cuts: "abc" to length 7 grows to 9 bytes and
  // is cut to "abcabca". `v` must not be empty unless `length` is 0, or the loop would not end.
  std::string s;
  while (s.size() < length) s += v;
  s.resize(length);
  return s;
}

TEST(LongHash, Rfc3414PasswordDigests) {
  // The Ku values of RFC 3414 appendix A.3 for the password "maplesyrup".
  EXPECT_EQ("9faf3283884e92834ebc9847d8edd963", Hex(Md5LongHash("maplesyrup", 1048576)));
  // 1048576 is no multiple of the 10-byte password: after 104857 whole copies, the last one
  // contributes only "maples".
  EXPECT_EQ("9fb5cc0381497b3793528939ff788d5d79145211", Hex(Sha1LongHash("maplesyrup", 1048576)));
}

TEST(LongHash, MatchesDigestOfTheRepeatedString) {
  std::mt19937 rng(6);
  for (size_t vlen : {1u, 3u, 8u, 10u, 63u, 64u, 65u, 100u, 1500u}) {
    const std::string v = Random(rng, vlen);
    // For each value this covers no copy, part of one, exactly one and one byte more. The size_t{}
    // forms give the list a single element type, which the range-for needs to deduce it.
    for (size_t len : {size_t{0}, size_t{1}, vlen, vlen + 1, size_t{63}, size_t{64}, size_t{65},
                       size_t{1031}, size_t{70001}}) {
      const std::string full = Repeated(v, len);
      ASSERT_EQ(OsslDigest(EVP_md5(), full), Md5LongHash(v, static_cast<int32_t>(len)))
          << vlen << "/" << len;
      ASSERT_EQ(OsslDigest(EVP_sha1(), full), Sha1LongHash(v, static_cast<int32_t>(len)))
          << vlen << "/" << len;
    }
  }
}

TEST(LongHash, EdgeCases) {
  // With the length equal to the value's own, the long hash is the plain digest.
  EXPECT_EQ(Md5Digest("secret"), Md5LongHash("secret", 6));
  EXPECT_EQ(Sha1Digest("secret"), Sha1LongHash("secret", 6));
  EXPECT_EQ(Md5Digest(""), Md5LongHash("secret", 0));
  EXPECT_EQ(Sha1Digest(""), Sha1LongHash("secret", 0));
  // The leading part of the last copy.
  EXPECT_EQ(Md5Digest("secretsecrets"), Md5LongHash("secret", 13));
  // 15 is two whole copies of 6 and the 3 bytes "sec".
  EXPECT_EQ(Sha1Digest("secretsecretsec"), Sha1LongHash("secret", 15));
  EXPECT_THROW(Md5LongHash("", 1048576), ELongHashError);
  // An empty value is refused even when the length is 0 and no byte of it would be needed.
  EXPECT_THROW(Sha1LongHash("", 0), ELongHashError);
}

TEST(LongHash, RepeatedFeedAfterAnUnalignedStart) {
  std::mt19937 rng(7);
  // The context already holds a partial block when the repetition begins, so copies of `v` cannot
  // be assumed to start on a block boundary. 5000 bytes of a 9-byte value also end inside a copy
  // (555 * 9 + 5).
  for (size_t pre : {1u, 13u, 63u}) {
    const std::string head = Random(rng, pre);
    const std::string v = Random(rng, 9);
    TMd5Context m;
    m.Update(head);
    m.UpdateRepeated(v, 5000);
    EXPECT_EQ(OsslDigest(EVP_md5(), head + Repeated(v, 5000)), m.Final()) << pre;
    TSha1Context s;
    s.Update(head);
    s.UpdateRepeated(v, 5000);
    EXPECT_EQ(OsslDigest(EVP_sha1(), head + Repeated(v, 5000)), s.Final()) << pre;
  }
}

// ---------------------------------------------------------------------------------------------
// Percent-decoding

TEST(UrlDecode, Cases) {
  // Only one break is dropped per "%": CR LF and LF CR count as one, two equal bytes as two. In
  // "ab%\r" the CR is the only byte left, so the rule for a short end wins. The "%00x" row gives
  // its length explicitly because its result starts with a zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a%20b", "a b"},
      {"%41%62%7e%7E", "Ab~~"},
      {"%00x", std::string("\0x", 2)},
      {"%zz1", "%zz1"},  // not hex: the "%" is copied, the walk goes on after it
      {"%%41", "%A"},    // the second "%" starts a valid escape
      {"%4g", "%4g"},
      {"a%\r\nb", "ab"},  // soft line breaks vanish
      {"a%\n\rb", "ab"},
      {"a%\rb", "ab"},
      {"a%\nb", "ab"},
      {"a%\r\rb", "a\rb"},  // two CRs are two breaks; only the first is dropped
      {"a%\n\nb", "a\nb"},
      {"ab%4", "ab"},  // fewer than two bytes behind the "%": the walk ends
      {"ab%", "ab"},
      {"ab%\r", "ab"},
      {"x%41%", "xA"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(out, UrlDecode(in)) << in;
}

}  // namespace
}  // namespace kv
