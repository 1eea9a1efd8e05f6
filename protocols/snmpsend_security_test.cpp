// Tests of the SNMPv3 user-based security of TSNMPRec: key localisation, authentication and
// its verification, the salt, and privacy with DES, triple DES and AES, checked against the
// samples of RFC 3414 and against OpenSSL's libcrypto.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protocols/asn1util.h"
#include "protocols/hex_testutil.h"
#include "protocols/openssl_testutil.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {
using testhex::Hex;
using testhex::ToHex;

// The engine ID of the samples in RFC 3414 appendix A.3.
const std::string kSampleEngine = Hex("00 00 00 00 00 00 00 00 00 00 00 02");

const EVP_MD* Md(TV3Auth a) {
  return a == AuthSHA1 ? EVP_sha1() : EVP_md5();
}

// One BER object found in a message: where it starts, its header and content lengths.
struct TTlv {
  int tag = 0;
  size_t start = 0, hdr = 0, len = 0;
  size_t content() const { return start + hdr; }
  size_t end() const { return start + hdr + len; }
};

TTlv ReadTlv(const std::string& m, size_t pos) {
  TTlv t;
  t.start = pos;
  t.tag = static_cast<uint8_t>(m.at(pos));
  uint8_t l = static_cast<uint8_t>(m.at(pos + 1));
  if (l < 0x80) {
    t.hdr = 2;
    t.len = l;
  } else {
    t.hdr = 2 + (l & 0x7F);
    for (size_t i = 0; i < (l & 0x7Fu); ++i)
      t.len = t.len * 256 + static_cast<uint8_t>(m.at(pos + 2 + i));
  }
  return t;
}

// The parts of a version-3 message, as offsets into it.
struct TV3Parts {
  TTlv flags, engineId, boots, time, user, auth, priv, scoped;
  std::string Content(const std::string& m, const TTlv& t) const {
    return m.substr(t.content(), t.len);
  }
};

TV3Parts Split(const std::string& m) {
  TV3Parts p;
  const TTlv outer = ReadTlv(m, 0);
  const TTlv version = ReadTlv(m, outer.content());
  const TTlv global = ReadTlv(m, version.end());
  const TTlv msgId = ReadTlv(m, global.content());
  const TTlv maxSize = ReadTlv(m, msgId.end());
  p.flags = ReadTlv(m, maxSize.end());
  const TTlv secParams = ReadTlv(m, global.end());
  const TTlv seq = ReadTlv(m, secParams.content());
  p.engineId = ReadTlv(m, seq.content());
  p.boots = ReadTlv(m, p.engineId.end());
  p.time = ReadTlv(m, p.boots.end());
  p.user = ReadTlv(m, p.time.end());
  p.auth = ReadTlv(m, p.user.end());
  p.priv = ReadTlv(m, p.auth.end());
  p.scoped = ReadTlv(m, secParams.end());
  return p;
}

// A record for one of the users of these tests.
TSNMPRec Query(TV3Flags level, TV3Auth auth, TV3Priv priv, const std::string& engine) {
  TSNMPRec q;
  q.Version = 3;
  q.Flags = level;
  q.FlagReportable = true;
  q.PDUType = kPduGetRequest;
  q.ID = 77;
  q.AuthMode = auth;
  q.Password = "maplesyrup";
  q.PrivMode = priv;
  q.PrivPassword = "privacy-pass";
  q.AuthEngineID = engine;
  q.AuthEngineBoots = 1;
  q.AuthEngineTime = 100;
  q.UserName = "tester";
  return q;
}

// A record on the receiving side that knows the same user.
TSNMPRec Receiver(const TSNMPRec& q) {
  TSNMPRec r;
  r.AuthMode = q.AuthMode;
  r.Password = q.Password;
  r.PrivMode = q.PrivMode;
  r.PrivPassword = q.PrivPassword;
  return r;
}

// The scoped PDU that a record sends, taken from the same record built without privacy.
std::string PlainScopedPdu(TSNMPRec q) {
  q.Flags = NoAuthNoPriv;
  const std::string m = q.EncodeBuf();
  const TV3Parts p = Split(m);
  return m.substr(p.scoped.start);
}

std::string Be32(uint32_t v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xFF);
  return s;
}

