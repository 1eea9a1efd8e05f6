// The version-3 user-based security steps of TSNMPRec (RFC 3414 key localisation, HMAC-MD5-96
// and HMAC-SHA-96, DES-CBC, 3DES-EDE-CBC and AES-128-CFB privacy after RFC 3826).
//
// Keys are localised for every message sent and every message verified or decrypted. The
// costly part, the digest of the password repeated to 1 MiB, depends on the password and the
// digest only: each thread keeps it for the few passwords it used last, so a poll worker
// pays it once per user instead of four times per request. A password that cannot be
// localised (empty) makes the step fail, so that EncodeBuf produces no message and DecodeBuf
// refuses the message.
#include <array>
#include <cstring>
#include <memory>

#include "protocols/asn1util.h"
#include "protocols/blockcipher.h"
#include "protocols/digests.h"
#include "protocols/snmpsend.h"

namespace kv {

namespace {

constexpr int32_t kKeyLocalisationLength = 1048576;
constexpr size_t kAuthParamLength = 12;
constexpr size_t kSaltLength = 8;

void AppendBe32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The salt cut or extended with zero bytes to 8 bytes, as it enters an IV.
std::string SaltForIv(std::string_view salt) {
  std::string s(salt.substr(0, kSaltLength));
  s.resize(kSaltLength, '\0');
  return s;
}

std::string XorBytes(std::string a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
  return a;
}

// Comparison whose time does not depend on where the first difference lies.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The HMAC of the message under a localised key filled with zero bytes to 64, cut to 96 bits.
std::string AuthParameter(TV3Auth mode, std::string_view message, const std::string& key) {
  std::string hmacKey = key;
  hmacKey.resize(64, '\0');
  std::string mac = mode == AuthSHA1 ? HmacSha1(message, hmacKey) : HmacMd5(message, hmacKey);
  mac.resize(kAuthParamLength);
  return mac;
}

// The digests of repeated passwords this thread used last, replaced in turn when all are
// taken. Only the calling thread reads or writes its own table.
struct TPasswordDigest {
  bool sha1 = false;
  std::string password;
  std::string ku;
};
constexpr size_t kPasswordDigests = 16;
struct TPasswordDigests {
  std::array<TPasswordDigest, kPasswordDigests> entries;
  size_t used = 0;
  size_t next = 0;
};
thread_local TPasswordDigests t_passwordDigests;

// RFC 3414 appendix A.2, first step: the digest of the password repeated to 1 MiB. Throws
// ELongHashError for an empty password.
const std::string& RepeatedPasswordDigest(bool sha1, const std::string& password) {
  TPasswordDigests& table = t_passwordDigests;
  for (size_t i = 0; i < table.used; ++i) {
    const TPasswordDigest& e = table.entries[i];
    if (e.sha1 == sha1 && e.password == password) return e.ku;
  }
  std::string ku = sha1 ? Sha1LongHash(password, kKeyLocalisationLength)
                        : Md5LongHash(password, kKeyLocalisationLength);
  const size_t slot = table.used < kPasswordDigests ? table.used++ : table.next;
  table.next = (slot + 1) % kPasswordDigests;
  TPasswordDigest& e = table.entries[slot];
  e.sha1 = sha1;
  e.password = password;
  e.ku = std::move(ku);
  return e.ku;
}

// RFC 3414 appendix A.2: the digest of the password repeated to 1 MiB, then the digest of
// that, the engine ID and that again.
bool LocalizedKey(TV3Auth mode, std::string_view engineId, const std::string& password,
                  std::string& key) {
  key.clear();
  if (password.empty()) return false;  // nothing to repeat: no key
  try {
    const bool sha1 = mode == AuthSHA1;
    const std::string& ku = RepeatedPasswordDigest(sha1, password);
    std::string material;
    material.reserve(2 * ku.size() + engineId.size());
    material.append(ku).append(engineId).append(ku);
    key = sha1 ? Sha1Digest(material) : Md5Digest(material);
  } catch (const ELongHashError&) {
    key.clear();
    return false;
  }
  return true;
}

// The privacy key for `priv`: the localised privacy password, extended for triple DES by the
// localisation of that key taken as a password (32 bytes with MD5, 40 with SHA-1).
bool PrivacyKey(TV3Auth mode, TV3Priv priv, std::string_view engineId,
                const std::string& privPassword, std::string& key) {
  if (!LocalizedKey(mode, engineId, privPassword, key)) return false;
  if (priv == Priv3DES) {
    std::string k2;
    if (!LocalizedKey(mode, engineId, key, k2)) {
      key.clear();
      return false;
    }
    key += k2;
  }
  return true;
}

// The cipher of the privacy protocol, keyed and set to the IV of one message: DES and triple
// DES take the IV from the eight key bytes after the cipher key XOR the salt, AES from boots,
// time and salt. nullptr when the key is too short for DES or the protocol is none of them.
std::unique_ptr<TBlockCipher> PrivacyCipher(TV3Priv priv, std::string_view privKey,
                                            const std::string& salt, int32_t boots,
                                            int32_t engineTime) {
  std::unique_ptr<TBlockCipher> c;
  std::string iv;
  switch (priv) {
    case PrivDES:
    case Priv3DES: {
      const size_t keyLen = priv == Priv3DES ? 24 : 8;
      if (privKey.size() < keyLen + 8) return nullptr;
      if (priv == Priv3DES)
        c = std::make_unique<T3DesCipher>(privKey.substr(0, keyLen));
      else
        c = std::make_unique<TDesCipher>(privKey.substr(0, keyLen));
      iv = XorBytes(std::string(privKey.substr(keyLen, 8)), salt);
      break;
    }
    case PrivAES:
      c = std::make_unique<TAesCipher>(privKey.substr(0, 16));
      AppendBe32(iv, static_cast<uint32_t>(boots));
      AppendBe32(iv, static_cast<uint32_t>(engineTime));
      iv += salt;
      break;
    default:
      return nullptr;
  }
  c->SetIV(iv);
  return c;
}

}  // namespace

bool TSNMPRec::LocalizeKey(const std::string& password, std::string& key) const {
  return LocalizedKey(AuthMode, AuthEngineID, password, key);
}

bool TSNMPRec::EncryptScopedPdu(const std::string& scopedPdu, int32_t engineTime,
                                std::string& encrypted) {
  encrypted.clear();
  if (Flags != AuthPriv) {
    encrypted = scopedPdu;
    return true;
  }
  std::string key;
  if (!PrivacyKey(AuthMode, PrivMode, AuthEngineID, PrivPassword, key)) return false;
  PrivKey = key;

  // The salt: boots (DES) or zeros (AES), then the running counter.
  const uint32_t counter = static_cast<uint32_t>(FPrivSaltCounter);
  std::string salt;
  AppendBe32(salt, PrivMode == PrivAES ? 0u : static_cast<uint32_t>(AuthEngineBoots));
  AppendBe32(salt, counter);
  FPrivSaltCounter = static_cast<int32_t>(counter + 1u);
  FPrivSalt = salt;

  auto c = PrivacyCipher(PrivMode, PrivKey, salt, AuthEngineBoots, engineTime);
  if (!c) return false;
  std::string cipherText;
  if (PrivMode == PrivAES) {
    cipherText = c->EncryptCFBblock(scopedPdu);
  } else {
    std::string plain = scopedPdu;
    plain.resize((plain.size() + 7) / 8 * 8, '\0');  // zero fill to whole blocks
    cipherText = c->EncryptCBC(plain);
  }
  encrypted = BerObject(cipherText, kBerOctetString);
  return true;
}

bool TSNMPRec::DecryptScopedPdu(std::string_view ciphertext, std::string& plain) {
  plain.clear();
  std::string key;
  if (!PrivacyKey(AuthMode, PrivMode, AuthEngineID, PrivPassword, key)) return false;
  PrivKey = key;
  const std::string salt = SaltForIv(FPrivSalt);
  auto c = PrivacyCipher(PrivMode, PrivKey, salt, AuthEngineBoots, AuthEngineTime);
  if (!c) return false;
  // A DES content that is not whole blocks is decrypted all the same (the tail rule).
  plain = PrivMode == PrivAES ? c->DecryptCFBblock(ciphertext) : c->DecryptCBC(ciphertext);
  return true;
}

bool TSNMPRec::AuthenticateMessage(const std::string& message, std::string& authKey) const {
  authKey.clear();
  std::string key;
  if (!LocalizeKey(Password, key)) return false;
  authKey = AuthParameter(AuthMode, message, key);
  return true;
}

bool TSNMPRec::VerifyAuthentication(std::string_view datagram, size_t authKeyPos) const {
  if (Password.empty() || AuthKey.size() != kAuthParamLength) return false;
  if (authKeyPos == std::string_view::npos || authKeyPos > datagram.size() ||
      datagram.size() - authKeyPos < kAuthParamLength) {
    return false;
  }
  // The datagram as it arrived, with its twelve authentication bytes zeroed in place.
  std::string zeroed(datagram);
  std::memset(zeroed.data() + authKeyPos, 0, kAuthParamLength);
  std::string key;
  if (!LocalizeKey(Password, key)) return false;
  return SameBytes(AuthParameter(AuthMode, zeroed, key), AuthKey);
}

}  // namespace kv
