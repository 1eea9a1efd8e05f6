/*
 * Checks the BER encoders and decoders against tables of values and their exact bytes in hex, then
 * by round trips. Encoder tests compare `ToHex` of the result, and decoder tests feed `Hex` of the
 * same notation. Since decoders move `pos` and only ever clear `ok`, a case that must start fresh
 * sets both again, while the walk tests carry them from call to call on purpose. The last test
 * repeats many names on one thread, because the tables of recent names belong to the thread.
 */
#include "protocols/asn1util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protocols/hex_testutil.h"

namespace kv {
namespace {
using testhex::Hex;
using testhex::ToHex;

// The values sit where a further 7-bit group becomes necessary: 16383 fills two groups, 16384
// needs a third. 32473 is 1 * 16384 + 125 * 128 + 89, hence 81 FD 59. The top value has four bits
// left for its first of five groups, hence 8F.
TEST(Asn1Encode, SubIdentifiers) {
  struct Case {
    uint32_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "81 00"},
      {16383, "FF 7F"},
      {16384, "81 80 00"},
      {32473, "81 FD 59"},
      {4294967295u, "8F FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(BerEncodeSubId(c.v)), c.hex) << c.v;
    std::string bytes = Hex(c.hex);
    size_t pos = 0;
    bool ok = true;
    EXPECT_EQ(BerDecodeSubId(pos, bytes, ok), c.v);
    EXPECT_TRUE(ok);
    // Decoding has to use up exactly the bytes the encoder made, or the next arc would be read
    // from the wrong place.
    EXPECT_EQ(pos, bytes.size());
  }
}

// The cases lie on both sides of each change of form: 127 is the last one-byte length, 128 the
// first with a count byte, 256 the first with two length bytes.
TEST(Asn1Encode, Lengths) {
  struct Case {
    uint32_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},      {127, "7F"},       {128, "81 80"},         {200, "81 C8"},
      {255, "81 FF"}, {256, "82 01 00"}, {65536, "83 01 00 00"}, {4294967295u, "84 FF FF FF FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(BerEncodeLength(c.v)), c.hex) << c.v;
    // The size computed ahead must agree with the bytes really written, or room reserved from it
    // would not match.
    EXPECT_EQ(BerLengthSize(c.v), Hex(c.hex).size());
    std::string bytes = Hex(c.hex);
    size_t pos = 0;
    bool ok = true;
    EXPECT_EQ(BerDecodeLength(pos, bytes, ok), c.v);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pos, bytes.size());
  }
}

TEST(Asn1Encode, LengthDecodingEdges) {
  bool ok = true;
  size_t pos = 0;
  std::string indefinite = Hex("80 05");
  EXPECT_EQ(BerDecodeLength(pos, indefinite, ok), 0u);  // count 0 reads as length 0
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, 1u);

  std::string cut = Hex("82 01");  // two length bytes announced, one present
  pos = 0;
  BerDecodeLength(pos, cut, ok);
  EXPECT_FALSE(ok);
  EXPECT_LE(pos, cut.size());

  std::string huge = Hex("FF") + std::string(10, '\x01');  // 127 length bytes announced
  pos = 0;
  // The cut length above left `ok` false and the decoder never sets it true, so it is set by hand
  // before each further case.
  ok = true;
  BerDecodeLength(pos, huge, ok);
  EXPECT_FALSE(ok);

  std::string five = Hex("85 01 00 00 00 07");  // more than four bytes: the low 32 bits count
  pos = 0;
  ok = true;
  // The five bytes make 0x0100000007; the leading 01 is shifted out of the 32 bits and 7 remains.
  EXPECT_EQ(BerDecodeLength(pos, five, ok), 7u);
  EXPECT_TRUE(ok);
}

