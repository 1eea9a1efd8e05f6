// Block ciphers: the modes of operation here, once for every cipher; the block functions of
// AES, DES and triple DES computed by OpenSSL's libcrypto, whose AES is constant-time and uses
// the CPU's AES instructions.
#include "protocols/blockcipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kv {

namespace {

// Gives the cipher code unsigned bytes to work on in place. The pointer holds only while the
// string is not resized, which is why the modes size `out` first and never resize `CV` while they
// run.
inline uint8_t* Bytes(std::string& s) {
  return reinterpret_cast<uint8_t*>(s.data());
}
inline const uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Size of the stack buffers for one block of key stream. It must be at least the BlockSize() of
// every cipher that uses the CFB-8 and CTR modes, as a whole block is written there.
constexpr size_t kMaxBlock = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBlockCipher: state and modes

TBlockCipher::TBlockCipher(std::string_view Key) {
  Create(Key);
}

// The key must be set up first, because the default IV is the encryption of a block of zeros under
// that key. The resize guarantees an IV of exactly one block whatever length EncryptECB returned,
// since the modes read and write a full block of `CV`.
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

// A longer value is cut to one block and a shorter one is filled with zero bytes at its end. Reset
// then puts it into `CV`, so the next message starts from it.
void TBlockCipher::SetIV(std::string_view Value) {
  IV.assign(Value.substr(0, static_cast<size_t>(BlockSize())));
  IV.resize(static_cast<size_t>(BlockSize()), '\0');
  Reset();
}

// Returns the running chaining value, not the stored `IV`. The two are equal after SetIV or Reset
// and part as soon as a mode has processed data.
std::string TBlockCipher::GetIV() const {
  return CV;
}

// Needed between messages that should each start from the IV, because every mode leaves its last
// state in `CV`.
void TBlockCipher::Reset() {
  CV = IV;
}

std::string TBlockCipher::EncryptECB(std::string_view InData) {
  return std::string(InData);
}
std::string TBlockCipher::DecryptECB(std::string_view InData) {
  return std::string(InData);
}

// The base class passes blocks through unchanged. memmove is used because callers such as Tail
// give the same buffer as input and output.
void TBlockCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  std::memmove(out, in, static_cast<size_t>(BlockSize()));
}
void TBlockCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  std::memmove(out, in, static_cast<size_t>(BlockSize()));
}

// Handles one block only: input beyond BlockSize() is ignored, shorter input is filled with zero
// bytes, and the result is always a full block. Neither `CV` nor `IV` takes part.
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

// Counts `CV` up as one big-endian number: 00 FF becomes 01 00, and a counter of all FF bytes
// wraps to zero.
void TBlockCipher::IncrementCounter() {
  for (size_t i = CV.size(); i-- > 0;) {
    if (++CV[i] != 0) break;  // no carry into the byte before
  }
}

// Last 1 to b-1 bytes of a message in the CBC, block CFB and OFB modes: `CV` is encrypted once
// more and its first `r` bytes are XORed over the data, so the output is as long as the input and
// no padding is needed. Encryption and decryption both call EncryptBlock here, so the same step
// undoes itself and leaves both sides with the same `CV`.
void TBlockCipher::Tail(const uint8_t* in, uint8_t* out, size_t r) {
  uint8_t* cv = Bytes(CV);
  EncryptBlock(cv, cv);
  for (size_t i = 0; i < r; ++i) out[i] = in[i] ^ cv[i];
}

