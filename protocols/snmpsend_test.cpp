/*
 * Checks how TSNMPRec turns its fields into SNMP messages with EncodeBuf and reads them back with
 * DecodeBuf, for the community versions and version 3 without working authentication or privacy.
 * Encoding is held against fixed hex dumps and against a second encoder built from BER objects;
 * decoding is held against hand-written bytes, and then both are joined in round trips. A record
 * carries state from call to call: each message produced raises ID, and decoding resets the
 * message fields but keeps the credentials. The last tests feed nested, cut and random input,
 * where a bounded, orderly result matters more than the fields.
 */
#include "protocols/snmpsend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "protocols/asn1util.h"
#include "protocols/hex_testutil.h"

namespace kv {
namespace {
using testhex::Hex;
using testhex::ToHex;

// The outer length 26 is 38, so with its two header bytes the message has 40. The text is compared
// with ToHex output, so capitals and single spaces matter; it also serves as decoder input in
// ReusedRecordForgetsTheLastMessage.
const char* const kGet40 =
    "30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 "
    "2B 06 01 02 01 01 01 00 05 00";

TEST(SNMPRecEncode, GetRequestOfFortyBytes) {
  TSNMPRec rec;
  rec.PDUType = kPduGetRequest;
  rec.MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  EXPECT_EQ(ToHex(rec.EncodeBuf()), kGet40);
  // The message carries the ID from before the call, here 1, and the record is left with the next
  // one.
  EXPECT_EQ(rec.ID, 2);
  std::string again = rec.EncodeBuf();
  // The request-id object starts at offset 15: two bytes of outer header, three of version, eight
  // of community and two of PDU header come first.
  EXPECT_EQ(ToHex(again.substr(15, 3)), "02 01 02");  // request-id 2 the second time
  EXPECT_EQ(rec.ID, 3);
}

// A long-running record reaches INT32_MAX, where a plain signed increment would be undefined
// behaviour. The step must wrap to INT32_MIN and the message must still be produced.
TEST(SNMPRecEncode, IdWrapsWithoutOverflow) {
  TSNMPRec rec;
  rec.PDUType = kPduGetRequest;
  rec.ID = INT32_MAX;
  EXPECT_FALSE(rec.EncodeBuf().empty());
  EXPECT_EQ(rec.ID, INT32_MIN);
}

// Pins the state of a new record, then which fields Clear resets and which it leaves. A field
// added to the record belongs in one of the two groups checked at the end.
TEST(SNMPRecState, CreateAndClearColumns) {
  TSNMPRec rec;
  EXPECT_EQ(rec.Version, 0);
  EXPECT_EQ(rec.PDUType, 0);
  EXPECT_EQ(rec.ID, 1);
  EXPECT_EQ(rec.Community, "public");
  EXPECT_EQ(rec.MaxSize, 1472);
  EXPECT_EQ(rec.Flags, NoAuthNoPriv);
  EXPECT_FALSE(rec.FlagReportable);
  EXPECT_EQ(rec.AuthMode, AuthMD5);
  EXPECT_EQ(rec.PrivMode, PrivDES);
  EXPECT_EQ(rec.MIBCount(), 0);
  EXPECT_GE(rec.PrivSaltCounter(), 0);
  // The upper limit is one below INT32_MAX, so the step after the first encrypted message still
  // fits in int32_t.
  EXPECT_LE(rec.PrivSaltCounter(), 2147483646);

  // Every field set to something else; Clear resets all but the kept ones.
  rec.Version = 3;
  rec.PDUType = 0xA2;
  rec.ID = 77;
  rec.ErrorStatus = 2;
  rec.ErrorIndex = 3;
  rec.Community = "x";
  rec.MaxSize = 500;
  rec.Flags = AuthPriv;
  rec.FlagReportable = true;
  rec.ContextEngineID = "c";
  rec.ContextName = "n";
  rec.AuthMode = AuthSHA1;
  rec.AuthEngineID = "e";
  rec.AuthEngineBoots = 4;
  rec.AuthEngineTime = 5;
  rec.AuthEngineTimeStamp = 6;
  rec.UserName = "u";
  rec.Password = "p";
  rec.AuthKey = "k";
  rec.PrivMode = PrivAES;
  rec.PrivPassword = "q";
  rec.PrivKey = "pk";
  rec.OldTrapEnterprise = "1.3";
  rec.OldTrapHost = "1.2.3.4";
  rec.OldTrapGen = 6;
  rec.OldTrapSpec = 7;
  rec.OldTrapTimeTicks = 8;
  rec.MIBAdd("1.3", "v", 4);
  rec.Clear();
  EXPECT_EQ(rec.Version, 0);
  EXPECT_EQ(rec.PDUType, 0);
  EXPECT_EQ(rec.ErrorStatus, 0);
  EXPECT_EQ(rec.ErrorIndex, 0);
  EXPECT_EQ(rec.Community, "public");
  EXPECT_EQ(rec.MIBCount(), 0);
  EXPECT_EQ(rec.Flags, NoAuthNoPriv);
  EXPECT_FALSE(rec.FlagReportable);
  EXPECT_EQ(rec.ContextEngineID, "");
  EXPECT_EQ(rec.ContextName, "");
  EXPECT_EQ(rec.AuthEngineID, "");
  EXPECT_EQ(rec.AuthEngineBoots, 0);
  EXPECT_EQ(rec.AuthEngineTime, 0);
  EXPECT_EQ(rec.AuthEngineTimeStamp, 0u);
  EXPECT_EQ(rec.UserName, "");
  EXPECT_EQ(rec.AuthKey, "");
  EXPECT_EQ(rec.PrivKey, "");
  EXPECT_EQ(rec.PrivSalt(), "");
  EXPECT_EQ(rec.OldTrapEnterprise, "");
  EXPECT_EQ(rec.OldTrapHost, "");
  EXPECT_EQ(rec.OldTrapGen, 0);
  EXPECT_EQ(rec.OldTrapSpec, 0);
  EXPECT_EQ(rec.OldTrapTimeTicks, 0u);
  // Kept.
  EXPECT_EQ(rec.ID, 77);
  // The size limit and the user's modes and passwords outlive Clear, and ID goes on counting, so
  // one record can serve many messages without being set up again.
  EXPECT_EQ(rec.MaxSize, 500);
  EXPECT_EQ(rec.AuthMode, AuthSHA1);
  EXPECT_EQ(rec.Password, "p");
  EXPECT_EQ(rec.PrivMode, PrivAES);
  EXPECT_EQ(rec.PrivPassword, "q");
}

TEST(SNMPRecState, ClearDrawsNewSaltCounters) {
  TSNMPRec rec;
  std::vector<int32_t> seen;
  for (int i = 0; i < 8; ++i) {
    rec.Clear();
    seen.push_back(rec.PrivSaltCounter());
  }
  // std::unique drops only neighbouring duplicates, hence the sort. At least five of the eight
  // draws must differ, which leaves room for chance repeats but fails for a constant or barely
  // changing counter.
  std::sort(seen.begin(), seen.end());
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 4);
}

// Names may occur more than once: MIBGet returns the first match. Indexes out of range give
// nullptr from MIBByIndex and are ignored by MIBDelete.
TEST(SNMPRecBindings, ListOperations) {
  TSNMPRec rec;
  rec.MIBAdd("1.3.6.1.2.1.1.5.0", "first", 4);
  rec.MIBAdd("1.3.6.1.2.1.1.6.0", "loc", 4);
  rec.MIBAdd("1.3.6.1.2.1.1.5.0", "second", 4);
  EXPECT_EQ(rec.MIBCount(), 3);
  EXPECT_EQ(rec.MIBGet("1.3.6.1.2.1.1.5.0"), "first");
  // The name must match in full: this one is only the beginning of a stored name, and the result
  // is the same empty string as for an unknown name.
  EXPECT_EQ(rec.MIBGet("1.3.6.1.2.1.1.5"), "");
  EXPECT_EQ(rec.MIBGet("1.3.6.1.2.1.1.9.0"), "");
  EXPECT_EQ(rec.MIBByIndex(-1), nullptr);
  EXPECT_EQ(rec.MIBByIndex(3), nullptr);
  ASSERT_NE(rec.MIBByIndex(1), nullptr);
  EXPECT_EQ(rec.MIBByIndex(1)->Value, "loc");
  rec.MIBDelete(5);
  rec.MIBDelete(-1);
  EXPECT_EQ(rec.MIBCount(), 3);
  rec.MIBDelete(0);
  EXPECT_EQ(rec.MIBCount(), 2);
  // With the first entry gone, the later duplicate becomes the first match.
  EXPECT_EQ(rec.MIBGet("1.3.6.1.2.1.1.5.0"), "second");
  EXPECT_EQ(rec.SNMPMibList()[0].OID, "1.3.6.1.2.1.1.6.0");
}

// Pins how value text becomes bytes, odd input included. Negative integers take four bytes, and
// text that is no number counts as 0. Address parts are cut to a byte, so 300 gives 300 - 256 =
// 44, or 2C, and missing or unreadable parts become 0. Unsigned types are taken modulo 2^32: -1
// gives 4294967295 with a leading zero byte, and 4294967296 gives 0. Types without a conversion,
// such as 0x44, copy the bytes as they are.
TEST(SNMPRecEncode, ValueEncodingByType) {
  struct Case {
    std::string value;
    int32_t type;
    const char* hex;  // the value object
  } cases[] = {
      {"-1", kBerInteger, "02 04 FF FF FF FF"},
      {"128", kBerInteger, "02 02 00 80"},
      {"abc", kBerInteger, "02 01 00"},
      {"", kBerNull, "05 00"},
      {"1.3.6.1", kBerObjectId, "06 03 2B 06 01"},
      {"192.168.1.300", kBerIpAddress, "40 04 C0 A8 01 2C"},
      {"10.x", kBerIpAddress, "40 04 0A 00 00 00"},
      {"4294967295", kBerCounter32, "41 05 00 FF FF FF FF"},
      {"-1", kBerGauge32, "42 05 00 FF FF FF FF"},
      {"-2147483648", kBerTimeTicks, "43 05 00 80 00 00 00"},
      {"4294967296", kBerTimeTicks, "43 01 00"},
      {"junk", kBerCounter32, "41 01 00"},
      {std::string("A\0B", 3), kBerOctetString, "04 03 41 00 42"},
      {"\x01\x02", 0x44, "44 02 01 02"},
      {"", 0x80, "80 00"},
  };
  for (const auto& c : cases) {
    TSNMPRec rec;
    rec.PDUType = kPduGetRequest;
    rec.MIBAdd("1.3", c.value, c.type);
    std::string msg = rec.EncodeBuf();
    std::string want = Hex(c.hex);
    // The value is the last object of the only binding, so it ends the message and comparing the
    // tail is enough. The size check comes first because the subtraction below is unsigned and
    // would wrap for a shorter message.
    ASSERT_GE(msg.size(), want.size());
    EXPECT_EQ(ToHex(msg.substr(msg.size() - want.size())), c.hex) << c.value;
  }
}

// The message of a record put together object by object from the BER building blocks, as
// an independent reference for the encoder's in-place writing.
std::string ReferenceMessage(const TSNMPRec& rec) {
  std::string bindings;
  for (const TSNMPMib& m : rec.SNMPMibList()) {
    std::string value;
    // Covers just the types the length cases use. Counters, gauges, time ticks and addresses would
    // fall to the default and be copied as text, whereas EncodeBuf converts them, so a case with
    // such a type needs a branch here first.
    switch (m.ValueType) {
      case kBerInteger:
        value = BerEncodeInteger(std::stoi(m.Value));
        break;
      case kBerNull:
        break;
      case kBerObjectId:
        value = OidTextToBer(m.Value);
        break;
      default:
        value = m.Value;
        break;
    }
    bindings += BerObject(
        BerObject(OidTextToBer(m.OID), kBerObjectId) + BerObject(value, m.ValueType), kBerSequence);
  }
  std::string fields;
  // A version-1 trap has no request-id or error fields; enterprise, address, the two trap numbers
  // and the time stand in their place. The address is fixed at four zero bytes, so the reference
  // fits only records whose OldTrapHost is not set.
  if (rec.PDUType == kPduTrap) {
    fields = BerObject(OidTextToBer(rec.OldTrapEnterprise), kBerObjectId) +
             BerObject(std::string(4, '\0'), kBerIpAddress) +
             BerObject(BerEncodeInteger(rec.OldTrapGen), kBerInteger) +
             BerObject(BerEncodeInteger(rec.OldTrapSpec), kBerInteger) +
             BerObject(BerEncodeUnsigned(rec.OldTrapTimeTicks), kBerTimeTicks);
  } else {
    fields = BerObject(BerEncodeInteger(rec.ID), kBerInteger) +
             BerObject(BerEncodeInteger(rec.ErrorStatus), kBerInteger) +
             BerObject(BerEncodeInteger(rec.ErrorIndex), kBerInteger);
  }
  std::string pdu = BerObject(fields + BerObject(bindings, kBerSequence), rec.PDUType);
  // This is the community layout. A version-3 message has a header and security parameters here
  // instead, so the function cannot serve as reference for one.
  return BerObject(BerObject(BerEncodeInteger(rec.Version), kBerInteger) +
                       BerObject(rec.Community, kBerOctetString) + pdu,
                   kBerSequence);
}

// Lengths on both sides of every length form: names and values of 127/128 bytes and more,
// bindings just under and over 128 bytes, long communities and enterprises, many bindings.
TEST(SNMPRecEncode, LengthFormsMatchTheObjectByObjectEncoding) {
  // Grows to 401 characters, 65 times ".32473" after the prefix. Each 32473 takes three bytes, so
  // the encoded name has 5 + 65 * 3 = 200 bytes and needs the long length form.
  std::string longName = "1.3.6.1.4.1";
  while (longName.size() < 400) longName += ".32473";
  struct Case {
    const char* what;
    int count;         // bindings
    std::string oid;   // name of each
    // The sizes 113 and 114 put the list on either side of the limit. The name object takes 10
    // bytes and the value object 115, so with its own header the binding takes 127, and the list's
    // length still fits in one byte. One byte more makes 128, which needs the form 81 80.
    size_t valueSize;  // octet string of that many bytes (0: NULL value)
    int32_t type;
    std::string community;
    int32_t pdu;
  } cases[] = {
      {"one short", 1, "1.3.6.1.2.1.1.1.0", 0, kBerNull, "public", kPduGetRequest},
      {"binding of 127", 1, "1.3.6.1.2.1.1.1.0", 113, kBerOctetString, "public", kPduResponse},
      {"binding of 128", 1, "1.3.6.1.2.1.1.1.0", 114, kBerOctetString, "public", kPduResponse},
      {"value of 127", 1, "1.3.6", 127, kBerOctetString, "public", kPduResponse},
      {"value of 128", 1, "1.3.6", 128, kBerOctetString, "public", kPduResponse},
      {"value of 300", 3, "1.3.6.1.4.1.32473.4.2.0", 300, kBerOctetString, "public", kPduResponse},
      {"value of 70000", 1, "1.3.6", 70000, 0x44, "public", kPduResponse},
      {"long name", 2, longName, 0, kBerNull, "public", kPduGetRequest},
      {"long name and value", 2, longName, 200, kBerOctetString, "public", kPduResponse},
      {"name as value", 2, "1.3.6.1.2.1.1.2.0", 0, kBerObjectId, "public", kPduResponse},
      {"200 bindings", 200, "1.3.6.1.4.1.32473.4.10.0", 0, kBerNull, "public", kPduGetRequest},
      {"long community", 2, "1.3.6.1.2.1.1.1.0", 0, kBerNull, std::string(300, 'c'),
       kPduGetRequest},
      {"trap", 2, "1.3.6.1.2.1.1.3.0", 5, kBerOctetString, "public", kPduTrap},
      {"no bindings", 0, "", 0, kBerNull, "", kPduGetRequest},
  };
  for (const auto& c : cases) {
    TSNMPRec rec;
    rec.PDUType = c.pdu;
    rec.Community = c.community;
    rec.ID = 0x12345678;
    rec.OldTrapEnterprise = longName;
    rec.OldTrapGen = 6;
    rec.OldTrapSpec = 2;
    rec.OldTrapTimeTicks = 0xFFFFFFFFu;
    for (int i = 0; i < c.count; ++i) {
      // An object identifier gets a fixed name as its value and NULL an empty one, so valueSize
      // counts for the other types only. Filling with the index gives each binding its own bytes,
      // so bindings in the wrong order would show.
      std::string value = c.type == kBerObjectId ? "1.3.6.1.4.1.32473.1.2"
                          : c.type == kBerNull   ? ""
                                                 : std::string(c.valueSize, static_cast<char>(i));
      rec.MIBAdd(c.oid, value, c.type);
    }
    // The reference has to be built before EncodeBuf runs, because EncodeBuf raises ID and the two
    // messages would then differ in the request-id.
    std::string want = ReferenceMessage(rec);
    std::string got = rec.EncodeBuf();
    EXPECT_EQ(ToHex(got), ToHex(want)) << c.what;
    TSNMPRec back;
    ASSERT_TRUE(back.DecodeBuf(got)) << c.what;
    // Fatal on purpose: with fewer bindings MIBByIndex returns nullptr, which the loop below would
    // dereference.
    ASSERT_EQ(back.MIBCount(), c.count) << c.what;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(back.MIBByIndex(i)->OID, c.oid) << c.what;
      EXPECT_EQ(back.MIBByIndex(i)->Value, rec.MIBByIndex(i)->Value) << c.what;
    }
  }
}