// 128 needs its leading 00 because a lone 80 would read as negative. Negative values keep four
// bytes even where fewer would do: -129 gives FF FF FF 7F, not FF 7F. The smallest value is
// written as a subtraction because the literal 2147483648 does not fit a 32-bit int.
TEST(Asn1Encode, Integers) {
  struct Case {
    int32_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},           {127, "7F"},           {128, "00 80"},
      {255, "00 FF"},      {256, "01 00"},        {2147483647, "7F FF FF FF"},
      {-1, "FF FF FF FF"}, {-129, "FF FF FF 7F"}, {-2147483647 - 1, "80 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(BerEncodeInteger(c.v)), c.hex) << c.v;
}

// Values with the top bit set grow to five content bytes, as 2147483648 does, so a reader that
// takes the first bit as a sign still sees a non-negative number.
TEST(Asn1Encode, Unsigned) {
  struct Case {
    uint32_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {127, "7F"},
      {200, "00 C8"},
      {65535, "00 FF FF"},
      {2147483648u, "00 80 00 00 00"},
      {4294967295u, "00 FF FF FF FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(BerEncodeUnsigned(c.v)), c.hex) << c.v;
}

TEST(Asn1Encode, Objects) {
  EXPECT_EQ(ToHex(BerObject("", 5)), "05 00");
  std::string big(200, 'x');
  // 200 content bytes need the length 81 C8, so the header is three bytes long and the content
  // starts at offset 3.
  std::string obj = BerObject(big, 4);
  EXPECT_EQ(ToHex(obj.substr(0, 3)), "04 81 C8");
  EXPECT_EQ(obj.substr(3), big);
  // The explicit count keeps both zero bytes; built from the literal alone, the string would end
  // at the first one and be empty.
  std::string z("\0\0", 2);
  EXPECT_EQ(ToHex(BerObject(z, 4)), "04 02 00 00");
}

// The first two arcs join before encoding: 1.3 gives 1 * 40 + 3 = 43 = 2B, and 2.100 gives 180 = 1
// * 128 + 52, so even the first sub-identifier can take two bytes (81 34).
TEST(Asn1Oid, TextToBer) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"1.3.6.1.2.1.1.1.0", "2B 06 01 02 01 01 01 00"},
      {"2.100", "81 34"},
      {"", "00"},
      {"1.3.6.1.4.1.32473.4.2.0", "2B 06 01 04 01 81 FD 59 04 02 00"},
      {"1.3.x.1", "2B 00 01"},  // a part that is not a number counts as 0
      {"1..6", "28 06"},        // an empty part counts as 0
      {"1", "28"},              // a single arc: second arc 0
      {"0.0", "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(OidTextToBer(c.text)), c.hex) << c.text;
}

// The first sub-identifier is split again by range: 39 (27) is 0.39, 40 (28) is 1.0, and from 80
// on the first arc stays 2, so 82 (52) is 2.2 and 180 is 2.100. Empty content gives empty text,
// although empty text encodes to 00; that pair is not a round trip.
TEST(Asn1Oid, BerToText) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"2B 06 01 02 01 01 01 00", "1.3.6.1.2.1.1.1.0"},
      {"81 34", "2.100"},
      {"52", "2.2"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"2B 06 01 04 01 81 FD 59 04 02 00", "1.3.6.1.4.1.32473.4.2.0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(OidBerToText(Hex(c.hex), ok), c.text) << c.hex;
    EXPECT_TRUE(ok);
  }
  bool ok = true;
  // 86 has bit 7 set and so announces another byte, but the content ends there.
  OidBerToText(Hex("2B 86"), ok);
  EXPECT_FALSE(ok);
}

// One object decoded at position 0: text, tag, position afterwards, decoding error.
struct ItemCase {
  const char* hex;
  // A std::string rather than a char pointer, since octet string contents may hold zero bytes that
  // must take part in the comparison.
  std::string text;
  int tag;
  size_t pos;
  // False only for cut length octets or a cut sub-identifier. Content that is merely shorter than
  // announced leaves it true.
  bool ok;
};