// A message may be spread over several calls as long as every piece but the last is a multiple of
// the block size, since a shorter piece ends in Tail. With 16-byte blocks, 40 bytes run through
// the loop twice and the last 8 go to Tail.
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
    // The XOR must use the previous ciphertext block, so `CV` takes over the current one only
    // afterwards. The input is still intact then because the output is a separate string.
    for (size_t j = 0; j < b; ++j) o[i + j] ^= cv[j];
    std::memcpy(cv, in + i, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

// Costs one block encryption per byte, but data may be split between calls at any byte, as `CV` is
// complete after each one.
std::string TBlockCipher::EncryptCFB8bit(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  uint8_t* cv = Bytes(CV);
  uint8_t t[kMaxBlock];
  for (size_t i = 0; i < Indata.size(); ++i) {
    // The result goes to `t`, not over `CV`, because the shift below needs the old register.
    EncryptBlock(cv, t);
    const uint8_t c = static_cast<uint8_t>(Indata[i]) ^ t[0];
    // The register drops its oldest byte and takes the ciphertext byte at its end; the ranges
    // overlap, hence memmove.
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
    // Decryption also runs the cipher forwards, as it has to rebuild the same key stream byte.
    // What enters the register is again the ciphertext, here the input byte.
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
    // The received ciphertext becomes the next register, matching EncryptCFBblock, where `CV`
    // holds the ciphertext after the XOR.
    std::memcpy(cv, in + i, b);
  }
  if (i < Indata.size()) Tail(in + i, o + i, Indata.size() - i);
  return out;
}

// `CV` is encrypted over and over and never mixed with data, so the key stream depends only on the
// key and the starting value. That is why DecryptOFB can be the same operation.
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

// The first block uses `CV` as it stands and the counter moves on afterwards. A short last block
// still uses up a whole counter value: 20 bytes with 16-byte blocks advance it by two, so a
// message split between calls must be split at block boundaries.
std::string TBlockCipher::EncryptCTR(std::string_view Indata) {
  const size_t b = static_cast<size_t>(BlockSize());
  std::string out(Indata.size(), '\0');
  const uint8_t* in = Bytes(Indata);
  uint8_t* o = Bytes(out);
  uint8_t k[kMaxBlock];
  for (size_t i = 0; i < Indata.size(); i += b) {
    // The key stream goes to `k` because `CV` has to survive as the counter; Tail would overwrite
    // it.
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
// The block functions through libcrypto

namespace {

// A cipher of libcrypto's default provider, fetched once for the process; never freed.
const EVP_CIPHER* FetchedCipher(const char* name) {
  // A null library context selects the default one.
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) throw std::runtime_error(std::string("libcrypto offers no ") + name);
  return c;
}
// Single DES: libcrypto keeps it in its legacy provider, which is loaded here into a library
// context of its own, so that everything else in the process (TLS above all) still sees the
// default provider only. nullptr when the legacy module is not installed.
const EVP_CIPHER* LegacyDes() {
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  if (libctx == nullptr) return nullptr;
  if (OSSL_PROVIDER_load(libctx, "legacy") == nullptr) {
    // Nothing was fetched from this context yet, so it can be freed here.
    OSSL_LIB_CTX_free(libctx);
    return nullptr;
  }
  return EVP_CIPHER_fetch(libctx, "DES-ECB", nullptr);  // the context lives with it
}

// The function-local statics are filled on the first call, one thread at a time, and then shared
// by all cipher objects. That call fetches every kind, whichever was asked for. The result for
// kDes may be nullptr and is kept as well, so the legacy provider is tried once per process.
const EVP_CIPHER* Cipher(blockcipher_detail::TLibcryptoBlock::TKind kind) {
  using K = blockcipher_detail::TLibcryptoBlock::TKind;
  static const EVP_CIPHER* const aes128 = FetchedCipher("AES-128-ECB");
  static const EVP_CIPHER* const aes192 = FetchedCipher("AES-192-ECB");
  static const EVP_CIPHER* const aes256 = FetchedCipher("AES-256-ECB");
  static const EVP_CIPHER* const des3 = FetchedCipher("DES-EDE3-ECB");
  static const EVP_CIPHER* const des = LegacyDes();
  switch (kind) {
    case K::kAes128:
      return aes128;
    case K::kAes192:
      return aes192;
    case K::kAes256:
      return aes256;
    case K::kDes:
      return des;
    case K::kDesEde3:
      break;
  }
  return des3;
}

// `key` must point to as many bytes as the cipher's key length, because no length is passed along.
// The caller owns the returned context; on failure it is freed here before the exception leaves.
EVP_CIPHER_CTX* NewCipherContext(const EVP_CIPHER* cipher, const uint8_t* key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  // No IV is passed since the ciphers are all in ECB form; chaining is done in TBlockCipher.
  // Padding must be off: with it, decryption holds back the last full block, and the length check
  // in RunBlock would throw.
  if (EVP_CipherInit_ex2(ctx, cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("cipher initialisation failed");
  }
  return ctx;
}

// ECB carries nothing over between blocks, so one context serves any number of calls. `in` and
// `out` may be the same buffer but must not overlap partly. The call works inside `ctx`, so one
// context must not be used by two threads at the same time.
void RunBlock(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, int size) {
  int len = 0;
  if (EVP_CipherUpdate(ctx, out, &len, in, size) != 1 || len != size)
    throw std::runtime_error("cipher failed");
}

}  // namespace

namespace blockcipher_detail {

TLibcryptoBlock::~TLibcryptoBlock() {
  Free();
}

// Freeing a null context does nothing, and the pointers are cleared, so Setup and the destructor
// can both call this at any time.
void TLibcryptoBlock::Free() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
  enc_ = dec_ = nullptr;
}

// May be called again to change the key. Each direction gets its own context because the direction
// is fixed at initialisation. If the second one cannot be made, the first is already in `enc_` and
// is freed by the next Free. For kDes, HasSingleDes must be true.
void TLibcryptoBlock::Setup(TKind kind, const uint8_t* key) {
  Free();
  const EVP_CIPHER* c = Cipher(kind);
  enc_ = NewCipherContext(c, key, true);
  dec_ = NewCipherContext(c, key, false);
  block_ = kind == TKind::kDes || kind == TKind::kDesEde3 ? 8 : 16;
}

bool TLibcryptoBlock::HasSingleDes() {
  return Cipher(TKind::kDes) != nullptr;
}

void TLibcryptoBlock::Encrypt(const uint8_t* in, uint8_t* out) const {
  RunBlock(enc_, in, out, block_);
}
void TLibcryptoBlock::Decrypt(const uint8_t* in, uint8_t* out) const {
  RunBlock(dec_, in, out, block_);
}

}  // namespace blockcipher_detail

// ---------------------------------------------------------------------------------------------
// DES and triple DES

TDesCipher::TDesCipher(std::string_view Key) {
  Create(Key);
}

// Single DES from libcrypto's legacy provider. Without it, as triple DES in EDE form with
// K1 = K2 = K3, which is DES itself (E_K(D_K(E_K(x))) = E_K(x)) at three times the work.
void TDesCipher::SetupKey(std::string_view Key) {
  using K = blockcipher_detail::TLibcryptoBlock::TKind;
  // Room for three DES keys, as the triple DES form below needs them. Keys shorter than 8 bytes
  // are filled with zero bytes, and bytes after the eighth are ignored.
  uint8_t key[24] = {};
  std::memcpy(key, Key.data(), std::min<size_t>(Key.size(), 8));
  if (blockcipher_detail::TLibcryptoBlock::HasSingleDes()) {
    Block.Setup(K::kDes, key);
    return;
  }
  std::memcpy(key + 8, key, 8);
  std::memcpy(key + 16, key, 8);
  Block.Setup(K::kDesEde3, key);
}

std::string TDesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string TDesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void TDesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Encrypt(in, out);
}
void TDesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Decrypt(in, out);
}

