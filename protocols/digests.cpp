// Digests and codecs: Base64, MD5, SHA-1, HMAC, long hash, percent-decoding.
#include "protocols/digests.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KV_HAVE_X86 1
#endif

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
// MD5 (RFC 1321)

namespace {

inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

}  // namespace

namespace digest_detail {

void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // The round functions F, H and I; G is folded into its own step below.
#define KV_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define KV_H(x, y, z) ((x) ^ (y) ^ (z))
#define KV_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define KV_STEP(f, a, b, c, d, k, s, t) \
  a += f(b, c, d) + x[k] + (t);         \
  a = Rotl(a, s) + b;
// G as (b AND d) + (c AND NOT d): the second term does not wait for b, the newest word.
#define KV_STEPG(a, b, c, d, k, s, t) \
  a += x[k] + (t) + ((c) & ~(d));     \
  a += (b) & (d);                     \
  a = Rotl(a, s) + b;
    KV_STEP(KV_F, a, b, c, d, 0, 7, 0xd76aa478)
    KV_STEP(KV_F, d, a, b, c, 1, 12, 0xe8c7b756)
    KV_STEP(KV_F, c, d, a, b, 2, 17, 0x242070db)
    KV_STEP(KV_F, b, c, d, a, 3, 22, 0xc1bdceee)
    KV_STEP(KV_F, a, b, c, d, 4, 7, 0xf57c0faf)
    KV_STEP(KV_F, d, a, b, c, 5, 12, 0x4787c62a)
    KV_STEP(KV_F, c, d, a, b, 6, 17, 0xa8304613)
    KV_STEP(KV_F, b, c, d, a, 7, 22, 0xfd469501)
    KV_STEP(KV_F, a, b, c, d, 8, 7, 0x698098d8)
    KV_STEP(KV_F, d, a, b, c, 9, 12, 0x8b44f7af)
    KV_STEP(KV_F, c, d, a, b, 10, 17, 0xffff5bb1)
    KV_STEP(KV_F, b, c, d, a, 11, 22, 0x895cd7be)
    KV_STEP(KV_F, a, b, c, d, 12, 7, 0x6b901122)
    KV_STEP(KV_F, d, a, b, c, 13, 12, 0xfd987193)
    KV_STEP(KV_F, c, d, a, b, 14, 17, 0xa679438e)
    KV_STEP(KV_F, b, c, d, a, 15, 22, 0x49b40821)

    KV_STEPG(a, b, c, d, 1, 5, 0xf61e2562)
    KV_STEPG(d, a, b, c, 6, 9, 0xc040b340)
    KV_STEPG(c, d, a, b, 11, 14, 0x265e5a51)
    KV_STEPG(b, c, d, a, 0, 20, 0xe9b6c7aa)
    KV_STEPG(a, b, c, d, 5, 5, 0xd62f105d)
    KV_STEPG(d, a, b, c, 10, 9, 0x02441453)
    KV_STEPG(c, d, a, b, 15, 14, 0xd8a1e681)
    KV_STEPG(b, c, d, a, 4, 20, 0xe7d3fbc8)
    KV_STEPG(a, b, c, d, 9, 5, 0x21e1cde6)
    KV_STEPG(d, a, b, c, 14, 9, 0xc33707d6)
    KV_STEPG(c, d, a, b, 3, 14, 0xf4d50d87)
    KV_STEPG(b, c, d, a, 8, 20, 0x455a14ed)
    KV_STEPG(a, b, c, d, 13, 5, 0xa9e3e905)
    KV_STEPG(d, a, b, c, 2, 9, 0xfcefa3f8)
    KV_STEPG(c, d, a, b, 7, 14, 0x676f02d9)
    KV_STEPG(b, c, d, a, 12, 20, 0x8d2a4c8a)

    KV_STEP(KV_H, a, b, c, d, 5, 4, 0xfffa3942)
    KV_STEP(KV_H, d, a, b, c, 8, 11, 0x8771f681)
    KV_STEP(KV_H, c, d, a, b, 11, 16, 0x6d9d6122)
    KV_STEP(KV_H, b, c, d, a, 14, 23, 0xfde5380c)
    KV_STEP(KV_H, a, b, c, d, 1, 4, 0xa4beea44)
    KV_STEP(KV_H, d, a, b, c, 4, 11, 0x4bdecfa9)
    KV_STEP(KV_H, c, d, a, b, 7, 16, 0xf6bb4b60)
    KV_STEP(KV_H, b, c, d, a, 10, 23, 0xbebfbc70)
    KV_STEP(KV_H, a, b, c, d, 13, 4, 0x289b7ec6)
    KV_STEP(KV_H, d, a, b, c, 0, 11, 0xeaa127fa)
    KV_STEP(KV_H, c, d, a, b, 3, 16, 0xd4ef3085)
    KV_STEP(KV_H, b, c, d, a, 6, 23, 0x04881d05)
    KV_STEP(KV_H, a, b, c, d, 9, 4, 0xd9d4d039)
    KV_STEP(KV_H, d, a, b, c, 12, 11, 0xe6db99e5)
    KV_STEP(KV_H, c, d, a, b, 15, 16, 0x1fa27cf8)
    KV_STEP(KV_H, b, c, d, a, 2, 23, 0xc4ac5665)