// Equal content under different tags shows that the tag picks the reading: 00 FF FF FF FF is -1 as
// INTEGER and 4294967295 as Counter32. The expected position tells skipped content from content
// stepped into.
TEST(Asn1Decode, ItemTable) {
  const ItemCase cases[] = {
      {"05", "", 5, 0, true},  // one byte left: nothing read
      {"", "", 5, 0, true},
      {"02 01 FF", "-1", 2, 3, true},
      {"02 02 00 80", "128", 2, 4, true},
      {"02 00", "0", 2, 2, true},
      {"02 05 00 FF FF FF FF", "-1", 2, 7, true},  // low 32 bits count
      {"02 04 80 00 00 00", "-2147483648", 2, 6, true},
      {"01 01 01", "1", 1, 3, true},
      {"0A 01 03", "3", 10, 3, true},
      {"41 05 00 FF FF FF FF", "4294967295", 0x41, 7, true},
      {"43 04 FF FF FF FF", "4294967295", 0x43, 6, true},
      {"42 04 80 00 00 00", "2147483648", 0x42, 6, true},
      {"43 00", "0", 0x43, 2, true},
      {"06 08 2B 06 01 02 01 01 01 00", "1.3.6.1.2.1.1.1.0", 6, 10, true},
      {"06 02 81 34", "2.100", 6, 4, true},
      {"06 01 52", "2.2", 6, 3, true},
      {"06 00", "", 6, 2, true},
      {"04 03 41 00 42", std::string("A\0B", 3), 4, 5, true},
      {"44 02 01 02", std::string("\x01\x02", 2), 0x44, 4, true},
      {"46 02 01 02", std::string("\x01\x02", 2), 0x46, 4, true},  // Counter64: raw bytes
      {"80 00", "", 0x80, 2, true},                                // noSuchObject
      {"40 04 C0 A8 01 01", "192.168.1.1", 0x40, 6, true},
      {"40 02 0A 01", "10.1", 0x40, 4, true},  // any length accepted
      {"05 00", "", 5, 2, true},
      {"05 02 01 02", "", 5, 4, true},                    // content skipped
      {"30 03 02 01 05", "\x02\x01\x05", 0x30, 2, true},  // stepped into
      {"A2 00", "", 0xA2, 2, true},
      {"04 05 41 42", "", 4, 2, true},  // content shorter than announced
      {"30 05 02 01", "", 0x30, 2, true},
      {"06 02 2B 86", "1.3", 6, 4, false},       // ends inside a sub-identifier: error
      {"04 82 01", "", 4, 3, false},             // ends inside the length octets: error
      {"04 84 FF FF FF FF 00", "", 4, 6, true},  // 4 GiB announced: does not fit
  };
  for (const auto& c : cases) {
    std::string buf = Hex(c.hex);
    size_t pos = 0;
    // No case expects -1, so a call that left the tag unset would be noticed.
    int tag = -1;
    bool ok = true;
    std::string text = BerDecodeItem(pos, buf, tag, ok);
    EXPECT_EQ(text, c.text) << c.hex;
    EXPECT_EQ(tag, c.tag) << c.hex;
    EXPECT_EQ(pos, c.pos) << c.hex;
    EXPECT_EQ(ok, c.ok) << c.hex;
  }
}

TEST(Asn1Decode, WalkStepsIntoSequence) {
  std::string buf = Hex("30 03 02 01 05");
  size_t pos = 0;
  int tag;
  bool ok = true;
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), Hex("02 01 05"));
  EXPECT_EQ(tag, 0x30);
  // The first call stopped at position 2, on the inner object, so this one reads the INTEGER and
  // ends at 5.
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), "5");
  EXPECT_EQ(tag, 2);
  EXPECT_EQ(pos, buf.size());
  // At the end of the buffer the result is empty text with tag 5 and `ok` untouched: finishing a
  // walk is not an error.
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), "");
  EXPECT_EQ(tag, 5);
  EXPECT_TRUE(ok);
}

TEST(Asn1Decode, ShortContentLetsTheWalkGoOn) {
  std::string buf = Hex("04 05 41 42");
  size_t pos = 0;
  int tag;
  bool ok = true;
  // Five bytes are announced and two are left. The position stays behind the length octets, not at
  // the end of the buffer.
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), "");
  EXPECT_EQ(pos, 2u);
  // The next call reads from the byte 41: tag 41 (Counter32), length 42 does not fit.
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), "");
  EXPECT_EQ(tag, 0x41);
  EXPECT_TRUE(ok);
}

// The position is compared with the size before the two are subtracted; 3 - 10 in unsigned
// arithmetic would wrap to a huge count of remaining bytes.
TEST(Asn1Decode, PositionPastTheEndReadsNothing) {
  std::string buf = Hex("02 01 05");
  size_t pos = 10;
  int tag = 0;
  bool ok = true;
  EXPECT_EQ(BerDecodeItem(pos, buf, tag, ok), "");
  EXPECT_EQ(tag, 5);
  EXPECT_EQ(pos, 10u);
}