T3DesCipher::T3DesCipher(std::string_view Key) {
  Create(Key);
}

// 24 bytes give K1, K2 and K3. With 17 to 23 bytes K3 is filled up with zeros, while with 16 or
// fewer K3 repeats K1 and missing bytes of K1 and K2 are zero.
void T3DesCipher::SetupKey(std::string_view Key) {
  uint8_t key[24] = {};
  std::memcpy(key, Key.data(), std::min<size_t>(Key.size(), 24));
  if (Key.size() <= 16) std::memcpy(key + 16, key, 8);  // two-key triple DES: K3 := K1
  Block.Setup(blockcipher_detail::TLibcryptoBlock::TKind::kDesEde3, key);
}

std::string T3DesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string T3DesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void T3DesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Encrypt(in, out);
}
void T3DesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Decrypt(in, out);
}

// ---------------------------------------------------------------------------------------------
// AES

TAesCipher::TAesCipher(std::string_view Key) {
  Create(Key);
}

// Must be in force before Create derives the IV: `IV`, `CV` and all mode loops take their block
// length from here.
int TAesCipher::BlockSize() const {
  return 16;
}

// The key length picks the variant: up to 16 bytes AES-128, 17 to 24 AES-192, above that AES-256
// with anything after byte 32 ignored. The gap up to the full key size is zero bytes, so a 20-byte
// key runs as AES-192 with four zeros at its end.
void TAesCipher::SetupKey(std::string_view Key) {
  const size_t len = std::min<size_t>(Key.size(), 32);
  using K = blockcipher_detail::TLibcryptoBlock::TKind;
  uint8_t key[32] = {};
  std::memcpy(key, Key.data(), len);
  Block.Setup(len <= 16 ? K::kAes128 : len <= 24 ? K::kAes192 : K::kAes256, key);
}

std::string TAesCipher::EncryptECB(std::string_view InData) {
  return CipherECB(InData, true);
}
std::string TAesCipher::DecryptECB(std::string_view InData) {
  return CipherECB(InData, false);
}

void TAesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Encrypt(in, out);
}
void TAesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  Block.Decrypt(in, out);
}

}  // namespace kv