    KV_STEP(KV_I, a, b, c, d, 0, 6, 0xf4292244)
    KV_STEP(KV_I, d, a, b, c, 7, 10, 0x432aff97)
    KV_STEP(KV_I, c, d, a, b, 14, 15, 0xab9423a7)
    KV_STEP(KV_I, b, c, d, a, 5, 21, 0xfc93a039)
    KV_STEP(KV_I, a, b, c, d, 12, 6, 0x655b59c3)
    KV_STEP(KV_I, d, a, b, c, 3, 10, 0x8f0ccc92)
    KV_STEP(KV_I, c, d, a, b, 10, 15, 0xffeff47d)
    KV_STEP(KV_I, b, c, d, a, 1, 21, 0x85845dd1)
    KV_STEP(KV_I, a, b, c, d, 8, 6, 0x6fa87e4f)
    KV_STEP(KV_I, d, a, b, c, 15, 10, 0xfe2ce6e0)
    KV_STEP(KV_I, c, d, a, b, 6, 15, 0xa3014314)
    KV_STEP(KV_I, b, c, d, a, 13, 21, 0x4e0811a1)
    KV_STEP(KV_I, a, b, c, d, 4, 6, 0xf7537e82)
    KV_STEP(KV_I, d, a, b, c, 11, 10, 0xbd3af235)
    KV_STEP(KV_I, c, d, a, b, 2, 15, 0x2ad7d2bb)
    KV_STEP(KV_I, b, c, d, a, 9, 21, 0xeb86d391)
#undef KV_STEP
#undef KV_STEPG
#undef KV_F
#undef KV_H
#undef KV_I
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// ---------------------------------------------------------------------------------------------
// SHA-1 (FIPS 180-1), portable form

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    // Message schedule kept in a ring of 16 words.
#define KV_W(t) \
  (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define KV_R(a, b, c, d, e, f, k, wt) \
  e += Rotl(a, 5) + (f) + (k) + (wt); \
  b = Rotl(b, 30);
#define KV_F1(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define KV_F2(b, c, d) ((b) ^ (c) ^ (d))
#define KV_F3(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
#define KV_R0(a, b, c, d, e, t) KV_R(a, b, c, d, e, KV_F1(b, c, d), 0x5A827999u, w[t])
#define KV_R1(a, b, c, d, e, t) KV_R(a, b, c, d, e, KV_F1(b, c, d), 0x5A827999u, KV_W(t))
#define KV_R2(a, b, c, d, e, t) KV_R(a, b, c, d, e, KV_F2(b, c, d), 0x6ED9EBA1u, KV_W(t))
#define KV_R3(a, b, c, d, e, t) KV_R(a, b, c, d, e, KV_F3(b, c, d), 0x8F1BBCDCu, KV_W(t))
#define KV_R4(a, b, c, d, e, t) KV_R(a, b, c, d, e, KV_F2(b, c, d), 0xCA62C1D6u, KV_W(t))
#define KV_FIVE(R, t)       \
  R(a, b, c, d, e, (t) + 0) \
  R(e, a, b, c, d, (t) + 1) \
  R(d, e, a, b, c, (t) + 2) \
  R(c, d, e, a, b, (t) + 3) \
  R(b, c, d, e, a, (t) + 4)
    KV_FIVE(KV_R0, 0)
    KV_FIVE(KV_R0, 5)
    KV_FIVE(KV_R0, 10)
    KV_R0(a, b, c, d, e, 15)
    KV_R1(e, a, b, c, d, 16)
    KV_R1(d, e, a, b, c, 17)
    KV_R1(c, d, e, a, b, 18)
    KV_R1(b, c, d, e, a, 19)
    KV_FIVE(KV_R2, 20)
    KV_FIVE(KV_R2, 25)
    KV_FIVE(KV_R2, 30)
    KV_FIVE(KV_R2, 35)
    KV_FIVE(KV_R3, 40)
    KV_FIVE(KV_R3, 45)
    KV_FIVE(KV_R3, 50)
    KV_FIVE(KV_R3, 55)
    KV_FIVE(KV_R4, 60)
    KV_FIVE(KV_R4, 65)
    KV_FIVE(KV_R4, 70)
    KV_FIVE(KV_R4, 75)
#undef KV_FIVE
#undef KV_R0
#undef KV_R1
#undef KV_R2
#undef KV_R3
#undef KV_R4
#undef KV_F1
#undef KV_F2
#undef KV_F3
#undef KV_R
#undef KV_W
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

// ---------------------------------------------------------------------------------------------
// SHA-1 with the SHA instructions (SHA-NI)

#ifdef KV_HAVE_X86

namespace {

// One group of four rounds. M holds the message words of the groups i .. i+3 (mod 4); the
// group's own words are computed here from the four before it once i >= 4. `prev` is ABCD as
// it stood before the previous group, from which sha1nexte derives this group's E.
template <int I>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Sha1NiGroup(
    __m128i& abcd, __m128i& prev, __m128i& e0, __m128i (&m)[4], const uint8_t* data, __m128i mask) {
  constexpr int k = I & 3;
  if constexpr (I < 4) {
    m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * I)), mask);
  } else {
    m[k] = _mm_sha1msg2_epu32(
        _mm_xor_si128(_mm_sha1msg1_epu32(m[k], m[(I + 1) & 3]), m[(I + 2) & 3]), m[(I + 3) & 3]);
  }
  __m128i e;
  if constexpr (I == 0) {
    e = _mm_add_epi32(e0, m[k]);
  } else {
    e = _mm_sha1nexte_epu32(prev, m[k]);
  }
  prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
}