TEST(SNMPRecDecode, ResponseWithErrorFields) {
  // A version-1 Response, request-id 9, error-status 2, error-index 3, two bindings.
  std::string msg =
      Hex("30 3A 02 01 00 04 06 70 75 62 6C 69 63 A2 2D 02 01 09 02 01 02 02 01 03 30 22"
          " 30 0D 06 08 2B 06 01 02 01 01 01 00 04 01 41"
          " 30 11 06 09 2B 06 01 04 01 81 FD 59 00 43 04 FF FF FF FF");
  TSNMPRec rec;
  ASSERT_TRUE(rec.DecodeBuf(msg));
  EXPECT_EQ(rec.Version, 0);
  EXPECT_EQ(rec.Community, "public");
  EXPECT_EQ(rec.PDUType, kPduResponse);
  EXPECT_EQ(rec.ID, 9);
  EXPECT_EQ(rec.ErrorStatus, 2);
  EXPECT_EQ(rec.ErrorIndex, 3);
  ASSERT_EQ(rec.MIBCount(), 2);
  EXPECT_EQ(rec.MIBByIndex(0)->OID, "1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(rec.MIBByIndex(0)->Value, "A");
  EXPECT_EQ(rec.MIBByIndex(0)->ValueType, 4);
  // The three bytes 81 FD 59 are one sub-identifier in base 128: 1 * 16384 + 125 * 128 + 89 =
  // 32473.
  EXPECT_EQ(rec.MIBByIndex(1)->OID, "1.3.6.1.4.1.32473.0");
  // Four bytes FF without a leading zero would be -1 as a signed integer. For time ticks they must
  // be read as unsigned.
  EXPECT_EQ(rec.MIBByIndex(1)->Value, "4294967295");
  EXPECT_EQ(rec.MIBByIndex(1)->ValueType, 0x43);
}

// A binding whose name has no content is dropped without failing the message, so the number of
// bindings in the record can be lower than the number sent.
TEST(SNMPRecDecode, EmptyNameIsNotAdded) {
  std::string msg =
      Hex("30 1E 02 01 00 04 06 70 75 62 6C 69 63 A2 11 02 01 01 02 01 00 02 01 00 30 06"
          " 30 04 06 00 05 00");
  TSNMPRec rec;
  ASSERT_TRUE(rec.DecodeBuf(msg));
  EXPECT_EQ(rec.MIBCount(), 0);
}

// Reads a trap with its own field order, then encodes the same values again and decodes that. The
// time shows why the bytes may differ while the values agree: four bytes and five bytes both give
// 4294967295.
TEST(SNMPRecDecode, VersionOneTrap) {
  std::string msg =
      Hex("30 3A 02 01 00 04 06 70 75 62 6C 69 63 A4 2D 06 08 2B 06 01 04 01 81 FD 59"
          " 40 04 0A 00 00 01 02 01 06 02 01 02 43 04 FF FF FF FF"
          " 30 0F 30 0D 06 08 2B 06 01 04 01 81 FD 59 02 01 07");
  TSNMPRec rec;
  ASSERT_TRUE(rec.DecodeBuf(msg));
  EXPECT_EQ(rec.PDUType, kPduTrap);
  EXPECT_EQ(rec.OldTrapEnterprise, "1.3.6.1.4.1.32473");
  EXPECT_EQ(rec.OldTrapHost, "10.0.0.1");
  EXPECT_EQ(rec.OldTrapGen, 6);
  EXPECT_EQ(rec.OldTrapSpec, 2);
  EXPECT_EQ(rec.OldTrapTimeTicks, 0xFFFFFFFFu);
  ASSERT_EQ(rec.MIBCount(), 1);
  EXPECT_EQ(rec.MIBByIndex(0)->OID, "1.3.6.1.4.1.32473");
  EXPECT_EQ(rec.MIBByIndex(0)->Value, "7");

  // The record encodes the same trap back byte for byte.
  TSNMPRec out;
  out.PDUType = kPduTrap;
  out.OldTrapEnterprise = rec.OldTrapEnterprise;
  out.OldTrapHost = rec.OldTrapHost;
  out.OldTrapGen = 6;
  out.OldTrapSpec = 2;
  out.OldTrapTimeTicks = 0xFFFFFFFFu;
  out.MIBAdd("1.3.6.1.4.1.32473", "7", kBerInteger);
  // The fifteen bytes compared at the end are the whole binding: two of header, ten of name and
  // three of value. The time lies in front of them.
  std::string enc = out.EncodeBuf();
  // Only the time-stamp differs: the encoder writes 4294967295 in its five-byte form.
  EXPECT_EQ(ToHex(enc.substr(enc.size() - 15)), ToHex(msg.substr(msg.size() - 15)));
  TSNMPRec back;
  ASSERT_TRUE(back.DecodeBuf(enc));
  EXPECT_EQ(back.OldTrapTimeTicks, 0xFFFFFFFFu);
  EXPECT_EQ(back.OldTrapHost, "10.0.0.1");
}

// Short and malformed buffers: result and the fields left behind.
TEST(SNMPRecDecode, ShortBuffers) {
  // A buffer fails when it does not start with a constructed tag or is shorter than its outer
  // length says. Once that holds, fields that are simply absent do not fail the message, so even
  // an empty SEQUENCE is accepted.
  struct Case {
    const char* hex;
    bool result;
  } cases[] = {
      {"", false},
      {"30", false},
      {"02 01 00", false},        // first byte not constructed
      {"30 05 02 01 00", false},  // shorter than outer length + 2
      {"30 82 01", false},        // ends inside the outer length
      {"30 03 02 01 00", true},
      {"30 00", true},
      {"30 04 02 01 00 FF", true},  // one stray byte at the end
  };
  for (const auto& c : cases) {
    TSNMPRec rec;
    EXPECT_EQ(rec.DecodeBuf(Hex(c.hex)), c.result) << c.hex;
  }
  TSNMPRec rec;
  ASSERT_TRUE(rec.DecodeBuf(Hex("30 03 02 01 00")));
  EXPECT_EQ(rec.Version, 0);
  EXPECT_EQ(rec.Community, "");
  // With no PDU present, PDUType ends as 5, the same number as the NULL tag, and not as the 0 that
  // Clear sets. A caller cannot recognise a missing PDU by comparing with 0.
  EXPECT_EQ(rec.PDUType, 5);
  EXPECT_EQ(rec.MIBCount(), 0);
}

// Decoding fills the record as it goes and does not roll back. The byte AB has its continuation
// bit set and nothing follows, so the second name fails, while ID and the first binding stay. The
// result has to be checked before the fields are used.
TEST(SNMPRecDecode, DecodingErrorKeepsWhatCameBefore) {
  // Second binding's name ends inside a sub-identifier.
  std::string msg =
      Hex("30 27 02 01 00 04 06 70 75 62 6C 69 63 A2 1A 02 01 05 02 01 00 02 01 00 30 0F"
          " 30 06 06 02 2B 06 05 00 30 05 06 01 AB 05 00");
  TSNMPRec rec;
  EXPECT_FALSE(rec.DecodeBuf(msg));
  EXPECT_EQ(rec.ID, 5);
  EXPECT_EQ(rec.PDUType, kPduResponse);
  ASSERT_EQ(rec.MIBCount(), 1);
  EXPECT_EQ(rec.MIBByIndex(0)->OID, "1.3.6");
}

TEST(SNMPRecDecode, ContentRunningPastTheEndReadsEmpty) {
  // The community announces 9 bytes; the walk goes on behind its length octets.
  std::string msg = Hex("30 0A 02 01 00 04 09 70 75 62 6C 69");
  TSNMPRec rec;
  // The outer length 0A agrees with the ten bytes after it, so only the community is wrong: nine
  // bytes announced, five present. That field reads as empty and the call still returns true.
  EXPECT_TRUE(rec.DecodeBuf(msg));
  EXPECT_EQ(rec.Community, "");
  EXPECT_EQ(rec.MIBCount(), 0);
}

TEST(SNMPRecDecode, ReusedRecordForgetsTheLastMessage) {
  TSNMPRec rec;
  rec.Password = "secret";
  ASSERT_TRUE(rec.DecodeBuf(
      Hex("30 3A 02 01 00 04 06 70 75 62 6C 69 63 A2 2D 02 01 09 02 01 02 02 01 03 30 22"
          " 30 0D 06 08 2B 06 01 02 01 01 01 00 04 01 41"
          " 30 11 06 09 2B 06 01 04 01 81 FD 59 00 43 04 FF FF FF FF")));
  ASSERT_TRUE(rec.DecodeBuf(Hex(kGet40)));
  // Three bindings here would mean that the two of the previous message had been kept. The error
  // status 2 of that message must be gone as well.
  EXPECT_EQ(rec.MIBCount(), 1);
  EXPECT_EQ(rec.ErrorStatus, 0);
  EXPECT_EQ(rec.PDUType, kPduGetRequest);
  EXPECT_EQ(rec.Password, "secret");
}

// A version-3 record as the engine fills it, and its decoded form.
TEST(SNMPRecV3, NoAuthMessageRoundTrip) {
  TSNMPRec q;
  q.Version = 3;
  q.PDUType = kPduGetRequest;
  q.ID = 42;
  q.FlagReportable = true;
  q.AuthEngineID = Hex("80 00 1F 88 80 01 02 03 04");
  q.AuthEngineBoots = 7;
  q.AuthEngineTime = 5000;
  q.UserName = "bob";
  q.ContextName = "ctx";
  q.MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  q.MIBAdd("1.3.6.1.4.1.32473.4.2.0", "", kBerNull);
  std::string msg = q.EncodeBuf();
  ASSERT_FALSE(msg.empty());
  EXPECT_EQ(q.ID, 43);
  EXPECT_EQ(q.ContextEngineID, q.AuthEngineID);  // taken from the engine ID when empty

  TSNMPRec r;
  ASSERT_TRUE(r.DecodeBuf(msg));
  EXPECT_EQ(r.Version, 3);
  EXPECT_EQ(r.ID, 42);
  EXPECT_EQ(r.MaxSize, 1472);
  EXPECT_EQ(r.Flags, NoAuthNoPriv);
  EXPECT_TRUE(r.FlagReportable);
  EXPECT_EQ(r.AuthEngineID, q.AuthEngineID);
  EXPECT_EQ(r.AuthEngineBoots, 7);
  EXPECT_EQ(r.AuthEngineTime, 5000);
  // A stamp of 0 stands for an engine time never learned. Decoding has to set another value, since
  // EncodeBuf uses the stamp to move the stored time forward.
  EXPECT_NE(r.AuthEngineTimeStamp, 0u);
  EXPECT_EQ(r.UserName, "bob");
  EXPECT_EQ(r.AuthKey, "");
  EXPECT_EQ(r.PrivSalt(), "");
  EXPECT_EQ(r.ContextEngineID, q.AuthEngineID);
  EXPECT_EQ(r.ContextName, "ctx");
  EXPECT_EQ(r.PDUType, kPduGetRequest);
  ASSERT_EQ(r.MIBCount(), 2);
  EXPECT_EQ(r.MIBByIndex(1)->OID, "1.3.6.1.4.1.32473.4.2.0");
}

// The discovery probe of RFC 3414: the layout net-snmp's snmpget sends, apart from its own
// msgID, msgMaxSize and request-id.
TEST(SNMPRecV3, DiscoveryProbeLayout) {
  // A probe asks an unknown engine for its ID, so the engine ID, the user name and the context are
  // empty and boots and time are 0. The flags byte 04 says only that a report is wanted. The
  // security parameters are a SEQUENCE inside an OCTET STRING: 2 + 3 + 3 + 2 + 2 + 2 = 14 bytes,
  // the 0E, and with the header 16, the 10.
  TSNMPRec p;
  p.Version = 3;
  p.FlagReportable = true;
  p.PDUType = kPduGetRequest;
  EXPECT_EQ(ToHex(p.EncodeBuf()),
            "30 37 02 01 03 30 0D 02 01 01 02 02 05 C0 04 01 04 02 01 03 04 10 30 0E 04 00 02 01 "
            "00 02 01 00 04 00 04 00 04 00 30 11 04 00 04 00 A0 0B 02 01 01 02 01 00 02 01 00 30 "
            "00");
}

TEST(SNMPRecV3, FlagsAndSecurityModel) {
  // Both arguments must be one byte in hex. The lengths around them are fixed, so anything longer
  // would make the message malformed instead of testing the flags. In the flags byte 01 is
  // authentication, 02 privacy and 04 reportable.
  auto v3 = [](const char* flags, const char* model) {
    return Hex(std::string("30 43 02 01 03 30 0D 02 01 01 02 02 05 C0 04 01 ") + flags + " 02 01 " +
               model +
               " 04 14 30 12 04 02 AB CD 02 01 01 02 01 02 04 02 75 31 04 00 04 00"
               " 30 19 04 00 04 00 A2 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 01 2B 02 01 09");
  };
  TSNMPRec rec;
  ASSERT_TRUE(rec.DecodeBuf(v3("02", "03")));
  EXPECT_EQ(rec.Flags, NoAuthNoPriv);  // privacy without authentication does not exist
  EXPECT_EQ(rec.AuthEngineID, Hex("AB CD"));
  EXPECT_EQ(rec.AuthEngineBoots, 1);
  EXPECT_EQ(rec.AuthEngineTime, 2);
  EXPECT_EQ(rec.UserName, "u1");
  EXPECT_EQ(rec.MIBGet("1.3"), "9");

  // Security model 4 is not the user-based one, so the security parameters are passed over and
  // only the PDU is read. The same record held AB CD and u1 from the message before, so the empty
  // fields also show that those were reset.
  ASSERT_TRUE(rec.DecodeBuf(v3("04", "04")));
  EXPECT_TRUE(rec.FlagReportable);
  EXPECT_EQ(rec.AuthEngineID, "");
  EXPECT_EQ(rec.UserName, "");
  EXPECT_EQ(rec.PrivSalt(), "");
  EXPECT_EQ(rec.AuthEngineTimeStamp, 0u);
  EXPECT_EQ(rec.MIBGet("1.3"), "9");

  // An authenticated message cannot be verified without a password: refused, with what was
  // read before the check kept.
  ASSERT_FALSE(rec.DecodeBuf(v3("01", "03")));
  EXPECT_EQ(rec.Flags, AuthNoPriv);
  EXPECT_EQ(rec.UserName, "u1");
  // The check comes before the PDU is read, so no binding of an unverified message reaches the
  // record, although Flags and UserName are already set.
  EXPECT_EQ(rec.MIBCount(), 0);
  EXPECT_FALSE(rec.DecodeBuf(v3("03", "03")));
}

// Between replies the sender estimates the remote engine's time: the stored time plus the whole
// seconds since the stamp. In the second case 5999 ms add 5 to 100. In the third the tick count
// wraps to 5904, and unsigned subtraction of the stamp still gives 10000 ms, so 110. Without the
// rule for stamp 0, the first case would send 190.
TEST(SNMPRecV3, EngineTimeFollowsTheLocalTick) {
  struct Case {
    uint32_t stamp;
    int64_t advanceMs;
    int32_t want;
  } cases[] = {
      {0, 90000, 100},            // never learned: sent as stored
      {1000, 5999, 105},          // whole seconds only
      {0xFFFFF000u, 10000, 110},  // across the wrap of the tick count
  };
  for (const auto& c : cases) {
    ManualClock clock(45000.0, c.stamp == 0 ? 123 : c.stamp);
    SetClock(&clock);
    TSNMPRec q;
    q.Version = 3;
    q.PDUType = kPduGetRequest;
    q.AuthEngineTime = 100;
    q.AuthEngineTimeStamp = c.stamp;
    clock.Advance(c.advanceMs);
    std::string msg = q.EncodeBuf();
    // The manual clock lives for one pass of the loop. It is taken out before the ASSERT below,
    // which leaves the function on failure and would otherwise leave later tests with a pointer to
    // a destroyed clock.
    SetClock(nullptr);
    TSNMPRec r;
    ASSERT_TRUE(r.DecodeBuf(msg));
    EXPECT_EQ(r.AuthEngineTime, c.want) << c.stamp;
  }
}

TEST(SNMPRecV3, AuthenticationWithoutPasswordProducesNoMessage) {
  for (TV3Flags level : {AuthNoPriv, AuthPriv}) {
    TSNMPRec q;
    q.Version = 3;
    q.Flags = level;
    q.PDUType = kPduGetRequest;
    q.UserName = "bob";
    q.AuthEngineID = "engine";
    EXPECT_EQ(q.EncodeBuf(), "");
    // A message that could not be made uses up no ID.
    EXPECT_EQ(q.ID, 1);
  }
}

TEST(SNMPRecRoundTrip, EveryVersionAndValueType) {
  for (int32_t version : {0, 1, 3}) {
    TSNMPRec q;
    q.Version = version;
    q.PDUType = kPduResponse;
    q.Community = "private";
    q.ErrorStatus = 2;
    q.ErrorIndex = 1;
    q.MIBAdd("1.3.6.1.2.1.2.2.1.10.2", "4294967295", kBerCounter32);
    q.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", Hex("02 00 5E 10 00 01"), kBerOctetString);
    q.MIBAdd("1.3.6.1.4.1.32473.4.5.0", "-71", kBerInteger);
    q.MIBAdd("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.32473.1.2", kBerObjectId);
    q.MIBAdd("1.3.6.1.4.1.32473.4.16.0", "123456", kBerTimeTicks);
    q.MIBAdd("1.3.6.1.4.1.32473.4.17.0", "7", kBerGauge32);
    q.MIBAdd("1.3.6.1.4.1.32473.4.2.0", "10.0.0.1", kBerIpAddress);
    q.MIBAdd("1.3.6.1.4.1.32473.4.3.0", "", kBerNull);
    q.MIBAdd("1.3.6.1.4.1.32473.4.4.0", std::string(300, 'z'), kBerOctetString);
    std::string msg = q.EncodeBuf();
    TSNMPRec r;
    ASSERT_TRUE(r.DecodeBuf(msg)) << version;
    EXPECT_EQ(r.Version, version);
    EXPECT_EQ(r.ErrorStatus, 2);
    EXPECT_EQ(r.ErrorIndex, 1);
    // Version 3 names a user in its security parameters and has no community field, so there is
    // nothing to compare.
    if (version != 3) {
      EXPECT_EQ(r.Community, "private");
    }
    ASSERT_EQ(r.MIBCount(), q.MIBCount());
    for (int i = 0; i < q.MIBCount(); ++i) {
      EXPECT_EQ(r.MIBByIndex(i)->OID, q.MIBByIndex(i)->OID);
      EXPECT_EQ(r.MIBByIndex(i)->Value, q.MIBByIndex(i)->Value);
      EXPECT_EQ(r.MIBByIndex(i)->ValueType, q.MIBByIndex(i)->ValueType);
    }
  }
}

// `inner` wrapped in `depth` SEQUENCEs.
std::string Nested(std::string inner, int depth) {
  for (int i = 0; i < depth; ++i) inner = BerObject(inner, kBerSequence);
  return inner;
}

// A version-1 Response or trap whose first binding's value is a SEQUENCE holding `content`,
// followed by one ordinary binding.
std::string MessageWithSequenceValue(int32_t pduType, const std::string& content) {
  TSNMPRec m;
  m.PDUType = pduType;
  m.OldTrapEnterprise = "1.3.6.1.4.1.32473";
  m.MIBAdd("1.3.6.1.4.1.32473.1.0", content, kBerSequence);
  m.MIBAdd("1.3.6.1.2.1.1.1.0", "after", kBerOctetString);
  return m.EncodeBuf();
}

// A binding's value is its bytes: a constructed value is kept whole with its tag and passed
// over, so the binding behind it is read as the next one, never one made of the value's
// inside. Values whose constructed objects nest deeper than eight are refused; so is a
// constructed name that does, and a constructed name is passed over the same way.
TEST(SNMPRecDecode, ConstructedValueIsItsBytesAndNestingIsBounded) {
  // Two simple objects in the shape of a name and a value: a decoder that went down into the
  // constructed value could take them for a binding, and the count of two below would be wrong.
  const std::string leaf = Hex("04 01 41 02 01 07");
  struct Case {
    // Counts the SEQUENCEs inside the value or name, not the one that is the value or name itself.
    // At the limit of 8 there are therefore nine tags 30 nested in one another.
    int depth;
    bool accepted;
  } cases[] = {{0, true}, {1, true}, {8, true}, {9, false}, {300, false}};
  for (int32_t pdu : {kPduResponse, kPduTrap}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("pdu " + std::to_string(pdu) + ", depth " + std::to_string(c.depth));
      const std::string content = Nested(leaf, c.depth);
      TSNMPRec rec;
      EXPECT_EQ(rec.DecodeBuf(MessageWithSequenceValue(pdu, content)), c.accepted);
      EXPECT_EQ(rec.PDUType, pdu);
      if (!c.accepted) {
        // The nesting is checked before the binding is stored, and the refusal ends the decoding,
        // so neither this binding nor the ordinary one after it is present. The PDU type was read
        // earlier and stays.
        EXPECT_EQ(rec.MIBCount(), 0);
        continue;
      }
      ASSERT_EQ(rec.MIBCount(), 2);
      EXPECT_EQ(rec.MIBByIndex(0)->OID, "1.3.6.1.4.1.32473.1.0");
      EXPECT_EQ(rec.MIBByIndex(0)->ValueType, kBerSequence);
      EXPECT_EQ(ToHex(rec.MIBByIndex(0)->Value), ToHex(content));
      EXPECT_EQ(rec.MIBByIndex(1)->OID, "1.3.6.1.2.1.1.1.0");
      EXPECT_EQ(rec.MIBByIndex(1)->Value, "after");
    }
  }

  // SEQUENCE { SEQUENCE {...} as name, INTEGER 5 as value }, then an ordinary binding.
  for (const Case& c : cases) {
    SCOPED_TRACE("name of depth " + std::to_string(c.depth));
    const std::string nameContent = Nested(leaf, c.depth);
    // Built by hand because MIBAdd takes a name as dotted text and so cannot express a constructed
    // one.
    const std::string binding =
        BerObject(BerObject(nameContent, kBerSequence) + Hex("02 01 05"), kBerSequence) +
        BerObject(BerObject(OidTextToBer("1.3.6.1.2.1.1.1.0"), kBerObjectId) + Hex("04 01 42"),
                  kBerSequence);
    const std::string pdu = BerObject(
        Hex("02 01 01 02 01 00 02 01 00") + BerObject(binding, kBerSequence), kPduResponse);
    const std::string msg = BerObject(Hex("02 01 00 04 06") + "public" + pdu, kBerSequence);
    TSNMPRec rec;
    EXPECT_EQ(rec.DecodeBuf(msg), c.accepted);
    if (!c.accepted) continue;
    ASSERT_EQ(rec.MIBCount(), 2);
    // For a constructed name, OID holds the raw content bytes instead of dotted text, so code that
    // prints or parses OID can meet binary data here.
    EXPECT_EQ(ToHex(rec.MIBByIndex(0)->OID), ToHex(nameContent));
    EXPECT_EQ(rec.MIBByIndex(0)->Value, "5");
    EXPECT_EQ(rec.MIBByIndex(1)->Value, "B");
  }
}