std::string XorBytes(std::string a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
  return a;
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST(SNMPv3Keys, Rfc3414SampleKeys) {
  // With privacy the record keeps the localised privacy key: for the password "maplesyrup"
  // and the sample engine ID it is the key of RFC 3414 appendix A.3.
  const struct {
    TV3Auth auth;
    std::string key;
  } cases[] = {{AuthMD5, "52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"},
               {AuthSHA1, "66 95 fe bc 92 88 e3 62 82 23 5f c7 15 1f 12 84 97 b3 8f 3f"}};
  for (const auto& c : cases) {
    TSNMPRec q = Query(AuthPriv, c.auth, PrivDES, kSampleEngine);
    q.PrivPassword = "maplesyrup";
    ASSERT_FALSE(q.EncodeBuf().empty());
    EXPECT_EQ(ToHex(Hex(c.key)), ToHex(q.PrivKey)) << c.auth;
  }
}

TEST(SNMPv3Keys, TripleDesKeyIsExtendedByASecondLocalisation) {
  for (TV3Auth auth : {AuthMD5, AuthSHA1}) {
    TSNMPRec q = Query(AuthPriv, auth, Priv3DES, kSampleEngine);
    ASSERT_FALSE(q.EncodeBuf().empty());
    const std::string k1 = testssl::LocalizedKey(Md(auth), q.PrivPassword, kSampleEngine);
    const std::string k2 = testssl::LocalizedKey(Md(auth), k1, kSampleEngine);
    EXPECT_EQ(auth == AuthSHA1 ? 40u : 32u, q.PrivKey.size());
    EXPECT_EQ(ToHex(k1 + k2), ToHex(q.PrivKey));
  }
}

TEST(SNMPv3Keys, KeysStayRightForMorePasswordsAndEnginesThanAThreadKeeps) {
  // Each thread keeps the digests of the passwords it used last; beyond what it keeps, with
  // passwords coming back and on other engines and threads, every key is still the plain one.
  std::vector<std::string> passwords;
  for (int i = 0; i < 20; ++i) passwords.push_back("pass-" + std::to_string(i % 17) + "-x");
  passwords.push_back("pass-1-x");
  const std::string otherEngine = Hex("80 00 1f 88 04 6b 76 2d 74 65 73 74");
  auto check = [&](const std::string& engine) {
    for (TV3Auth auth : {AuthMD5, AuthSHA1}) {
      for (const std::string& pw : passwords) {
        TSNMPRec q = Query(AuthPriv, auth, PrivAES, engine);
        q.PrivPassword = pw;
        ASSERT_FALSE(q.EncodeBuf().empty());
        EXPECT_EQ(ToHex(testssl::LocalizedKey(Md(auth), pw, engine)), ToHex(q.PrivKey))
            << auth << " " << pw;
      }
    }
  };
  check(kSampleEngine);
  check(otherEngine);
  std::thread other([&] { check(otherEngine); });
  other.join();
}

TEST(SNMPv3Keys, EmptyPasswordsProduceNoMessage) {
  TSNMPRec q = Query(AuthPriv, AuthMD5, PrivAES, kSampleEngine);
  q.PrivPassword.clear();
  EXPECT_EQ("", q.EncodeBuf());
  EXPECT_EQ(77, q.ID);
  TSNMPRec a = Query(AuthNoPriv, AuthSHA1, PrivDES, kSampleEngine);
  a.Password.clear();
  EXPECT_EQ("", a.EncodeBuf());
}

// ---------------------------------------------------------------------------------------------
// Authentication

TEST(SNMPv3Auth, ParameterIsTheHmacOfTheMessageWithZeros) {
  for (TV3Auth auth : {AuthMD5, AuthSHA1}) {
    for (TV3Flags level : {AuthNoPriv, AuthPriv}) {
      TSNMPRec q = Query(level, auth, PrivAES, kSampleEngine);
      const std::string m = q.EncodeBuf();
      ASSERT_FALSE(m.empty());
      const TV3Parts p = Split(m);
      ASSERT_EQ(12u, p.auth.len);
      EXPECT_EQ(q.AuthKey, p.Content(m, p.auth));
      std::string zeroed = m;
      zeroed.replace(p.auth.content(), 12, std::string(12, '\0'));
      const std::string key = testssl::LocalizedKey(Md(auth), "maplesyrup", kSampleEngine);
      std::string hmacKey = key;
      hmacKey.resize(64, '\0');
      EXPECT_EQ(ToHex(testssl::Hmac(Md(auth), zeroed, hmacKey).substr(0, 12)), ToHex(q.AuthKey));
      // Built again with the same ID and salt counter: only the authentication bytes would
      // depend on anything else, and they depend on nothing but the message.
      EXPECT_EQ(ToHex(testssl::Hmac(Md(auth), zeroed, key).substr(0, 12)), ToHex(q.AuthKey));
    }
  }
}

TEST(SNMPv3Auth, SecondRecordWithTheSameUserVerifies) {
  for (TV3Auth auth : {AuthMD5, AuthSHA1}) {
    TSNMPRec q = Query(AuthNoPriv, auth, PrivDES, Hex("80 00 1F 88 04 61 67 65 6E 74"));
    q.MIBAdd("1.3.6.1.2.1.1.5.0", "router-7", kBerOctetString);
    const std::string m = q.EncodeBuf();
    TSNMPRec r = Receiver(q);
    ASSERT_TRUE(r.DecodeBuf(m)) << auth;
    EXPECT_EQ(AuthNoPriv, r.Flags);
    EXPECT_EQ(q.AuthKey, r.AuthKey);
    EXPECT_EQ("tester", r.UserName);
    EXPECT_EQ("router-7", r.MIBGet("1.3.6.1.2.1.1.5.0"));
  }
}

TEST(SNMPv3Auth, RefusedWithoutTheRightPassword) {
  TSNMPRec q = Query(AuthNoPriv, AuthSHA1, PrivDES, kSampleEngine);
  const std::string m = q.EncodeBuf();
  TSNMPRec wrong = Receiver(q);
  wrong.Password = "maplesyrum";
  EXPECT_FALSE(wrong.DecodeBuf(m));
  TSNMPRec none = Receiver(q);
  none.Password.clear();
  EXPECT_FALSE(none.DecodeBuf(m));
  TSNMPRec otherDigest = Receiver(q);
  otherDigest.AuthMode = AuthMD5;
  EXPECT_FALSE(otherDigest.DecodeBuf(m));
  // Bytes appended to the datagram are part of what arrived: refused as well.
  TSNMPRec r = Receiver(q);
  EXPECT_TRUE(r.DecodeBuf(m));
  EXPECT_FALSE(r.DecodeBuf(m + std::string(1, '\0')));
}

// Changes every byte of the message in turn. No changed message may be accepted as an
// authenticated one. A change of the version, of the flags byte or of the flags object's tag
// or length turns the message into one that does not claim authentication at all; the record
// reads that as unauthenticated (Flags NoAuthNoPriv), and the request client accepts such a
// reply to an authenticated request only as a Report. Every other change is refused.
void ExpectEveryChangedByteRefused(const TSNMPRec& q, const std::string& m, size_t step) {
  const TV3Parts p = Split(m);
  const TTlv version = ReadTlv(m, ReadTlv(m, 0).content());
  for (size_t i = 0; i < m.size(); i += step) {
    std::string bad = m;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    TSNMPRec r = Receiver(q);
    const bool accepted = r.DecodeBuf(bad);
    const bool claimChanged =
        (i >= version.start && i < version.end()) || (i >= p.flags.start && i < p.flags.end());
    if (claimChanged) {
      EXPECT_TRUE(!accepted || r.Flags == NoAuthNoPriv) << "byte " << i;
    } else {
      EXPECT_FALSE(accepted) << "byte " << i << " of " << m.size();
    }
  }
}

TEST(SNMPv3Auth, AnyChangedByteIsRefused) {
  TSNMPRec q = Query(AuthNoPriv, AuthSHA1, PrivDES, kSampleEngine);
  q.MIBAdd("1.3.6.1.2.1.1.3.0", "12345", kBerTimeTicks);
  ExpectEveryChangedByteRefused(q, q.EncodeBuf(), 1);
  TSNMPRec e = Query(AuthPriv, AuthMD5, PrivAES, kSampleEngine);
  e.MIBAdd("1.3.6.1.2.1.1.3.0", "12345", kBerTimeTicks);
  ExpectEveryChangedByteRefused(e, e.EncodeBuf(), 5);
}

TEST(SNMPv3Auth, AParameterOfOtherThanTwelveBytesIsRefused) {
  // Sent without authentication, the record's AuthKey goes out as it stands; with the flags
  // byte turned to "authenticated" such a message carries a 16-byte parameter.
  for (size_t len : {0u, 11u, 16u}) {
    TSNMPRec q = Query(NoAuthNoPriv, AuthMD5, PrivDES, kSampleEngine);
    q.AuthKey = std::string(len, '\x5a');
    std::string m = q.EncodeBuf();
    const TV3Parts p = Split(m);
    m[p.flags.content()] = static_cast<char>(m[p.flags.content()] | 0x01);
    TSNMPRec r = Receiver(q);
    EXPECT_FALSE(r.DecodeBuf(m)) << len;
    EXPECT_EQ(len, r.AuthKey.size());
  }
}

// ---------------------------------------------------------------------------------------------
// The salt

TEST(SNMPv3Priv, SaltCountsUpAndClearDrawsAFreshCounter) {
  for (TV3Priv priv : {PrivDES, Priv3DES, PrivAES}) {
    TSNMPRec q = Query(AuthPriv, AuthSHA1, priv, kSampleEngine);
    q.AuthEngineBoots = 0x01020304;
    const int32_t start = q.PrivSaltCounter();
    const std::string m1 = q.EncodeBuf();
    const std::string s1 = q.PrivSalt();
    const std::string m2 = q.EncodeBuf();
    const std::string s2 = q.PrivSalt();
    ASSERT_EQ(8u, s1.size());
    EXPECT_EQ(ToHex(Be32(static_cast<uint32_t>(start))), ToHex(s1.substr(4)));
    EXPECT_EQ(ToHex(Be32(static_cast<uint32_t>(start) + 1)), ToHex(s2.substr(4)));
    EXPECT_EQ(priv == PrivAES ? "00 00 00 00" : "01 02 03 04", ToHex(s1.substr(0, 4)));
    EXPECT_EQ(s1, Split(m1).Content(m1, Split(m1).priv));  // sent as msgPrivacyParameters
    EXPECT_EQ(s2, Split(m2).Content(m2, Split(m2).priv));
    const int32_t next = q.PrivSaltCounter();
    q.Clear();
    EXPECT_NE(next, q.PrivSaltCounter());  // a fresh draw (equal only by a 1 in 2^31 chance)
    EXPECT_GE(q.PrivSaltCounter(), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Privacy against OpenSSL

struct TPrivCase {
  TV3Auth auth;
  TV3Priv priv;
};

class SNMPv3PrivOracle : public ::testing::TestWithParam<TPrivCase> {};

TEST_P(SNMPv3PrivOracle, CiphertextIsWhatOpenSslMakes) {
  const auto [auth, priv] = GetParam();
  // An 18-byte engine ID and no bindings make a scoped PDU of 37 bytes.
  TSNMPRec q = Query(AuthPriv, auth, priv, std::string(18, '\x42'));
  const std::string scoped = PlainScopedPdu(q);
  ASSERT_EQ(37u, scoped.size());
  const std::string m = q.EncodeBuf();
  ASSERT_FALSE(m.empty());
  const TV3Parts p = Split(m);
  ASSERT_EQ(kBerOctetString, p.scoped.tag);
  EXPECT_EQ(m.size(), p.scoped.end());
  const std::string cipher = p.Content(m, p.scoped);
  const std::string salt = q.PrivSalt();
  const std::string& k = q.PrivKey;
  EXPECT_EQ("01", ToHex(p.Content(m, p.boots)));
  EXPECT_EQ("64", ToHex(p.Content(m, p.time)));  // engine time 100 as sent in the header
  switch (priv) {
    case PrivDES: {
      ASSERT_EQ(40u, cipher.size());  // zero fill to whole blocks
      const std::string plain =
          testssl::Cipher("DES-CBC", k.substr(0, 8), XorBytes(k.substr(8, 8), salt), cipher, false);
      EXPECT_EQ(ToHex(scoped + std::string(3, '\0')), ToHex(plain));
      break;
    }
    case Priv3DES: {
      ASSERT_EQ(40u, cipher.size());
      const std::string plain = testssl::Cipher("DES-EDE3-CBC", k.substr(0, 24),
                                                XorBytes(k.substr(24, 8), salt), cipher, false);
      EXPECT_EQ(ToHex(scoped + std::string(3, '\0')), ToHex(plain));
      break;
    }
    case PrivAES: {
      ASSERT_EQ(37u, cipher.size());  // no fill
      const std::string iv = Hex("00 00 00 01 00 00 00 64") + salt;
      EXPECT_EQ("00 00 00 00", ToHex(iv.substr(8, 4)));
      const std::string plain = testssl::Cipher("AES-128-CFB", k.substr(0, 16), iv, cipher, false);
      EXPECT_EQ(ToHex(scoped), ToHex(plain));
      break;
    }
  }
}

TEST_P(SNMPv3PrivOracle, SecondRecordDecrypts) {
  const auto [auth, priv] = GetParam();
  TSNMPRec q = Query(AuthPriv, auth, priv, Hex("80 00 1F 88 04 61 67 65 6E 74"));
  q.ContextName = "ctx";
  q.MIBAdd("1.3.6.1.2.1.1.5.0", "router-7", kBerOctetString);
  q.MIBAdd("1.3.6.1.2.1.2.2.1.10.1", "4000000000", kBerCounter32);
  q.MIBAdd("1.3.6.1.2.1.1.3.0", "", kBerNull);
  const std::string m = q.EncodeBuf();
  TSNMPRec r = Receiver(q);
  ASSERT_TRUE(r.DecodeBuf(m));
  EXPECT_EQ(AuthPriv, r.Flags);
  EXPECT_EQ(q.PrivKey, r.PrivKey);
  EXPECT_EQ(q.PrivSalt(), r.PrivSalt());
  EXPECT_EQ("ctx", r.ContextName);
  EXPECT_EQ(q.AuthEngineID, r.ContextEngineID);
  EXPECT_EQ(kPduGetRequest, r.PDUType);
  EXPECT_EQ(77, r.ID);
  // With DES the zero fill follows the bindings and adds nothing.
  ASSERT_EQ(3, r.MIBCount());
  EXPECT_EQ("router-7", r.MIBGet("1.3.6.1.2.1.1.5.0"));
  EXPECT_EQ("4000000000", r.MIBGet("1.3.6.1.2.1.2.2.1.10.1"));
  EXPECT_EQ(kBerNull, r.MIBByIndex(2)->ValueType);

  // A wrong privacy password gives no such message back.
  TSNMPRec w = Receiver(q);
  w.PrivPassword = "other-pass";
  if (w.DecodeBuf(m)) {
    EXPECT_NE("router-7", w.MIBGet("1.3.6.1.2.1.1.5.0"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, SNMPv3PrivOracle,
    ::testing::Values(TPrivCase{AuthMD5, PrivDES}, TPrivCase{AuthSHA1, PrivDES},
                      TPrivCase{AuthMD5, Priv3DES}, TPrivCase{AuthSHA1, Priv3DES},
                      TPrivCase{AuthMD5, PrivAES}, TPrivCase{AuthSHA1, PrivAES}),
    [](const auto& info) {
      return std::string(info.param.auth == AuthSHA1 ? "Sha1" : "Md5") +
             (info.param.priv == PrivDES    ? "Des"
              : info.param.priv == Priv3DES ? "TripleDes"
                                            : "Aes");
    });

// ---------------------------------------------------------------------------------------------
// Messages built by another party

// A version-3 message put together here from its parts, encrypted and signed with OpenSSL.
std::string ForeignMessage(TV3Auth auth, const std::string& engine, int32_t boots, int32_t time,
                           const std::string& salt, const std::string& encryptedScoped) {
  std::string global = BerObject(BerEncodeInteger(9), kBerInteger) +
                       BerObject(BerEncodeInteger(1472), kBerInteger) +
                       BerObject(std::string("\x03", 1), kBerOctetString) +
                       BerObject(BerEncodeInteger(3), kBerInteger);
  std::string params =
      BerObject(engine, kBerOctetString) + BerObject(BerEncodeInteger(boots), kBerInteger) +
      BerObject(BerEncodeInteger(time), kBerInteger) + BerObject("tester", kBerOctetString) +
      BerObject(std::string(12, '\0'), kBerOctetString) + BerObject(salt, kBerOctetString);
  std::string body = BerObject(BerEncodeInteger(3), kBerInteger) + BerObject(global, kBerSequence) +
                     BerObject(BerObject(params, kBerSequence), kBerOctetString) +
                     BerObject(encryptedScoped, kBerOctetString);
  std::string m = BerObject(body, kBerSequence);
  const std::string mac =
      testssl::Hmac(Md(auth), m, testssl::LocalizedKey(Md(auth), "maplesyrup", engine))
          .substr(0, 12);
  const TV3Parts p = Split(m);
  m.replace(p.auth.content(), 12, mac);
  return m;
}

std::string ResponseScopedPdu(const std::string& engine) {
  std::string binding = BerObject(OidTextToBer("1.3.6.1.2.1.1.5.0"), kBerObjectId) +
                        BerObject("router-7", kBerOctetString);
  std::string pdu = BerObject(BerEncodeInteger(9), kBerInteger) +
                    BerObject(BerEncodeInteger(0), kBerInteger) +
                    BerObject(BerEncodeInteger(0), kBerInteger) +
                    BerObject(BerObject(binding, kBerSequence), kBerSequence);
  return BerObject(BerObject(engine, kBerOctetString) + BerObject("", kBerOctetString) +
                       BerObject(pdu, kPduResponse),
                   kBerSequence);
}

TEST(SNMPv3Foreign, SaltOfOtherThanEightBytesEntersTheIvCutOrExtended) {
  const std::string engine = Hex("80 00 1F 88 04 61 67 65 6E 74");
  const std::string scoped = ResponseScopedPdu(engine);
  for (const std::string& salt : {Hex("00 00 00 00 11 22"), Hex("00 00 00 00 11 22 33 44 55 66")}) {
    TSNMPRec r;
    r.AuthMode = AuthSHA1;
    r.Password = "maplesyrup";
    r.PrivPassword = "privacy-pass";

    // AES: IV = boots, time, the salt as 8 bytes.
    const std::string aesKey = testssl::LocalizedKey(EVP_sha1(), "privacy-pass", engine);
    std::string salt8 = salt.substr(0, 8);
    salt8.resize(8, '\0');
    const std::string aesIv = Be32(5) + Be32(123456) + salt8;
    const std::string aesCipher =
        testssl::Cipher("AES-128-CFB", aesKey.substr(0, 16), aesIv, scoped, true);
    r.PrivMode = PrivAES;
    ASSERT_TRUE(r.DecodeBuf(ForeignMessage(AuthSHA1, engine, 5, 123456, salt, aesCipher)))
        << salt.size();
    EXPECT_EQ(salt, r.PrivSalt());
    EXPECT_EQ(kPduResponse, r.PDUType);
    EXPECT_EQ("router-7", r.MIBGet("1.3.6.1.2.1.1.5.0"));

    // DES: IV = pre-IV XOR the salt as 8 bytes.
    std::string padded = scoped;
    padded.resize((padded.size() + 7) / 8 * 8, '\0');
    const std::string desCipher = testssl::Cipher(
        "DES-CBC", aesKey.substr(0, 8), XorBytes(aesKey.substr(8, 8), salt8), padded, true);
    r.PrivMode = PrivDES;
    r.PrivPassword = "privacy-pass";
    ASSERT_TRUE(r.DecodeBuf(ForeignMessage(AuthSHA1, engine, 5, 123456, salt, desCipher)))
        << salt.size();
    EXPECT_EQ("router-7", r.MIBGet("1.3.6.1.2.1.1.5.0"));
  }
}

TEST(SNMPv3Foreign, EncryptedPartMustBeAnOctetString) {
  const std::string engine = Hex("80 00 1F 88 04 61 67 65 6E 74");
  std::string m = ForeignMessage(AuthMD5, engine, 1, 2, std::string(8, '\0'), std::string(16, 'x'));
  // Turn the encrypted OCTET STRING into a SEQUENCE and sign again.
  const TV3Parts p = Split(m);
  m[p.scoped.start] = static_cast<char>(kBerSequence);
  std::string zeroed = m;
  zeroed.replace(p.auth.content(), 12, std::string(12, '\0'));
  m.replace(p.auth.content(), 12,
            testssl::Hmac(EVP_md5(), zeroed, testssl::LocalizedKey(EVP_md5(), "maplesyrup", engine))
                .substr(0, 12));
  TSNMPRec r;
  r.Password = "maplesyrup";
  r.PrivPassword = "privacy-pass";
  EXPECT_FALSE(r.DecodeBuf(m));
  EXPECT_EQ("", r.PrivKey);  // refused before anything was decrypted
}

}  // namespace
}  // namespace kv