template <int... Is>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Sha1NiAllGroups(
    std::integer_sequence<int, Is...>, __m128i& abcd, __m128i& prev, __m128i& e0, __m128i (&m)[4],
    const uint8_t* data, __m128i mask) {
  (Sha1NiGroup<Is>(abcd, prev, e0, m, data, mask), ...);
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksShaNi(uint32_t state[5],
                                                                 const uint8_t* data,
                                                                 size_t blocks) {
  // ABCD lives in one register with A in the top lane; E in the top lane of another.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i prev = abcd;
    __m128i m[4];
    Sha1NiAllGroups(std::make_integer_sequence<int, 20>{}, abcd, prev, e0, m, data, mask);
    e0 = _mm_sha1nexte_epu32(prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool CpuHasShaInstructions() {
  static const bool has = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return has;
}

#else

void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks) {
  Sha1BlocksPortable(state, data, blocks);
}
bool CpuHasShaInstructions() {
  return false;
}

#endif

namespace {
std::atomic<bool> g_forcePortableSha1{false};
}

void ForcePortableSha1(bool portable) {
  g_forcePortableSha1.store(portable, std::memory_order_relaxed);
}

}  // namespace digest_detail

// ---------------------------------------------------------------------------------------------
// The running states

namespace {

using TBlockFn = void (*)(uint32_t*, const uint8_t*, size_t);

TBlockFn Sha1BlockFunction() {
  if (!digest_detail::g_forcePortableSha1.load(std::memory_order_relaxed) &&
      digest_detail::CpuHasShaInstructions()) {
    return digest_detail::Sha1BlocksShaNi;
  }
  return digest_detail::Sha1BlocksPortable;
}

// The buffered feeding shared by both digests.
template <typename Blocks>
void Feed(uint32_t* state, uint64_t& count, uint8_t* buffer, const uint8_t* p, size_t len,
          Blocks blocks) {
  size_t used = static_cast<size_t>(count & 63);
  count += len;
  if (used) {
    size_t take = 64 - used;
    if (len < take) {
      std::memcpy(buffer + used, p, len);
      return;
    }
    std::memcpy(buffer + used, p, take);
    blocks(state, buffer, 1);
    p += take;
    len -= take;
  }
  if (len >= 64) {
    blocks(state, p, len / 64);
    p += len / 64 * 64;
    len %= 64;
  }
  if (len) std::memcpy(buffer, p, len);
}

// Feeds the first `length` bytes of `value` repeated. A pattern of the value repeated a little
// past kRunBlocks blocks lets runs of whole blocks be compressed in place from the pattern,
// starting at the phase where the previous run stopped: memory is the value plus about 1 KiB,
// whatever `length` is.
void FeedRepeated(uint32_t* state, uint64_t& count, uint8_t* buffer, std::string_view value,
                  uint64_t length, TBlockFn blocks) {
  const size_t n = value.size();
  if (length <= n) {
    Feed(state, count, buffer, reinterpret_cast<const uint8_t*>(value.data()),
         static_cast<size_t>(length), blocks);
    return;
  }
  constexpr size_t kRunBlocks = 16;
  std::string pattern;
  pattern.reserve(n + 64 * kRunBlocks + n);
  while (pattern.size() < n + 64 * kRunBlocks) pattern.append(value);
  const auto* pat = reinterpret_cast<const uint8_t*>(pattern.data());

  uint64_t pos = 0;  // bytes of the repeated stream fed so far
  // Up to the next block boundary through the buffer.
  const size_t head = static_cast<size_t>((64 - (count & 63)) & 63);
  if (head) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(head, length));
    Feed(state, count, buffer, pat, take, blocks);
    pos = take;
  }
  uint64_t full = (length - pos) / 64;
  size_t phase = static_cast<size_t>(pos % n);
  count += full * 64;
  pos += full * 64;
  while (full > 0) {
    const size_t run = static_cast<size_t>(std::min<uint64_t>(full, kRunBlocks));
    blocks(state, pat + phase, run);
    phase = (phase + 64 * run) % n;
    full -= run;
  }
  const size_t rest = static_cast<size_t>(length - pos);
  if (rest) Feed(state, count, buffer, pat + phase, rest, blocks);
}