// One hostile datagram of 56 KB, a binding whose value nests SEQUENCEs as deep as the bytes
// allow (each level would have become a binding holding a copy of the rest: megabytes of
// text), and the same bytes nested only eight deep but repeated side by side: the texts the
// record keeps never exceed the datagram, and the deep one is refused.
TEST(SNMPRecDecode, HostileNestingCostsNoMoreThanTheDatagram) {
  // Each level adds at most four bytes of tag and length, so this comes to well over ten thousand
  // nested SEQUENCEs. A decoder recursing without a limit could run out of stack.
  std::string deep = Hex("04 01 41");
  while (deep.size() < 56000) deep = BerObject(deep, kBerSequence);
  std::string wide;
  // One copy has 3 + 8 * 2 = 19 bytes and sits exactly at the allowed depth. The limit applies to
  // depth and not to the number of objects, so nearly three thousand copies side by side are
  // accepted.
  const std::string eight = Nested(Hex("04 01 41"), 8);
  while (wide.size() < 56000) wide += eight;
  for (const auto& [content, accepted] :
       {std::pair<std::string, bool>{deep, false}, std::pair<std::string, bool>{wide, true}}) {
    for (int32_t pdu : {kPduResponse, kPduTrap}) {
      const std::string msg = MessageWithSequenceValue(pdu, content);
      TSNMPRec rec;
      EXPECT_EQ(rec.DecodeBuf(msg), accepted);
      size_t kept = 0;
      for (const TSNMPMib& m : rec.SNMPMibList()) kept += m.OID.size() + m.Value.size();
      // For the wide value the record keeps the content plus 43 characters: names of 21 and 17 and
      // the five of "after". The headers and remaining fields of the message outweigh those.
      EXPECT_LE(kept, msg.size());
      EXPECT_LE(rec.MIBCount(), 2);
    }
  }
}

