// The version-3 users of the snmpd test agent, as tests/snmpv3/snmpd_v3users.conf creates them:
// MD5 and SHA-1 each without privacy, with DES and with AES. The tests that talk to the agent
// and the device simulator, which must answer the same users, take them from here.
#pragma once

#include <ostream>

#include "protocols/snmpsend.h"

namespace kv {

struct TSnmpdUser {
  const char* name;
  TV3Flags level;
  TV3Auth auth;
  const char* password;
  TV3Priv priv;
  const char* privPassword;
};

inline constexpr TSnmpdUser kSnmpdV3Users[] = {
    {"kvmd5", AuthNoPriv, AuthMD5, "md5-auth-pass", PrivDES, ""},
    {"kvmd5des", AuthPriv, AuthMD5, "md5-auth-pass", PrivDES, "md5-des-priv"},
    {"kvmd5aes", AuthPriv, AuthMD5, "md5-auth-pass", PrivAES, "md5-aes-priv"},
    {"kvsha", AuthNoPriv, AuthSHA1, "sha-auth-pass", PrivDES, ""},
    {"kvshades", AuthPriv, AuthSHA1, "sha-auth-pass", PrivDES, "sha-des-priv"},
    {"kvshaaes", AuthPriv, AuthSHA1, "sha-auth-pass", PrivAES, "sha-aes-priv"},
};

// Test names and failure messages show the user's name.
inline void PrintTo(const TSnmpdUser& u, std::ostream* os) {
  *os << u.name;
}

}  // namespace kv