TEST(Asn1RoundTrip, ValuesSurviveEncodeAndDecode) {
  const int32_t ints[] = {0, 1, -1, 127, 128, -128, -129, 32767, 65536, INT32_MAX, INT32_MIN};
  for (int32_t v : ints) {
    std::string obj = BerObject(BerEncodeInteger(v), kBerInteger);
    size_t pos = 0;
    int tag;
    bool ok = true;
    EXPECT_EQ(BerDecodeItem(pos, obj, tag, ok), std::to_string(v));
  }
  const uint32_t uns[] = {0u, 1u, 255u, 256u, 2147483647u, 2147483648u, 4294967295u};
  for (uint32_t v : uns) {
    // The tag matters here: under INTEGER the same 32 bits of 2147483648 would come back as
    // -2147483648.
    std::string obj = BerObject(BerEncodeUnsigned(v), kBerGauge32);
    size_t pos = 0;
    int tag;
    bool ok = true;
    EXPECT_EQ(BerDecodeItem(pos, obj, tag, ok), std::to_string(v));
  }
  // 1.39 is the highest pair under first arc 1 (sub-identifier 79), and 2.999 makes 1079, which
  // needs two bytes.
  const char* oids[] = {"1.3.6.1.4.1.32473.7.9.0", "0.0", "2.999.4294967295", "1.39"};
  for (const char* o : oids) {
    bool ok = true;
    EXPECT_EQ(OidBerToText(OidTextToBer(o), ok), o);
  }
}

// Names are encoded and decoded through small per-thread tables of recent results; many
// different names that fight over the slots must still come out exact every time.
TEST(Asn1Oid, RecentResultsStayExact) {
  // The fixed seed gives the same names in every run, so a failure can be repeated.
  std::mt19937 gen(7);
  // `ber` is put together arc by arc with BerEncodeSubId, without OidTextToBer, so a wrong table
  // entry cannot agree with it by accident.
  struct Name {
    std::string text;
    std::string ber;
  };
  std::vector<Name> names;
  for (int i = 0; i < 600; ++i) {
    std::string text = "1.3.6.1.4.1.32473";
    std::string ber = BerEncodeSubId(43) + BerEncodeSubId(6) + BerEncodeSubId(1) +
                      BerEncodeSubId(4) + BerEncodeSubId(1) + BerEncodeSubId(32473);
    int arcs = 1 + static_cast<int>(gen() % 4);
    for (int a = 0; a < arcs; ++a) {
      // About a third of the arcs are full 32-bit numbers and the rest lie below 300, which mixes
      // short and long encodings.
      uint32_t arc = gen() % 3 == 0 ? gen() : gen() % 300;
      text += "." + std::to_string(arc);
      ber += BerEncodeSubId(arc);
    }
    names.push_back({text, ber});
  }
  // Later rounds ask for names again after hundreds of others have passed through the tables.
  for (int round = 0; round < 3; ++round) {
    for (const Name& n : names) {
      ASSERT_EQ(OidTextToBer(n.text), n.ber) << n.text;
      bool ok = true;
      ASSERT_EQ(OidBerToText(n.ber, ok), n.text);
      ASSERT_TRUE(ok);
      // Right after its decoding the table gives the same text.
      std::string_view known;
      // The eight bytes of the common prefix and up to four arcs of five bytes can reach 28, so
      // longer contents occur and are not expected in the table.
      if (n.ber.size() <= 20) {
        ASSERT_TRUE(BerKnownOidText(n.ber, known)) << n.text;
        ASSERT_EQ(known, n.text);
      }
    }
  }
  // Nothing is known for an empty content or one never decoded whole; the view stays as it was.
  std::string_view untouched = "x";
  EXPECT_FALSE(BerKnownOidText("", untouched));
  EXPECT_FALSE(BerKnownOidText(std::string_view("\x2B\x06\x81", 3), untouched));
  EXPECT_EQ(untouched, "x");
  // A cut identifier is reported every time, also after its whole form was seen.
  const Name& n = names[0];
  // The second pass shows that the first failed decoding left nothing behind that would answer as
  // a success.
  for (int i = 0; i < 2; ++i) {
    bool ok = true;
    OidBerToText(n.ber + "\x81", ok);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace kv