// Every prefix of a valid message and many random mutations decode without reading outside
// the buffer (checked by the sanitizer build) and without hanging.
TEST(SNMPRecDecode, TruncatedAndMutatedMessages) {
  TSNMPRec q;
  q.Version = 3;
  q.PDUType = kPduResponse;
  q.AuthEngineID = "engine-id";
  q.UserName = "user";
  for (int i = 0; i < 10; ++i) q.MIBAdd("1.3.6.1.4.1.32473.4." + std::to_string(i) + ".0", "v", 4);
  std::string v3 = q.EncodeBuf();
  TSNMPRec q1;
  q1.PDUType = kPduTrap;
  q1.OldTrapEnterprise = "1.3.6.1.4.1.32473";
  q1.MIBAdd("1.3.6.1.2.1.1.1.0", "x", 4);
  std::string v1 = q1.EncodeBuf();

  // One record takes all the inputs in turn, so whatever a broken message leaves behind is also
  // there when the next one is decoded.
  TSNMPRec r;
  for (const std::string& msg : {v1, v3}) {
    for (size_t n = 0; n <= msg.size(); ++n) r.DecodeBuf(std::string_view(msg).substr(0, n));
    // The fixed seed makes each run use the same inputs, so a failure can be repeated.
    std::mt19937 gen(12345);
    for (int round = 0; round < 20000; ++round) {
      std::string m = msg;
      int flips = 1 + static_cast<int>(gen() % 4);
      for (int f = 0; f < flips; ++f) m[gen() % m.size()] = static_cast<char>(gen());
      // About a third of the messages are also cut, to a length from 0 to one below the full size,
      // which leaves inner lengths pointing past the end.
      if (gen() % 3 == 0) m.resize(gen() % m.size());
      r.DecodeBuf(m);
    }
  }
  std::mt19937 gen(999);
  for (int round = 0; round < 20000; ++round) {
    std::string m(gen() % 64, '\0');
    for (char& c : m) c = static_cast<char>(gen());
    // A first byte that is not a constructed tag is refused at once. Setting it to 30 lets the
    // random bytes get past that check.
    if (!m.empty()) m[0] = static_cast<char>(0x30);
    r.DecodeBuf(m);
  }
  // The results are ignored, as mutated bytes may well form an acceptable message. The test passes
  // by reaching this point.
  SUCCEED();
}

}  // namespace
}  // namespace kv
