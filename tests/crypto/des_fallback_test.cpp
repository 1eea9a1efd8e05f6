// DES without libcrypto's legacy provider: this program runs with OPENSSL_MODULES pointed at a
// folder that does not exist, so single DES must come from triple DES with three equal keys.
// The published vectors and a version-3 message encrypted and decrypted with DES show that
// the bytes are the same.
#include <gtest/gtest.h>

#include <string>

#include "protocols/blockcipher.h"
#include "protocols/hex_testutil.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {
using testhex::Hex;
using testhex::ToHex;

TEST(DesWithoutLegacyProvider, PublishedVectorsHold) {
  ASSERT_FALSE(blockcipher_detail::TLibcryptoBlock::HasSingleDes())
      << "the legacy provider was found: OPENSSL_MODULES is not in effect";
  const struct {
    const char *key, *plain, *cipher;
  } cases[] = {{"13 34 57 79 9B BC DF F1", "01 23 45 67 89 AB CD EF", "85 E8 13 54 0F 0A B4 05"},
               {"01 01 01 01 01 01 01 01", "80 00 00 00 00 00 00 00", "95 F8 A5 E5 DD 31 D9 00"},
               {"80 01 01 01 01 01 01 01", "00 00 00 00 00 00 00 00", "95 A8 D7 28 13 DA A9 4D"},
               {"01 23 45 67 89 AB CD EF", "4E 6F 77 20 69 73 20 74", "3F A4 0E 8A 98 4D 48 15"}};
  for (const auto& c : cases) {
    TDesCipher des(Hex(c.key));
    EXPECT_EQ(ToHex(des.EncryptECB(Hex(c.plain))), ToHex(Hex(c.cipher))) << c.key;
    EXPECT_EQ(ToHex(des.DecryptECB(Hex(c.cipher))), ToHex(Hex(c.plain))) << c.key;
  }
  // The CBC example of FIPS 81.
  TDesCipher des(Hex("01 23 45 67 89 AB CD EF"));
  des.SetIV(Hex("12 34 56 78 90 AB CD EF"));
  EXPECT_EQ(ToHex(des.EncryptCBC("Now is the time for all ")),
            ToHex(Hex("E5 C7 CD DE 87 2B F2 7C 43 E9 34 00 8C 38 9C 0F 68 37 88 49 9A 7C 05 F6")));
}

TEST(DesWithoutLegacyProvider, VersionThreeDesMessageRoundTrips) {
  TSNMPRec q;
  q.Version = 3;
  q.PDUType = kPduGetRequest;
  q.Flags = AuthPriv;
  q.AuthMode = AuthMD5;
  q.PrivMode = PrivDES;
  q.UserName = "kvmd5des";
  q.Password = "md5-auth-pass";
  q.PrivPassword = "md5-des-priv";
  q.AuthEngineID = Hex("80 00 1F 88 80 01 02 03 04");
  q.AuthEngineBoots = 2;
  q.AuthEngineTime = 700;
  q.MIBAdd("1.3.6.1.2.1.1.1.0", "", 5);
  const std::string msg = q.EncodeBuf();
  ASSERT_FALSE(msg.empty());
  TSNMPRec r;
  r.AuthMode = AuthMD5;
  r.PrivMode = PrivDES;
  r.Password = q.Password;
  r.PrivPassword = q.PrivPassword;
  ASSERT_TRUE(r.DecodeBuf(msg));
  EXPECT_EQ(r.Flags, AuthPriv);
  ASSERT_EQ(r.MIBCount(), 1);
  EXPECT_EQ(r.MIBByIndex(0)->OID, "1.3.6.1.2.1.1.1.0");
}

}  // namespace
}  // namespace kv
