// The part of ASN.1 BER (X.690) that SNMP messages need: one-byte tags, definite lengths,
// INTEGER, the unsigned 32-bit SNMP application types, OBJECT IDENTIFIER, IpAddress, NULL
// and octet strings.
//
// Every buffer and every content is a byte string (any byte, length known). Decoded values
// come back as text together with their tag: numbers as decimal text, object identifiers as
// dotted text, addresses as dotted quads, octet strings as their raw bytes.
//
// A decoding position is the 0-based index of the next unread byte; decoders take it by
// reference and move it. A decoder whose own bytes run past the end of the buffer (a length
// cut inside its octets, an OBJECT IDENTIFIER ending inside a sub-identifier) sets `ok` to
// false; it never sets `ok` to true, so one flag can follow a whole walk. Nothing raises and
// nothing reads outside the buffer.
//
// No function keeps state; all may be called from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Tags of the types in use (one byte, low-tag-number form; bit 0x20 marks a constructed one).
constexpr int kBerBoolean = 0x01;
constexpr int kBerInteger = 0x02;
constexpr int kBerOctetString = 0x04;
constexpr int kBerNull = 0x05;
constexpr int kBerObjectId = 0x06;
constexpr int kBerEnumerated = 0x0A;
constexpr int kBerSequence = 0x30;
constexpr int kBerIpAddress = 0x40;
constexpr int kBerCounter32 = 0x41;
constexpr int kBerGauge32 = 0x42;
constexpr int kBerTimeTicks = 0x43;
constexpr int kBerOpaque = 0x44;
constexpr int kBerConstructed = 0x20;

// One OBJECT IDENTIFIER sub-identifier: 7-bit groups, most significant first, bit 7 set on
// every byte but the last (0 -> 00, 128 -> 81 00).
std::string BerEncodeSubId(uint32_t value);
// Reads one sub-identifier at `pos` (32-bit arithmetic, wrapping). A buffer that ends before
// a byte with bit 7 clear sets `ok` to false; `pos` is then at the end of the buffer.
uint32_t BerDecodeSubId(size_t& pos, std::string_view buffer, bool& ok);

// Length octets: short form below 128, else 0x80 + count and the length big-endian in as
// few bytes as it needs (128 -> 81 80, 256 -> 82 01 00).
std::string BerEncodeLength(uint32_t length);
// Reads a length at `pos`. A count byte of 0x80 reads as length 0. A buffer that ends inside
// the length octets sets `ok` to false (result 0, `pos` at the end of the buffer).
uint32_t BerDecodeLength(size_t& pos, std::string_view buffer, bool& ok);

// INTEGER content: big-endian two's complement; a non-negative value in as few bytes as it
// needs (with a leading 00 when the first byte would be 0x80 or above), a negative one in
// four bytes.
std::string BerEncodeInteger(int32_t value);
// Counter32, Gauge32 or TimeTicks content: the 32 bits as an unsigned number in as few bytes
// as it needs, with a leading 00 when the first byte would be 0x80 or above.
std::string BerEncodeUnsigned(uint32_t value);

// A whole object: the tag byte, the length octets, the content.
std::string BerObject(std::string_view content, int tag);

// Reads one object at `pos`, returns its text and sets `tag` to its tag byte.
//  - fewer than two bytes left: empty text, tag 5 (NULL), `pos` unchanged;
//  - content running past the end of the buffer: empty text, `pos` just behind the length;
//  - constructed tag (SEQUENCE, PDUs): the content bytes, `pos` at the first content byte, so
//    that the next call reads the first inner object;
//  - otherwise the content as text (see the header comment), `pos` past the content.
// A decoding error (length octets or an OBJECT IDENTIFIER cut short) sets `ok` to false.
std::string BerDecodeItem(size_t& pos, std::string_view buffer, int& tag, bool& ok);

