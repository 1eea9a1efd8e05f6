// Block ciphers for SNMPv3 privacy: a base class that holds the chaining state and implements
// every mode of operation once, and the three ciphers that supply key setup and single-block
// encryption: DES (FIPS 46-3), triple DES in EDE form and AES (FIPS 197). The block functions
// are OpenSSL's libcrypto (constant-time AES with the CPU's AES instructions). Its default
// provider has no single DES: DES comes from the legacy provider, loaded into a library
// context of its own, and runs as triple DES with three equal keys where that module is
// missing. A failure inside libcrypto (which only a broken installation gives) raises
// std::runtime_error.
//
// All data are byte strings. Every mode is length-preserving: input is taken in whole blocks,
// and a last part shorter than a block (the tail) is XORed with the first bytes of E(CV). A
// fresh cipher starts with IV = E_K(0...0); callers that need a given IV call SetIV. Each mode
// call continues from the chaining value the last call left; Reset or SetIV starts a new
// chain. A cipher object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;  // libcrypto's EVP_CIPHER_CTX

namespace kv {

namespace blockcipher_detail {
// The keyed single-block functions of one libcrypto cipher in ECB form: one context to
// encrypt and one to decrypt, made by Setup.
class TLibcryptoBlock {
 public:
  // AES with a key of 16, 24 or 32 bytes (blocks of 16); DES with 8 and triple DES EDE with
  // 24 (blocks of 8).
  enum class TKind { kAes128, kAes192, kAes256, kDes, kDesEde3 };
  // Whether libcrypto's legacy provider, which alone holds single DES, could be loaded.
  static bool HasSingleDes();
  TLibcryptoBlock() = default;
  ~TLibcryptoBlock();
  TLibcryptoBlock(const TLibcryptoBlock&) = delete;
  TLibcryptoBlock& operator=(const TLibcryptoBlock&) = delete;
  void Setup(TKind kind, const uint8_t* key);
  // One block of the cipher's size from `in` to `out` (which may be the same memory).
  void Encrypt(const uint8_t* in, uint8_t* out) const;
  void Decrypt(const uint8_t* in, uint8_t* out) const;

 private:
  void Free();
  ::evp_cipher_ctx_st* enc_ = nullptr;
  ::evp_cipher_ctx_st* dec_ = nullptr;
  int block_ = 0;
};
}  // namespace blockcipher_detail

class TBlockCipher {
 public:
  // A cipher without key schedule whose block function is the identity: SetupKey(Key), then
  // IV := EncryptECB(one zero block), then Reset.
  explicit TBlockCipher(std::string_view Key);
  virtual ~TBlockCipher() = default;
  TBlockCipher(const TBlockCipher&) = delete;
  TBlockCipher& operator=(const TBlockCipher&) = delete;

  // Builds the key schedule (nothing in the base class).
  virtual void SetupKey(std::string_view Key);
  // Block length in bytes: 8 here and for DES, 16 for AES.
  virtual int BlockSize() const;
  // IV := Value cut or extended with zero bytes to one block; then Reset.
  virtual void SetIV(std::string_view Value);
  // The current chaining value CV (not the IV given to SetIV).
  virtual std::string GetIV() const;
  // CV := IV.
  virtual void Reset();
  // One block enciphered / deciphered. The ciphers take the first block of InData (missing
  // bytes read as zero) and return one block; the base class returns InData unchanged.
  virtual std::string EncryptECB(std::string_view InData);
  virtual std::string DecryptECB(std::string_view InData);

  // The modes; each returns as many bytes as it is given.
  virtual std::string EncryptCBC(std::string_view Indata);
  virtual std::string DecryptCBC(std::string_view Indata);
  virtual std::string EncryptCFB8bit(std::string_view Indata);
  virtual std::string DecryptCFB8bit(std::string_view Indata);
  virtual std::string EncryptCFBblock(std::string_view Indata);
  virtual std::string DecryptCFBblock(std::string_view Indata);
  virtual std::string EncryptOFB(std::string_view Indata);
  virtual std::string DecryptOFB(std::string_view Indata);
  virtual std::string EncryptCTR(std::string_view Indata);
  virtual std::string DecryptCTR(std::string_view Indata);

 protected:
  // For the ciphers: their constructor calls Create once their own members exist.
  TBlockCipher() = default;
  void Create(std::string_view Key);

  // The raw block functions the modes run on: BlockSize() bytes from `in` to `out` (which may
  // be the same memory). The base class copies.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const;
  // EncryptECB / DecryptECB of the ciphers: the first block of InData, zero-extended.
  std::string CipherECB(std::string_view InData, bool encrypt) const;

  // CV as a big-endian number over the whole block, plus one (all 0xFF wraps to all zero).
  void IncrementCounter();

  std::string IV;  // one block: the value Reset restores
  std::string CV;  // one block: the current chaining value

 private:
  // out := tail XOR the first r bytes of E(CV), after CV := E(CV).
  void Tail(const uint8_t* in, uint8_t* out, size_t r);
};

// Shared base of the two DES ciphers.
class TCustomDes : public TBlockCipher {
 protected:
  TCustomDes() = default;
};

class TDesCipher : public TCustomDes {
 public:
  explicit TDesCipher(std::string_view Key);
  // The key cut or extended with zero bytes to 8; parity bits ignored, weak keys accepted.
  void SetupKey(std::string_view Key) override;
  std::string EncryptECB(std::string_view InData) override;
  std::string DecryptECB(std::string_view InData) override;

 protected:
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  blockcipher_detail::TLibcryptoBlock Block;
};

class T3DesCipher : public TCustomDes {
 public:
  explicit T3DesCipher(std::string_view Key);
  // The key cut or extended with zero bytes to 24: K1, K2, K3 of 8 bytes each; a key of 16
  // bytes or fewer gives K3 := K1 (two-key triple DES).
  void SetupKey(std::string_view Key) override;
  // E_K3(D_K2(E_K1(x))) and its inverse D_K1(E_K2(D_K3(x))).
  std::string EncryptECB(std::string_view InData) override;
  std::string DecryptECB(std::string_view InData) override;

 protected:
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  blockcipher_detail::TLibcryptoBlock Block;
};

class TAesCipher : public TBlockCipher {
 public:
  explicit TAesCipher(std::string_view Key);
  // Up to 16 bytes: AES-128; 17 to 24: AES-192; 25 to 32: AES-256; shorter keys of each size
  // are zero-extended, longer than 32 bytes cut.
  void SetupKey(std::string_view Key) override;
  int BlockSize() const override;
  std::string EncryptECB(std::string_view InData) override;
  std::string DecryptECB(std::string_view InData) override;

 protected:
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  blockcipher_detail::TLibcryptoBlock Block;
};

}  // namespace kv
