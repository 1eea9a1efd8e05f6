// Tests of the block ciphers: the vectors of FIPS 197, FIPS 46-3/81 and NIST, the mode and tail
// rules, and OpenSSL's libcrypto as an oracle for every mode of every cipher.
#include "protocols/blockcipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocols/openssl_testutil.h"

namespace kv {
namespace {

// The digits come out in lower case, which matters because the expected values below are compared
// as lower-case text: byte 0xE5 gives "e5", not "E5".
std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte of 0x80 or more gives an index from 8 to 15.
  // Taken as a signed char, it would shift to a negative index into d.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Reads two digits at a time; the bound i + 1 < size drops an odd last digit, so "123" gives the
// single byte 0x12. std::stoi throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Takes n steps of the caller's generator, so adding, removing or reordering calls changes the
// data that later calls return.
std::string Random(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The result has the length of a, and b must be at least as long, since b is indexed without a
// check. Callers therefore pass the data or tail first and the key stream second.
std::string Xor(const std::string& a, const std::string& b) {
  std::string out(a);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

std::string Ossl(const std::string& name, const std::string& key, const std::string& iv,
                 const std::string& data, bool encrypt) {
  return testssl::Cipher(name, key, iv, data, encrypt);
}

// The ciphers under test and their OpenSSL names ("" where OpenSSL has no such mode).
struct TCipherKind {
  const char* label;
  // Length in bytes of the key drawn for the tests; for T3DesCipher it also decides between two
  // and three keys.
  size_t keyLen;
  size_t block;
  // Builds a new cipher from a key, so that tests can run several objects with separate chaining
  // values side by side.
  std::function<std::unique_ptr<TBlockCipher>(const std::string&)> make;
  // An empty name is handled in StreamModesMatch alone, which then skips the comparison with the
  // oracle. The ecb and cbc names go to the oracle unconditionally and have to be filled in.
  std::string ecb, cbc, cfb, cfb8, ofb, ctr;
};

// TripleDES and TwoKeyTripleDES share one class: the 16-byte key makes T3DesCipher reuse K1 as K3,
// which is what the DES-EDE names stand for. The labels become parts of test names, so they must
// be unique and free of hyphens and spaces.
std::vector<TCipherKind> Kinds() {
  auto des = [](const std::string& k) { return std::make_unique<TDesCipher>(k); };
  auto des3 = [](const std::string& k) { return std::make_unique<T3DesCipher>(k); };
  auto aes = [](const std::string& k) { return std::make_unique<TAesCipher>(k); };
  return {
      {"DES", 8, 8, des, "DES-ECB", "DES-CBC", "DES-CFB", "DES-CFB8", "DES-OFB", ""},
      {"TripleDES", 24, 8, des3, "DES-EDE3-ECB", "DES-EDE3-CBC", "DES-EDE3-CFB", "DES-EDE3-CFB8",
       "DES-EDE3-OFB", ""},
      {"TwoKeyTripleDES", 16, 8, des3, "DES-EDE-ECB", "DES-EDE-CBC", "DES-EDE-CFB", "",
       "DES-EDE-OFB", ""},
      {"AES128", 16, 16, aes, "AES-128-ECB", "AES-128-CBC", "AES-128-CFB", "AES-128-CFB8",
       "AES-128-OFB", "AES-128-CTR"},
      {"AES192", 24, 16, aes, "AES-192-ECB", "AES-192-CBC", "AES-192-CFB", "AES-192-CFB8",
       "AES-192-OFB", "AES-192-CTR"},
      {"AES256", 32, 16, aes, "AES-256-ECB", "AES-256-CBC", "AES-256-CFB", "AES-256-CFB8",
       "AES-256-OFB", "AES-256-CTR"},
  };
}

class CipherOracle : public ::testing::TestWithParam<TCipherKind> {
 protected:
  // A cipher with a random key and IV, its key and IV, and a second one for the reverse way.
  void SetUp() override {
    const auto& k = GetParam();
    // The key is drawn before the IV from the same generator; swapping the two lines would change
    // both.
    key = Random(rng, k.keyLen);
    iv = Random(rng, k.block);
  }
  // Two calls give two independent ciphers at the same starting point. One can encipher and the
  // other decipher without the first one's advanced chaining value getting in the way.
  std::unique_ptr<TBlockCipher> Fresh() {
    auto c = GetParam().make(key);
    c->SetIV(iv);
    return c;
  }
  // E(block) from the oracle rather than from the class under test, so the tail and counter checks
  // do not lean on the code they examine.
  std::string Ecb(const std::string& block) { return Ossl(GetParam().ecb, key, "", block, true); }
  // Covers empty input, a tail alone, whole blocks, and blocks with a tail. The last length
  // depends on the cipher: 1000 bytes are 125 whole blocks of 8, but 62 blocks of 16 and a tail of
  // 8.
  std::vector<size_t> Lengths() {
    const size_t b = GetParam().block;
    return {0, 1, b - 1, b, b + 1, 3 * b, 10 * b + 5, 1000};
  }

  // Seeded from the label, so all tests of one cipher start with the same key and IV, while
  // another cipher gets its own sequence.
  std::mt19937 rng{static_cast<unsigned>(std::hash<std::string>{}(GetParam().label))};
  std::string key, iv;
};

// One object serves all fifty blocks in both directions, since ECB does not depend on the chaining
// value.
TEST_P(CipherOracle, EcbMatches) {
  const auto c = GetParam().make(key);
  for (int i = 0; i < 50; ++i) {
    const std::string block = Random(rng, GetParam().block);
    const std::string enc = c->EncryptECB(block);
    EXPECT_EQ(Ossl(GetParam().ecb, key, "", block, true), enc);
    EXPECT_EQ(block, c->DecryptECB(enc));
  }
}

TEST_P(CipherOracle, CbcMatchesOnWholeBlocksAndFollowsTheTailRule) {
  const size_t b = GetParam().block;
  for (size_t n : Lengths()) {
    const std::string data = Random(rng, n);
    // Integer division rounds down to whole blocks: with b = 8 and n = 85, whole is 80 and the
    // tail is 5 bytes. For n below b it is 0 and head is empty.
    const size_t whole = n / b * b;
    const std::string head = data.substr(0, whole), tail = data.substr(whole);

    const std::string enc = Fresh()->EncryptCBC(data);
    ASSERT_EQ(n, enc.size());
    // The oracle is given the whole blocks alone, because standard CBC has no rule for a short
    // last block; the tail is checked separately below.
    EXPECT_EQ(Ossl(GetParam().cbc, key, iv, head, true), enc.substr(0, whole)) << n;
    // The tail: XOR with E(CV), CV being the last ciphertext block (or the IV).
    const std::string lastC = whole ? enc.substr(whole - b, b) : iv;
    // For n = b + 1 this compares a single byte: the last data byte XOR the first byte of E(first
    // ciphertext block).
    EXPECT_EQ(Xor(tail, Ecb(lastC)).substr(0, tail.size()), enc.substr(whole)) << n;

    // Deciphering must also use E, not D, on the chaining value for the tail. That value is the
    // last ciphertext block in both directions, so the same bytes are XORed in and cancel out.
    const std::string dec = Fresh()->DecryptCBC(enc);
    EXPECT_EQ(Ossl(GetParam().cbc, key, iv, enc.substr(0, whole), false), dec.substr(0, whole));
    EXPECT_EQ(data, dec) << n;
  }
}

// Unlike CBC, these modes can be compared with the oracle over the full length, tail included: XOR
// with the leading bytes of E(CV) is how CFB, OFB and CTR treat a short last block anyway.
TEST_P(CipherOracle, StreamModesMatch) {
  const auto& k = GetParam();
  for (size_t n : Lengths()) {
    const std::string data = Random(rng, n);
    struct TMode {
      std::string name;
      // Pointers to the base class's virtual functions; the call still dispatches on the actual
      // cipher object.
      std::string (TBlockCipher::*enc)(std::string_view);
      std::string (TBlockCipher::*dec)(std::string_view);
    };
    const std::vector<TMode> modes = {
        {k.cfb, &TBlockCipher::EncryptCFBblock, &TBlockCipher::DecryptCFBblock},
        {k.cfb8, &TBlockCipher::EncryptCFB8bit, &TBlockCipher::DecryptCFB8bit},
        {k.ofb, &TBlockCipher::EncryptOFB, &TBlockCipher::DecryptOFB},
        {k.ctr, &TBlockCipher::EncryptCTR, &TBlockCipher::DecryptCTR}};
    for (const auto& m : modes) {
      // The temporary pointer from Fresh lives until the end of the full expression, so the cipher
      // exists for the whole call and is gone afterwards.
      const std::string enc = ((*Fresh()).*m.enc)(data);
      ASSERT_EQ(n, enc.size());
      // Without an oracle name, the length check and the round trip below are what remains for
      // this mode.
      if (!m.name.empty()) {
        EXPECT_EQ(Ossl(m.name, key, iv, data, true), enc) << m.name << " " << n;
      }
      EXPECT_EQ(data, ((*Fresh()).*m.dec)(enc)) << m.name << " " << n;
    }
  }
}

TEST_P(CipherOracle, CtrIsTheEcbOfABigEndianCounter) {
  // OpenSSL has no DES counter mode; build the key stream from the ECB oracle instead.
  const size_t b = GetParam().block;
  // Five blocks and three bytes need six key stream blocks, so the test also covers the counter
  // step taken for a tail.
  const std::string data = Random(rng, 5 * b + 3);
  std::string counter = iv;
  counter[b - 1] = '\xFE';  // the carry runs into the byte before after two blocks
  counter[b - 2] = '\xFF';
  std::string stream;
  std::string cnt = counter;
  // Whole blocks are appended until the stream is at least as long as the data, as Xor requires.
  // The low two counter bytes run FFFE, FFFF, 0000, 0001, 0002, 0003, with a carry into the third
  // byte from the end at 0000.
  while (stream.size() < data.size()) {
    stream += Ecb(cnt);
    // Adds one starting from the last byte and stops at the first byte that does not wrap to zero.
    // Testing i before decrementing it lets the unsigned index reach 0 and still end the loop.
    for (size_t i = b; i-- > 0;) {
      if (++cnt[i] != 0) break;
    }
  }
  auto c = GetParam().make(key);
  c->SetIV(counter);
  EXPECT_EQ(Xor(data, stream), c->EncryptCTR(data));
  // Six steps from FFFE leave the low two bytes at 0004: the chaining value is the next unused
  // counter, and the three-byte tail used up a full step.
  EXPECT_EQ(cnt, c->GetIV());
}

TEST_P(CipherOracle, CallsContinueTheChain) {
  const size_t b = GetParam().block;
  // The deciphering modes simply take these random bytes as ciphertext; there is no padding to
  // check, so random input will do.
  const std::string data = Random(rng, 7 * b + 5);
  // The cut lies on a block boundary on purpose. A cut inside a block would make the first call
  // treat its remainder as a tail and move the chaining value, and the block modes would then
  // differ from the one-call result.
  const std::string first = data.substr(0, 3 * b), second = data.substr(3 * b);
  using TFn = std::string (TBlockCipher::*)(std::string_view);
  for (TFn fn :
       {&TBlockCipher::EncryptCBC, &TBlockCipher::DecryptCBC, &TBlockCipher::EncryptCFBblock,
        &TBlockCipher::DecryptCFBblock, &TBlockCipher::EncryptCFB8bit,
        &TBlockCipher::DecryptCFB8bit, &TBlockCipher::EncryptOFB, &TBlockCipher::EncryptCTR}) {
    auto whole = Fresh();
    auto split = Fresh();
    const std::string a = ((*whole).*fn)(data);
    std::string bpart = ((*split).*fn)(first);
    bpart += ((*split).*fn)(second);
    EXPECT_EQ(a, bpart);
    // Reset starts the chain again.
    split->Reset();
    // The second call ended in a tail that had changed the chaining value; Reset must bring back
    // the IV given in Fresh for the outputs to agree.
    EXPECT_EQ(a, ((*split).*fn)(data));
  }
}

TEST_P(CipherOracle, FreshCipherStartsWithTheEncryptedZeroBlock) {
  // Built through make and not Fresh, because SetIV would overwrite the initial IV this test is
  // about.
  const auto c = GetParam().make(key);
  EXPECT_EQ(Ecb(std::string(GetParam().block, '\0')), c->GetIV());
  EXPECT_EQ(static_cast<int>(GetParam().block), c->BlockSize());
}

// Runs the six parameterised tests for each of the six entries of Kinds, with the label as the
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(BlockCipher, CipherOracle, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Published vectors

TEST(Aes, Fips197AppendixC) {
  // The same plaintext serves all three cases; the key length of 16, 24 or 32 bytes selects the
  // AES variant.
  const std::string plain = Unhex("00112233445566778899aabbccddeeff");
  const struct {
    std::string key, cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"}};
  for (const auto& c : cases) {
    TAesCipher aes(Unhex(c.key));
    EXPECT_EQ(c.cipher, Hex(aes.EncryptECB(plain))) << c.key;
    EXPECT_EQ(Hex(plain), Hex(aes.DecryptECB(Unhex(c.cipher)))) << c.key;
  }
}

TEST(Des, PublishedVectors) {
  // DES ignores the low bit of each key byte, so the key of 01 bytes acts as all zero, and the
  // keys starting with 80 or 40 differ from it in one effective bit.
  const struct {
    std::string key, plain, cipher;
  } cases[] = {// The worked example of the standard's literature and NIST's variable-plaintext and
               // variable-key known-answer tests.
               {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
               {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
               {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
               {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
               {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
               // FIPS 81 ECB example, "Now is the time for all ".
               {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
               {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
               {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"}};
  for (const auto& c : cases) {
    TDesCipher des(Unhex(c.key));
    EXPECT_EQ(c.cipher, Hex(des.EncryptECB(Unhex(c.plain)))) << c.key << " " << c.plain;
    EXPECT_EQ(c.plain, Hex(des.DecryptECB(Unhex(c.cipher))));
  }
}

// Single DES comes from libcrypto's legacy provider where it is installed (as here: the
// oracle needs it too); tests/crypto covers the machine without it.
TEST(Des, SingleDesComesFromTheLegacyProvider) {
  // The DES results alone would not show which path was taken, since triple DES with three equal
  // keys produces the same blocks.
  EXPECT_TRUE(blockcipher_detail::TLibcryptoBlock::HasSingleDes());
}

TEST(Des, Fips81CbcExample) {
  TDesCipher des(Unhex("0123456789abcdef"));
  // Replaces the IV that the constructor derived from the key. The text is 24 bytes, three whole
  // blocks, so no tail rule enters into the published result.
  des.SetIV(Unhex("1234567890abcdef"));
  EXPECT_EQ("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6",
            Hex(des.EncryptCBC("Now is the time for all ")));
}

TEST(Des, ParityBitsAreIgnored) {
  const std::string plain = Unhex("0123456789abcdef");
  TDesCipher a(Unhex("0123456789abcdef"));
  TDesCipher b(Unhex("0022446688aaccee"));  // the same key with every low bit cleared
  EXPECT_EQ(a.EncryptECB(plain), b.EncryptECB(plain));
}

TEST(TripleDes, WithThreeEqualKeysIsSingleDes) {
  const std::string k = Unhex("0123456789abcdef");
  const std::string plain = Unhex("4e6f772069732074");
  // With equal keys the middle decryption undoes the first encryption, E(D(E(x))) = E(x), and one
  // encryption is left.
  EXPECT_EQ(TDesCipher(k).EncryptECB(plain), T3DesCipher(k + k + k).EncryptECB(plain));
}

// ---------------------------------------------------------------------------------------------
// Key, IV and block rules

TEST(BlockCipherRules, KeysAreCutOrExtended) {
  // Sixteen bytes are one AES block; the DES ciphers below use the first eight of them.
  const std::string plain = Unhex("00112233445566778899aabbccddeeff");
  const std::string k40(40, '\x5a');
  // AES: a short key is zero-extended to 16, a 20-byte key to 24, a long key cut to 32.
  EXPECT_EQ(TAesCipher("abc").EncryptECB(plain),
            TAesCipher(std::string("abc") + std::string(13, '\0')).EncryptECB(plain));
  EXPECT_EQ(TAesCipher(k40.substr(0, 20)).EncryptECB(plain),
            TAesCipher(k40.substr(0, 20) + std::string(4, '\0')).EncryptECB(plain));
  EXPECT_EQ(TAesCipher(k40).EncryptECB(plain), TAesCipher(k40.substr(0, 32)).EncryptECB(plain));
  // Zero extension stops at the size the key's length selects. Sixteen bytes stay AES-128, while
  // the same bytes with eight zeros added are 24 bytes and select AES-192, so the results must
  // differ.
  EXPECT_NE(TAesCipher(k40.substr(0, 16)).EncryptECB(plain),
            TAesCipher(k40.substr(0, 16) + std::string(8, '\0')).EncryptECB(plain));
  // DES: cut or zero-extended to 8.
  EXPECT_EQ(TDesCipher("key").EncryptECB(plain),
            TDesCipher(std::string("key") + std::string(5, '\0')).EncryptECB(plain));
  EXPECT_EQ(TDesCipher("12345678extra").EncryptECB(plain),
            TDesCipher("12345678").EncryptECB(plain));
}

TEST(BlockCipherRules, TwoKeyTripleDesReusesK1) {
  const std::string k = Unhex("0123456789abcdeffedcba9876543210");
  const std::string plain = Unhex("4e6f772069732074");
  EXPECT_EQ(T3DesCipher(k).EncryptECB(plain), T3DesCipher(k + k.substr(0, 8)).EncryptECB(plain));
  // A shorter key is zero-extended to 16 and still reuses K1.
  const std::string k12 = k.substr(0, 12);
  // K1 is the first eight bytes, K2 the other four and four zeros. Were K3 filled by zero
  // extension instead of copied from K1, the comparison below would fail.
  const std::string k16 = k12 + std::string(4, '\0');
  EXPECT_EQ(T3DesCipher(k12).EncryptECB(plain),
            T3DesCipher(k16 + k16.substr(0, 8)).EncryptECB(plain));
  // A 20-byte key is a three-key one: K3 is bytes 17 to 20 extended with zeros.
  const std::string k20 = k + "WXYZ";
  // Anything over 16 bytes counts as a three-key key, so here K3 is "WXYZ" and four zero bytes,
  // not K1.
  EXPECT_EQ(T3DesCipher(k20).EncryptECB(plain),
            T3DesCipher(k20 + std::string(4, '\0')).EncryptECB(plain));
}

TEST(BlockCipherRules, EcbTakesTheFirstBlockZeroExtended) {
  TAesCipher aes(std::string(16, '\x01'));
  const std::string block = Unhex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(aes.EncryptECB(block), aes.EncryptECB(block + "trailing"));
  // The explicit length 2 and the string of 14 zero bytes spell out the extension that the shorter
  // input should get implicitly.
  EXPECT_EQ(aes.EncryptECB(std::string("\x11\x22", 2) + std::string(14, '\0')),
            aes.EncryptECB(std::string("\x11\x22", 2)));
  TDesCipher des("k");
  // Empty input still yields a full block from ECB, whereas the modes return as many bytes as they
  // are given.
  EXPECT_EQ(8u, des.EncryptECB("").size());
  EXPECT_EQ(des.EncryptECB(std::string(8, '\0')), des.EncryptECB(""));
}

TEST(BlockCipherRules, SetIvCutsOrExtendsAndGetIvIsTheChainingValue) {
  TDesCipher des(Unhex("0123456789abcdef"));
  des.SetIV("abc");
  EXPECT_EQ(std::string("abc") + std::string(5, '\0'), des.GetIV());
  // Ten bytes are cut to the first eight. GetIV shows the new value at once because SetIV also
  // resets the chaining value.
  des.SetIV("0123456789");
  EXPECT_EQ("01234567", des.GetIV());
  const std::string x = Unhex("1234567890abcdef");
  des.SetIV(x);
  const std::string c = des.EncryptCBC("8 bytes!");
  EXPECT_EQ(c, des.GetIV());  // the block's ciphertext, not X
  // Works because the IV is stored apart from the chaining value, which EncryptCBC has overwritten
  // by now.
  des.Reset();
  EXPECT_EQ(x, des.GetIV());
}

TEST(BlockCipherRules, DesCbcOfTenBytesIsOneBlockAndATail) {
  TDesCipher des(Unhex("0123456789abcdef"));
  des.SetIV(Unhex("1234567890abcdef"));
  const std::string out = des.EncryptCBC("Now is the");
  ASSERT_EQ(10u, out.size());
  EXPECT_EQ("e5c7cdde872bf27c", Hex(out.substr(0, 8)));
  // ECB leaves the chaining value alone, so the GetIV check below still sees what EncryptCBC left
  // behind.
  const std::string ek = des.EncryptECB(out.substr(0, 8));
  EXPECT_EQ(Xor("he", ek).substr(0, 2), out.substr(8));
  EXPECT_EQ(ek, des.GetIV());  // CV := E(CV) for the tail
}

TEST(BlockCipherRules, CfbBlockRoundTripsForAnyLength) {
  const std::string key(16, '\x42');
  // Lengths up to 40 run from nothing through two whole 16-byte blocks with a tail of eight,
  // passing each tail length on the way.
  for (size_t n = 0; n <= 40; ++n) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + 1);
    TAesCipher aes(key);
    aes.SetIV("initial vector!!");
    const std::string enc = aes.EncryptCFBblock(data);
    ASSERT_EQ(n, enc.size());
    // Encryption moved the chaining value, so the same object must go back to its IV before it can
    // decipher.
    aes.Reset();
    EXPECT_EQ(data, aes.DecryptCFBblock(enc)) << n;
  }
}

TEST(BlockCipherRules, CounterStepsCarryAndWrap) {
  const struct {
    std::string from, to;
  } cases[] = {{"00000000000000000000000000000000", "00000000000000000000000000000001"},
               {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
               {"00000000000000000000ffffffffffff", "00000000000000000001000000000000"},
               {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"}};
  for (const auto& c : cases) {
    TAesCipher aes(std::string(16, '\0'));
    aes.SetIV(Unhex(c.from));
    // One full block takes exactly one counter step; the text itself has no influence on the
    // counter, and the output is not needed.
    aes.EncryptCTR(std::string(16, 'x'));
    EXPECT_EQ(c.to, Hex(aes.GetIV())) << c.from;
  }
  // A tail also takes a counter step.
  TDesCipher des("key");
  des.SetIV(Unhex("00000000000000ff"));
  // Three bytes use part of a key stream block, yet the counter moves on by one, from 00FF to
  // 0100.
  des.EncryptCTR("abc");
  EXPECT_EQ("0000000000000100", Hex(des.GetIV()));
}

TEST(BlockCipherRules, BaseClassIsTheIdentity) {
  TBlockCipher base("any key");
  EXPECT_EQ(8, base.BlockSize());
  // With the identity as block function, the encrypted zero block that becomes the IV is itself
  // zero.
  EXPECT_EQ(std::string(8, '\0'), base.GetIV());
  // The base class returns all eleven bytes as they are, where the real ciphers would cut to or
  // fill one block.
  EXPECT_EQ("not a block", base.EncryptECB("not a block"));
  EXPECT_EQ("x", base.DecryptECB("x"));
  base.SetIV("IVIVIVIV");
  // With the identity in place of encryption, CBC of one block reduces to plaintext XOR IV, which
  // makes the chaining step itself visible.
  EXPECT_EQ(Xor("12345678", "IVIVIVIV"), base.EncryptCBC("12345678"));
}

}  // namespace
}  // namespace kv