// OBJECT IDENTIFIER content (no tag or length) of a dotted text. A part that is empty or not a
// number counts as 0; the first two arcs make one sub-identifier (first * 40 + second). An
// empty text gives the single byte 00.
std::string OidTextToBer(std::string_view text);
// Dotted text of OBJECT IDENTIFIER content; empty content gives an empty text. A content that
// ends inside a sub-identifier sets `ok` to false (the text then holds the arcs read so far).
std::string OidBerToText(std::string_view content, bool& ok);

// ---- Building blocks used by the message encoder and decoder (same rules as above). ----

// Appends the tag byte and the length octets of an object of `length` content bytes.
void BerAppendHeader(std::string& out, int tag, size_t length);
// Appends OidTextToBer(text).
void BerAppendOid(std::string& out, std::string_view text);
// Room that OidTextToBer of a text of `textSize` characters can take: the first two arcs make
// one sub-identifier of at most five bytes, and every later arc of d characters takes at most
// max(1, d) bytes (a number below 10^d needs at most d groups of 7 bits), which its dot and
// its characters pay for.
constexpr size_t BerOidMaxSize(size_t textSize) {
  return textSize + 5;
}
// Writes OidTextToBer(text) at `out`, which has BerOidMaxSize(text.size()) bytes of room;
// returns the end.
char* BerWriteOid(char* out, std::string_view text);
// Room that the dotted text of OBJECT IDENTIFIER content of `contentSize` bytes can take: at
// most four characters per byte (a one-byte arc of three digits and its dot) plus the first
// two arcs.
constexpr size_t BerOidTextMaxSize(size_t contentSize) {
  return contentSize * 4 + 24;
}
// Writes OidBerToText(content, ok) at `out`, which has BerOidTextMaxSize(content.size()) bytes
// of room; returns the end.
char* BerWriteOidText(char* out, std::string_view content, bool& ok);
// True, with `text` := OidBerToText(content) as a view into this thread's table of the names
// it decoded last, when the table holds `content`; the view is valid until the thread's next
// BerWriteOidText. False (nothing changed) otherwise.
bool BerKnownOidText(std::string_view content, std::string_view& text);
// Writes the tag byte and the length octets at `out` (room for 6 bytes); returns the end.
char* BerWriteHeader(char* out, int tag, size_t length);
// Number of bytes BerEncodeLength(length) takes.
size_t BerLengthSize(size_t length);

// What BerReadObject found at the position.
enum class BerRead {
  kNone,     // fewer than two bytes left (tag 5, position unchanged) or a decoding error
  kNoFit,    // tag and length read, the content runs past the end (position behind the length)
  kContent,  // `content` holds the content
};
// The raw form of BerDecodeItem: the same movement of `pos` and the same errors, with the
// content as a view into `buffer` (for a constructed tag the view covers the content, which
// `pos` now starts).
// Inline: it is the step of every message walk.
inline BerRead BerReadObject(size_t& pos, std::string_view buffer, int& tag,
                             std::string_view& content, bool& ok) {
  tag = kBerNull;
  content = {};
  if (pos > buffer.size() || buffer.size() - pos < 2) return BerRead::kNone;
  tag = static_cast<uint8_t>(buffer[pos++]);
  uint32_t len = static_cast<uint8_t>(buffer[pos]);
  if (len < 0x80) {
    ++pos;
  } else {
    bool lenOk = true;
    len = BerDecodeLength(pos, buffer, lenOk);
    if (!lenOk) {
      ok = false;
      return BerRead::kNone;
    }
  }
  if (len > buffer.size() - pos) return BerRead::kNoFit;  // empty text, the walk goes on
  content = buffer.substr(pos, len);
  if ((tag & kBerConstructed) == 0) pos += len;  // a constructed object is stepped into
  return BerRead::kContent;
}
// The text of a primitive object's content under its tag, as BerDecodeItem gives it.
std::string BerContentToText(int tag, std::string_view content, bool& ok);
// Signed 32-bit value of INTEGER content (low 32 bits of a longer content; empty gives 0).
int32_t BerContentToInt(std::string_view content);
// Unsigned value of Counter32/Gauge32/TimeTicks content (low 32 bits).
uint32_t BerContentToUnsigned(std::string_view content);

}  // namespace kv
