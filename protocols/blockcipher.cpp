// Block ciphers: the modes of operation, DES and triple DES, AES in T-table form.
#include "protocols/blockcipher.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kv {

namespace {

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t Rotr(uint32_t x, unsigned n) {
  n &= 31;
  return n ? (x >> n) | (x << (32 - n)) : x;
}

inline uint8_t* Bytes(std::string& s) {
  return reinterpret_cast<uint8_t*>(s.data());
}
inline const uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

constexpr size_t kMaxBlock = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBlockCipher: state and modes

TBlockCipher::TBlockCipher(std::string_view Key) {
  Create(Key);
}

void TBlockCipher::Create(std::string_view Key) {
  SetupKey(Key);
  IV = EncryptECB(std::string(static_cast<size_t>(BlockSize()), '\0'));
  IV.resize(static_cast<size_t>(BlockSize()), '\0');
  Reset();
}

void TBlockCipher::SetupKey(std::string_view) {}

int TBlockCipher::BlockSize() const {
  return 8;
}

void TBlockCipher::SetIV(std::string_view Value) {
  IV.assign(Value.substr(0, static_cast<size_t>(BlockSize())));
  IV.resize(static_cast<size_t>(BlockSize()), '\0');
  Reset();
}

std::string TBlockCipher::GetIV() const {
  return CV;
}

void TBlockCipher::Reset() {
  CV = IV;
}

std::string TBlockCipher::EncryptECB(std::string_view InData) {
  return std::string(InData);
}
std::string TBlockCipher::DecryptECB(std::string_view InData) {
  return std::string(InData);
}

void TBlockCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  std::memmove(out, in, static_cast<size_t>(BlockSize()));
}
void TBlockCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  std::memmove(out, in, static_cast<size_t>(BlockSize()));
}

std::string TBlockCipher::CipherECB(std::string_view InData, bool encrypt) const {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string block(InData.substr(0, b));
  block.resize(b, '\0');
  if (encrypt) {
    EncryptBlock(Bytes(block), Bytes(block));
  } else {
    DecryptBlock(Bytes(block), Bytes(block));
  }
  return block;
}

void TBlockCipher::IncrementCounter() {
  for (size_t i = CV.size(); i-- > 0;) {
    if (++CV[i] != 0) break;  // no carry into the byte before
  }
}

void TBlockCipher::Tail(const uint8_t* in, uint8_t* out, size_t r) {
  uint8_t* cv = Bytes(CV);
  EncryptBlock(cv, cv);
  for (size_t i = 0; i < r; ++i) out[i] = in[i] ^ cv[i];
}