template <typename Ctx>
std::string LongHash(std::string_view value, int32_t length) {
  if (value.empty()) throw ELongHashError("long hash of an empty value");
  Ctx ctx;
  if (length > 0) ctx.UpdateRepeated(value, static_cast<uint64_t>(length));
  return ctx.Final();
}

// RFC 2104 with a 64-byte block.
template <typename Ctx>
std::string Hmac(std::string_view text, std::string_view key) {
  uint8_t k[64] = {};
  if (key.size() > 64) {
    Ctx kc;
    kc.Update(key);
    const std::string d = kc.Final();
    std::memcpy(k, d.data(), d.size());
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  Ctx inner;
  inner.Update(pad, 64);
  inner.Update(text);
  const std::string innerDigest = inner.Final();
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5C;
  Ctx outer;
  outer.Update(pad, 64);
  outer.Update(innerDigest);
  return outer.Final();
}

}  // namespace

TMd5Context::TMd5Context() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void TMd5Context::Update(const void* data, size_t len) {
  Feed(state_, count_, buffer_, static_cast<const uint8_t*>(data), len, digest_detail::Md5Blocks);
}

void TMd5Context::UpdateRepeated(std::string_view value, uint64_t length) {
  FeedRepeated(state_, count_, buffer_, value, length, digest_detail::Md5Blocks);
}

std::string TMd5Context::Final() {
  const uint64_t bits = count_ * 8;
  uint8_t pad[72] = {0x80};
  size_t used = static_cast<size_t>(count_ & 63);
  size_t padLen = (used < 56) ? 56 - used : 120 - used;
  Update(pad, padLen);
  uint8_t len[8];
  StoreLe32(len, static_cast<uint32_t>(bits));
  StoreLe32(len + 4, static_cast<uint32_t>(bits >> 32));
  Update(len, 8);
  std::string out(16, '\0');
  for (int i = 0; i < 4; ++i) StoreLe32(reinterpret_cast<uint8_t*>(out.data()) + 4 * i, state_[i]);
  return out;
}

TSha1Context::TSha1Context()
    : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
      blocks_(Sha1BlockFunction()) {}

void TSha1Context::Update(const void* data, size_t len) {
  Feed(state_, count_, buffer_, static_cast<const uint8_t*>(data), len, blocks_);
}

void TSha1Context::UpdateRepeated(std::string_view value, uint64_t length) {
  FeedRepeated(state_, count_, buffer_, value, length, blocks_);
}

std::string TSha1Context::Final() {
  const uint64_t bits = count_ * 8;
  uint8_t pad[72] = {0x80};
  size_t used = static_cast<size_t>(count_ & 63);
  size_t padLen = (used < 56) ? 56 - used : 120 - used;
  Update(pad, padLen);
  uint8_t len[8];
  StoreBe32(len, static_cast<uint32_t>(bits >> 32));
  StoreBe32(len + 4, static_cast<uint32_t>(bits));
  Update(len, 8);
  std::string out(20, '\0');
  for (int i = 0; i < 5; ++i) StoreBe32(reinterpret_cast<uint8_t*>(out.data()) + 4 * i, state_[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The one-call functions

std::string Md5Digest(std::string_view data) {
  TMd5Context c;
  c.Update(data);
  return c.Final();
}

std::string Sha1Digest(std::string_view data) {
  TSha1Context c;
  c.Update(data);
  return c.Final();
}

std::string HmacMd5(std::string_view text, std::string_view key) {
  return Hmac<TMd5Context>(text, key);
}
std::string HmacSha1(std::string_view text, std::string_view key) {
  return Hmac<TSha1Context>(text, key);
}

std::string Md5LongHash(std::string_view value, int32_t length) {
  return LongHash<TMd5Context>(value, length);
}
std::string Sha1LongHash(std::string_view value, int32_t length) {
  return LongHash<TSha1Context>(value, length);
}

}  // namespace kv
