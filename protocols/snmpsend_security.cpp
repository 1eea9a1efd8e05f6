// The version-3 user-based security steps of TSNMPRec (RFC 3414 key localisation, HMAC-MD5-96
// and HMAC-SHA-96, DES-CBC, 3DES-EDE-CBC and AES-128-CFB privacy).
//
// Not built yet: every step reports that it cannot be done, so a record asked for
// authentication or privacy produces no message and refuses such messages on receipt, while
// unauthenticated, unencrypted version-3 messages work in full.
#include "protocols/snmpsend.h"

namespace kv {

bool TSNMPRec::LocalizeKey(const std::string& /*password*/, std::string& key) const {
  key.clear();
  return false;
}

bool TSNMPRec::EncryptScopedPdu(const std::string& /*scopedPdu*/, int32_t /*engineTime*/,
                                std::string& encrypted) {
  encrypted.clear();
  return false;
}

bool TSNMPRec::DecryptScopedPdu(std::string_view /*ciphertext*/, std::string& plain) {
  plain.clear();
  return false;
}

bool TSNMPRec::AuthenticateMessage(const std::string& /*message*/, std::string& authKey) const {
  authKey.clear();
  return false;
}

bool TSNMPRec::VerifyAuthentication(std::string_view /*datagram*/, size_t /*authKeyPos*/) const {
  return false;
}

}  // namespace kv