std::string TBlockCipher::EncryptCBC(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t* cv = Bytes(CV);
  size_t i = 0;
  for (; i + b <= Indata.size(); i += b) {
    for (size_t j = 0; j < b; ++j) cv[j] ^= in[i + j];
    EncryptBlock(cv, cv);  // CV := E(P xor CV) is the ciphertext block
    std::memcpy(o + i, cv, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

std::string TBlockCipher::DecryptCBC(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t* cv = Bytes(CV);
  size_t i = 0;
  for (; i + b <= Indata.size(); i += b) {
    DecryptBlock(in + i, o + i);
    for (size_t j = 0; j < b; ++j) o[i + j] ^= cv[j];
    std::memcpy(cv, in + i, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

std::string TBlockCipher::EncryptCFB8bit(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  uint8_t* cv = Bytes(CV);
  uint8_t t[kMaxBlock];
  for (size_t i = 0; i < Indata.size(); ++i) {
    EncryptBlock(cv, t);
    const uint8_t c = static_cast<uint8_t>(Indata[i]) ^ t[0];
    std::memmove(cv, cv + 1, b - 1);
    cv[b - 1] = c;
    out[i] = static_cast<char>(c);
  }
  return out;
}

std::string TBlockCipher::DecryptCFB8bit(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  uint8_t* cv = Bytes(CV);
  uint8_t t[kMaxBlock];
  for (size_t i = 0; i < Indata.size(); ++i) {
    EncryptBlock(cv, t);
    const uint8_t c = static_cast<uint8_t>(Indata[i]);
    out[i] = static_cast<char>(c ^ t[0]);
    std::memmove(cv, cv + 1, b - 1);
    cv[b - 1] = c;
  }
  return out;
}

std::string TBlockCipher::EncryptCFBblock(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t* cv = Bytes(CV);
  size_t i = 0;
  for (; i + b <= Indata.size(); i += b) {
    EncryptBlock(cv, cv);
    for (size_t j = 0; j < b; ++j) cv[j] ^= in[i + j];  // C := P xor E(CV); CV := C
    std::memcpy(o + i, cv, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

std::string TBlockCipher::DecryptCFBblock(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t* cv = Bytes(CV);
  size_t i = 0;
  for (; i + b <= Indata.size(); i += b) {
    EncryptBlock(cv, cv);
    for (size_t j = 0; j < b; ++j) o[i + j] = in[i + j] ^ cv[j];
    std::memcpy(cv, in + i, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

std::string TBlockCipher::EncryptOFB(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t* cv = Bytes(CV);
  size_t i = 0;
  for (; i + b <= Indata.size(); i += b) {
    EncryptBlock(cv, cv);
    for (size_t j = 0; j < b; ++j) o[i + j] = in[i + j] ^ cv[j];
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

std::string TBlockCipher::DecryptOFB(std::string_view Indata) {
  return EncryptOFB(Indata);
}

std::string TBlockCipher::EncryptCTR(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t k[kMaxBlock];
  for (size_t i = 0; i < Indata.size(); i += b) {
    EncryptBlock(Bytes(CV), k);
    IncrementCounter();
    const size_t n = std::min(b, Indata.size() - i);  // the tail uses the first r bytes of K
    for (size_t j = 0; j < n; ++j) o[i + j] = in[i + j] ^ k[j];
  }
  return out;
}

std::string TBlockCipher::DecryptCTR(std::string_view Indata) {
  return EncryptCTR(Indata);
}

// ---------------------------------------------------------------------------------------------
// DES (FIPS 46-3) on two 32-bit halves with combined S-box and permutation tables

namespace {

// The tables as the standard prints them, one row a line.
// clang-format off
constexpr uint8_t kSBox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}};

// The permutation P of the round function (1-based source bit of each output bit).
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
                              10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
                              14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
                              23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// clang-format on

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// SP[i][x]: S-box i applied to the 6-bit group x, placed in its four bits and passed through P.
struct TDesSpTables {
  uint32_t sp[8][64];
  constexpr TDesSpTables() : sp{} {
    for (int i = 0; i < 8; ++i) {
      for (int x = 0; x < 64; ++x) {
        const int row = ((x >> 4) & 2) | (x & 1);
        const int col = (x >> 1) & 15;
        const uint32_t s = uint32_t{kSBox[i][row * 16 + col]} << (28 - 4 * i);
        uint32_t p = 0;
        for (int k = 0; k < 32; ++k) {
          if (s & (0x80000000u >> (kP[k] - 1))) p |= 0x80000000u >> k;
        }
        sp[i][x] = p;
      }
    }
  }
};
constexpr TDesSpTables kSp;

// Swaps the bits of a selected by mask m with the bits of b n places below them.
inline void SwapMove(uint32_t& a, uint32_t& b, unsigned n, uint32_t m) {
  const uint32_t t = ((a >> n) ^ b) & m;
  b ^= t;
  a ^= t << n;
}

// The initial permutation IP on the block held as two big-endian halves; l and r come out as
// L0 and R0.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapMove(l, r, 4, 0x0f0f0f0fu);
  SwapMove(l, r, 16, 0x0000ffffu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(r, l, 8, 0x00ff00ffu);
  SwapMove(l, r, 1, 0x55555555u);
}

// The final permutation IP^-1: the same steps in reverse order.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  SwapMove(l, r, 1, 0x55555555u);
  SwapMove(r, l, 8, 0x00ff00ffu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(l, r, 16, 0x0000ffffu);
  SwapMove(l, r, 4, 0x0f0f0f0fu);
}

// f(R, K): expansion E read as eight overlapping 6-bit groups of R, XORed with the round key,
// through the SP tables. Group i starts at bit 4i of R (1-based, bit 32 wrapping to the front).
inline uint32_t DesF(uint32_t r, const uint8_t* k) {
  return kSp.sp[0][(Rotr(r, 27) & 63) ^ k[0]] ^ kSp.sp[1][(Rotr(r, 23) & 63) ^ k[1]] ^
         kSp.sp[2][(Rotr(r, 19) & 63) ^ k[2]] ^ kSp.sp[3][(Rotr(r, 15) & 63) ^ k[3]] ^
         kSp.sp[4][(Rotr(r, 11) & 63) ^ k[4]] ^ kSp.sp[5][(Rotr(r, 7) & 63) ^ k[5]] ^
         kSp.sp[6][(Rotr(r, 3) & 63) ^ k[6]] ^ kSp.sp[7][(Rotr(r, 31) & 63) ^ k[7]];
}

void DesKeySetup(const uint8_t key[8], TDesCipher::TDesKeySchedule& ks) {
  auto keyBit = [&](int pos) {  // 1-based bit of the 64-bit key, bit 1 the top of byte 0
    return (key[(pos - 1) >> 3] >> (7 - ((pos - 1) & 7))) & 1;
  };
  uint32_t c = 0, d = 0;  // 28 bits each, bit 1 of C the top of the 28
  for (int i = 0; i < 28; ++i) c = (c << 1) | static_cast<uint32_t>(keyBit(kPC1[i]));
  for (int i = 28; i < 56; ++i) d = (d << 1) | static_cast<uint32_t>(keyBit(kPC1[i]));
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffffu;
      d = ((d << 1) | (d >> 27)) & 0x0fffffffu;
    }
    auto cdBit = [&](int pos) {  // 1-based bit of C then D
      return pos <= 28 ? (c >> (28 - pos)) & 1 : (d >> (56 - pos)) & 1;
    };
    for (int g = 0; g < 8; ++g) {
      uint8_t v = 0;
      for (int j = 0; j < 6; ++j) v = static_cast<uint8_t>((v << 1) | cdBit(kPC2[g * 6 + j]));
      ks.k[round][g] = v;
    }
  }
}

void DesKeySetup(std::string_view key, TDesCipher::TDesKeySchedule& ks) {
  uint8_t k[8] = {};
  std::memcpy(k, key.data(), std::min<size_t>(key.size(), 8));
  DesKeySetup(k, ks);
}

// One DES block on the halves; `decrypt` runs the round keys backwards.
inline void DesRounds(uint32_t& l, uint32_t& r, const TDesCipher::TDesKeySchedule& ks,
                      bool decrypt) {
  if (!decrypt) {
    for (int round = 0; round < 16; round += 2) {
      l ^= DesF(r, ks.k[round]);
      r ^= DesF(l, ks.k[round + 1]);
    }
  } else {
    for (int round = 15; round > 0; round -= 2) {
      l ^= DesF(r, ks.k[round]);
      r ^= DesF(l, ks.k[round - 1]);
    }
  }
  std::swap(l, r);  // the output block is R16 L16
}

void DesBlock(const uint8_t* in, uint8_t* out, const TDesCipher::TDesKeySchedule& ks,
              bool decrypt) {
  uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
  InitialPermutation(l, r);
  DesRounds(l, r, ks, decrypt);
  FinalPermutation(l, r);
  StoreBe32(out, l);
  StoreBe32(out + 4, r);
}

// E_K3(D_K2(E_K1(x))) or its inverse with one IP and one FP: the permutations in between cancel.
void Des3Block(const uint8_t* in, uint8_t* out, const TDesCipher::TDesKeySchedule ks[3],
               bool decrypt) {
  uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
  InitialPermutation(l, r);
  if (!decrypt) {
    DesRounds(l, r, ks[0], false);
    DesRounds(l, r, ks[1], true);
    DesRounds(l, r, ks[2], false);
  } else {
    DesRounds(l, r, ks[2], true);
    DesRounds(l, r, ks[1], false);
    DesRounds(l, r, ks[0], true);
  }
  FinalPermutation(l, r);
  StoreBe32(out, l);
  StoreBe32(out + 4, r);
}

}  // namespace

TDesCipher::TDesCipher(std::string_view Key) {
  Create(Key);
}

void TDesCipher::SetupKey(std::string_view Key) {
  DesKeySetup(Key, KeyData);
}

std::string TDesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string TDesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void TDesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  DesBlock(in, out, KeyData, false);
}
void TDesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  DesBlock(in, out, KeyData, true);
}

T3DesCipher::T3DesCipher(std::string_view Key) {
  Create(Key);
}

void T3DesCipher::SetupKey(std::string_view Key) {
  std::string k(Key.substr(0, 24));
  const bool twoKey = Key.size() <= 16;
  k.resize(24, '\0');
  DesKeySetup(std::string_view(k).substr(0, 8), KeyData[0]);
  DesKeySetup(std::string_view(k).substr(8, 8), KeyData[1]);
  if (twoKey) {
    KeyData[2] = KeyData[0];
  } else {
    DesKeySetup(std::string_view(k).substr(16, 8), KeyData[2]);
  }
}

std::string T3DesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string T3DesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void T3DesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  Des3Block(in, out, KeyData, false);
}
void T3DesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  Des3Block(in, out, KeyData, true);
}

// ---------------------------------------------------------------------------------------------
// AES (FIPS 197) in four-table form

namespace {

constexpr uint8_t GfMul2(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = GfMul2(a);
    b >>= 1;
  }
  return p;
}

// The S-box, its inverse and the eight round tables, all derived from the field arithmetic of
// FIPS 197: S(x) is the affine map of the inverse of x in GF(2^8).
struct TAesTables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[4][256];
  uint32_t td[4][256];
  constexpr TAesTables() : sbox{}, inv{}, te{}, td{} {
    // Inverses through powers of the generator 3: log and exp tables first.
    uint8_t exp[255] = {};
    uint8_t log[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = p;
      log[p] = static_cast<uint8_t>(i);
      p = static_cast<uint8_t>(p ^ GfMul2(p));
    }
    for (int x = 0; x < 256; ++x) {
      const uint8_t invx = x ? exp[(255 - log[x]) % 255] : 0;
      uint8_t s = invx;
      uint8_t r = invx;
      for (int i = 0; i < 4; ++i) {
        r = static_cast<uint8_t>((r << 1) | (r >> 7));
        s ^= r;
      }
      s ^= 0x63;
      sbox[x] = s;
      inv[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
      const uint8_t s = sbox[x];
      const uint32_t e =
          (uint32_t{GfMul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | GfMul(s, 3);
      const uint8_t v = inv[x];
      const uint32_t d = (uint32_t{GfMul(v, 14)} << 24) | (uint32_t{GfMul(v, 9)} << 16) |
                         (uint32_t{GfMul(v, 13)} << 8) | GfMul(v, 11);
      for (int t = 0; t < 4; ++t) {
        te[t][x] = t ? (e >> (8 * t)) | (e << (32 - 8 * t)) : e;
        td[t][x] = t ? (d >> (8 * t)) | (d << (32 - 8 * t)) : d;
      }
    }
  }
};
constexpr TAesTables kAes;

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t{kAes.sbox[w >> 24]} << 24) | (uint32_t{kAes.sbox[(w >> 16) & 255]} << 16) |
         (uint32_t{kAes.sbox[(w >> 8) & 255]} << 8) | kAes.sbox[w & 255];
}

inline uint32_t InvMixColumn(uint32_t w) {
  return kAes.td[0][kAes.sbox[w >> 24]] ^ kAes.td[1][kAes.sbox[(w >> 16) & 255]] ^
         kAes.td[2][kAes.sbox[(w >> 8) & 255]] ^ kAes.td[3][kAes.sbox[w & 255]];
}

}  // namespace

TAesCipher::TAesCipher(std::string_view Key) {
  Create(Key);
}

int TAesCipher::BlockSize() const {
  return 16;
}

void TAesCipher::SetupKey(std::string_view Key) {
  size_t len = std::min<size_t>(Key.size(), 32);
  size_t nk;  // key words
  if (len <= 16) {
    nk = 4;
    numrounds = 10;
  } else if (len <= 24) {
    nk = 6;
    numrounds = 12;
  } else {
    nk = 8;
    numrounds = 14;
  }
  uint8_t key[32] = {};
  std::memcpy(key, Key.data(), len);
  const size_t words = 4 * (numrounds + 1);
  for (size_t i = 0; i < nk; ++i) rk[i] = LoadBe32(key + 4 * i);
  uint32_t rcon = 0x01000000u;
  for (size_t i = nk; i < words; ++i) {
    uint32_t t = rk[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ rcon;
      rcon = uint32_t{GfMul2(static_cast<uint8_t>(rcon >> 24))} << 24;
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    rk[i] = rk[i - nk] ^ t;
  }
  // Equivalent inverse cipher: round keys in reverse order, InvMixColumns on all but the
  // first and the last.
  for (size_t round = 0; round <= numrounds; ++round) {
    const uint32_t* src = rk + 4 * (numrounds - round);
    uint32_t* dst = drk + 4 * round;
    for (int j = 0; j < 4; ++j) {
      dst[j] = (round == 0 || round == numrounds) ? src[j] : InvMixColumn(src[j]);
    }
  }
}

std::string TAesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string TAesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void TAesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  const auto& te = kAes.te;
  const uint32_t* k = rk;
  uint32_t s0 = LoadBe32(in) ^ k[0], s1 = LoadBe32(in + 4) ^ k[1];
  uint32_t s2 = LoadBe32(in + 8) ^ k[2], s3 = LoadBe32(in + 12) ^ k[3];
  for (uint32_t round = 1; round < numrounds; ++round) {
    k += 4;
    const uint32_t t0 =
        te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 255] ^ te[2][(s2 >> 8) & 255] ^ te[3][s3 & 255] ^ k[0];
    const uint32_t t1 =
        te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 255] ^ te[2][(s3 >> 8) & 255] ^ te[3][s0 & 255] ^ k[1];
    const uint32_t t2 =
        te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 255] ^ te[2][(s0 >> 8) & 255] ^ te[3][s1 & 255] ^ k[2];
    const uint32_t t3 =
        te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 255] ^ te[2][(s1 >> 8) & 255] ^ te[3][s2 & 255] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  k += 4;
  const uint8_t* s = kAes.sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return ((uint32_t{s[a >> 24]} << 24) | (uint32_t{s[(b >> 16) & 255]} << 16) |
            (uint32_t{s[(c >> 8) & 255]} << 8) | s[d & 255]) ^
           key;
  };
  StoreBe32(out, last(s0, s1, s2, s3, k[0]));
  StoreBe32(out + 4, last(s1, s2, s3, s0, k[1]));
  StoreBe32(out + 8, last(s2, s3, s0, s1, k[2]));
  StoreBe32(out + 12, last(s3, s0, s1, s2, k[3]));
}

void TAesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  const auto& td = kAes.td;
  const uint32_t* k = drk;
  uint32_t s0 = LoadBe32(in) ^ k[0], s1 = LoadBe32(in + 4) ^ k[1];
  uint32_t s2 = LoadBe32(in + 8) ^ k[2], s3 = LoadBe32(in + 12) ^ k[3];
  for (uint32_t round = 1; round < numrounds; ++round) {
    k += 4;
    const uint32_t t0 =
        td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 255] ^ td[2][(s2 >> 8) & 255] ^ td[3][s1 & 255] ^ k[0];
    const uint32_t t1 =
        td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 255] ^ td[2][(s3 >> 8) & 255] ^ td[3][s2 & 255] ^ k[1];
    const uint32_t t2 =
        td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 255] ^ td[2][(s0 >> 8) & 255] ^ td[3][s3 & 255] ^ k[2];
    const uint32_t t3 =
        td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 255] ^ td[2][(s1 >> 8) & 255] ^ td[3][s0 & 255] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  k += 4;
  const uint8_t* v = kAes.inv;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return ((uint32_t{v[a >> 24]} << 24) | (uint32_t{v[(b >> 16) & 255]} << 16) |
            (uint32_t{v[(c >> 8) & 255]} << 8) | v[d & 255]) ^
           key;
  };
  StoreBe32(out, last(s0, s3, s2, s1, k[0]));
  StoreBe32(out + 4, last(s1, s0, s3, s2, k[1]));
  StoreBe32(out + 8, last(s2, s1, s0, s3, k[2]));
  StoreBe32(out + 12, last(s3, s2, s1, s0, k[3]));
}

}  // namespace kv
