#include "protocols/snmpsend.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/datetime.h"
#include "protocols/asn1util.h"

namespace kv {

std::atomic<int32_t> SnmpDefaultTimeout{10000};

namespace {

// Strict decimal with an optional sign; `ok` false when the text is not such a number or
// does not fit the range.
int64_t ParseDecimal(std::string_view s, int64_t lo, int64_t hi, bool& ok) {
  ok = false;
  if (s.empty()) return 0;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > (int64_t{1} << 33)) return 0;  // far outside every range in use
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return 0;
  ok = true;
  return v;
}

// A text read as a signed 32-bit decimal number; 0 when it is not one.
int32_t TextToInt(std::string_view s) {
  bool ok;
  return static_cast<int32_t>(ParseDecimal(s, INT32_MIN, INT32_MAX, ok));
}

// A text read as an unsigned 32-bit decimal number; 0 when it is not one.
uint32_t TextToUnsigned(std::string_view s) {
  bool ok;
  return static_cast<uint32_t>(ParseDecimal(s, 0, UINT32_MAX, ok));
}

// The value of a Counter32/Gauge32/TimeTicks text: -2147483648 .. 4294967295, a negative
// number giving its two's complement bits; any other text 0.
uint32_t TextToUnsignedBits(std::string_view s) {
  bool ok;
  return static_cast<uint32_t>(ParseDecimal(s, INT32_MIN, UINT32_MAX, ok));
}

// Four address bytes from a dotted text: the low byte of each part read as a decimal
// number; a missing or non-numeric part gives 0. Returns the end.
char* WriteIpAddress(char* out, std::string_view text) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = 0;
    if (start <= text.size()) {
      size_t dot = text.find('.', start);
      std::string_view part =
          text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      uint64_t v = 0;
      auto r = std::from_chars(part.data(), part.data() + part.size(), v, 10);
      if (!part.empty() && r.ec == std::errc() && r.ptr == part.data() + part.size())
        b = static_cast<uint8_t>(v & 0xFF);
      start = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
    }
    *out++ = static_cast<char>(b);
  }
  return out;
}

// Number of bytes an unsigned value takes big-endian without leading zero bytes (at least 1).
int ByteCount(uint32_t v) {
  int n = 1;
  while (n < 4 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// The content of BerEncodeUnsigned(value) (at most five bytes); returns the end.
char* WriteUnsignedContent(char* p, uint32_t value) {
  int n = ByteCount(value);
  if ((value >> (8 * (n - 1))) & 0x80) *p++ = '\0';
  for (int i = n - 1; i >= 0; --i) *p++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  return p;
}

// The content of BerEncodeInteger(value) (at most five bytes); returns the end.
char* WriteIntegerContent(char* p, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  if (value >= 0) return WriteUnsignedContent(p, u);
  for (int i = 3; i >= 0; --i) *p++ = static_cast<char>((u >> (8 * i)) & 0xFF);
  return p;
}

// A whole INTEGER object (at most seven bytes); returns the end.
char* WriteInteger(char* p, int32_t value) {
  char* content = p + 2;
  char* end = WriteIntegerContent(content, value);
  p[0] = static_cast<char>(kBerInteger);
  p[1] = static_cast<char>(end - content);
  return end;
}

void AppendObject(std::string& out, int tag, std::string_view content) {
  BerAppendHeader(out, tag, content.size());
  out.append(content);
}

void AppendInteger(std::string& out, int32_t v) {
  char buf[8];
  out.append(buf, static_cast<size_t>(WriteInteger(buf, v) - buf));
}

size_t ObjectSize(size_t contentSize) {
  return 1 + BerLengthSize(contentSize) + contentSize;
}

// Room the content of a binding's value can take.
size_t ValueMaxSize(const TSNMPMib& m) {
  switch (m.ValueType) {
    case kBerInteger:
    case kBerCounter32:
    case kBerGauge32:
    case kBerTimeTicks:
      return 5;
    case kBerIpAddress:
      return 4;
    case kBerNull:
      return 0;
    case kBerObjectId:
      return BerOidMaxSize(m.Value.size());
    default:
      return m.Value.size();
  }
}

// Writes the content of a binding's value by its type at `p` (ValueMaxSize(m) bytes of room);
// returns the end.
char* WriteValueContent(char* p, const TSNMPMib& m) {
  switch (m.ValueType) {
    case kBerInteger:
      return WriteIntegerContent(p, TextToInt(m.Value));
    case kBerNull:
      return p;
    case kBerObjectId:
      return BerWriteOid(p, m.Value);
    case kBerIpAddress:
      return WriteIpAddress(p, m.Value);
    case kBerCounter32:
    case kBerGauge32:
    case kBerTimeTicks:
      return WriteUnsignedContent(p, TextToUnsignedBits(m.Value));
    default:
      if (!m.Value.empty()) std::memcpy(p, m.Value.data(), m.Value.size());
      return p + m.Value.size();
  }
}

// Tags whose decoded text is the content bytes themselves.
bool IsRawTag(int tag) {
  switch (tag) {
    case kBerBoolean:
    case kBerInteger:
    case kBerNull:
    case kBerObjectId:
    case kBerEnumerated:
    case kBerIpAddress:
    case kBerCounter32:
    case kBerGauge32:
    case kBerTimeTicks:
      return false;
    default:
      return true;
  }
}

// `out` := the text of a primitive object's content under its tag (BerContentToText), written
// straight into the binding's field: numbers and names of usual length go through a buffer on
// the stack, so no temporary string is made.
// Replaces the text of `out` with the `n` bytes at `s`, which never lie inside `out`. For a
// std::string, clear and append take the short path of the library, without the overlap
// checks of assign.
inline void SetText(std::string& out, const char* s, size_t n) {
  out.clear();
  out.append(s, n);
}
inline void SetText(TOidText& out, const char* s, size_t n) {
  out.assign(s, n);
}

template <typename Text>
void AssignContentText(Text& out, int tag, std::string_view content, bool& ok) {
  char buf[256];
  switch (tag) {
    case kBerBoolean:
    case kBerInteger:
    case kBerEnumerated:
      SetText(out, buf,
              static_cast<size_t>(
                  std::to_chars(buf, buf + sizeof buf, BerContentToInt(content)).ptr - buf));
      return;
    case kBerCounter32:
    case kBerGauge32:
    case kBerTimeTicks:
      SetText(out, buf,
              static_cast<size_t>(
                  std::to_chars(buf, buf + sizeof buf, BerContentToUnsigned(content)).ptr - buf));
      return;
    case kBerNull:
      out.clear();
      return;
    case kBerObjectId: {
      // A name decoded before comes straight from the thread's table.
      std::string_view known;
      if (BerKnownOidText(content, known)) {
        SetText(out, known.data(), known.size());
        return;
      }
      if (BerOidTextMaxSize(content.size()) <= sizeof buf)
        SetText(out, buf, static_cast<size_t>(BerWriteOidText(buf, content, ok) - buf));
      else
        out = OidBerToText(content, ok);
      return;
    }
    case kBerIpAddress:
      out = BerContentToText(tag, content, ok);
      return;
    default:  // OCTET STRING, Opaque and every other tag: the raw bytes
      SetText(out, content.data(), content.size());
      return;
  }
}

// Constructed objects inside a binding's name or value nest at most this deep. SNMP values
// are never constructed; a deeper nesting is a hostile message and refused as a whole.
constexpr int kMaxValueNesting = 8;

// True when the objects in `content` nest constructed objects at most kMaxValueNesting deep
// (the object whose content this is not counted). One pass over the bytes, each object read
// once and within the content of the object around it; bytes that do not form an object end
// the look at their level (they stay the value's bytes).
bool NestingWithinBound(std::string_view content) {
  size_t ends[kMaxValueNesting];
  int depth = 0;
  size_t pos = 0;
  for (;;) {
    while (depth > 0 && pos >= ends[depth - 1]) --depth;
    const size_t end = depth > 0 ? ends[depth - 1] : content.size();
    if (pos >= end) return true;
    int tag;
    std::string_view inner;
    bool ok = true;
    if (BerReadObject(pos, content.substr(0, end), tag, inner, ok) != BerRead::kContent || !ok) {
      if (depth == 0) return true;
      pos = ends[--depth];
      continue;
    }
    if (tag & kBerConstructed) {
      if (depth == kMaxValueNesting) return false;
      ends[depth++] = pos + inner.size();
    }
  }
}

// A new salt counter from the process's random generator: 0 .. 2147483646. One generator per
// thread, seeded once with 64 bits from the system's entropy source, so that no lock is
// needed; a splitmix64 sequence, whose state is 8 bytes of thread-local storage (each of the
// 500 poll workers carries it; a Mersenne twister would be 5 KiB each).
int32_t NewSaltCounter() {
  thread_local uint64_t state = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int32_t>(z % 2147483647u);
}

// One walk over a message, in the manner of the BER decoder: each call reads the object at
// the position; constructed objects are stepped into. `ok` turns false at the first decoding
// error.
struct Walk {
  std::string_view buf;
  size_t pos = 0;
  bool ok = true;

  // Reads one object and ignores its text (steps into a constructed one); returns its tag.
  int Step() {
    int tag;
    std::string_view c;
    BerReadObject(pos, buf, tag, c, ok);
    return tag;
  }
  std::string Text() {
    int tag;
    return BerDecodeItem(pos, buf, tag, ok);
  }
  std::string Text(int& tag) { return BerDecodeItem(pos, buf, tag, ok); }
  // The object's text read as a signed 32-bit number (0 when it is not one).
  int32_t Int() {
    int tag;
    std::string_view c;
    if (BerReadObject(pos, buf, tag, c, ok) != BerRead::kContent) return 0;
    if (tag == kBerInteger || tag == kBerBoolean || tag == kBerEnumerated)
      return BerContentToInt(c);
    if (tag & kBerConstructed) return TextToInt(c);
    return TextToInt(BerContentToText(tag, c, ok));
  }
  // The object's text read as an unsigned 32-bit number (0 when it is not one).
  uint32_t Unsigned() {
    int tag;
    std::string_view c;
    if (BerReadObject(pos, buf, tag, c, ok) != BerRead::kContent) return 0;
    if (tag == kBerCounter32 || tag == kBerGauge32 || tag == kBerTimeTicks)
      return BerContentToUnsigned(c);
    if (tag & kBerConstructed) return TextToUnsigned(c);
    return TextToUnsigned(BerContentToText(tag, c, ok));
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TSNMPRec

// The fields' initialisers give the state after Clear (ID 1, MaxSize 1472, AuthMD5, PrivDES,
// empty passwords); only the salt counter is drawn here.
TSNMPRec::TSNMPRec() : FPrivSaltCounter(NewSaltCounter()) {}

void TSNMPRec::Clear() {
  Version = 0;
  PDUType = 0;
  ErrorStatus = 0;
  ErrorIndex = 0;
  MsgID = 0;
  Community = "public";
  FSNMPMibList.clear();
  Flags = NoAuthNoPriv;
  FlagReportable = false;
  ContextEngineID.clear();
  ContextName.clear();
  AuthEngineID.clear();
  AuthEngineBoots = 0;
  AuthEngineTime = 0;
  AuthEngineTimeStamp = 0;
  UserName.clear();
  AuthKey.clear();
  PrivKey.clear();
  FPrivSalt.clear();
  FPrivSaltCounter = NewSaltCounter();
  OldTrapEnterprise.clear();
  OldTrapHost.clear();
  OldTrapGen = 0;
  OldTrapSpec = 0;
  OldTrapTimeTicks = 0;
}

void TSNMPRec::MIBAdd(std::string_view mib, std::string_view value, int32_t valueType) {
  // Room for a whole poll request at once (a few dozen objects), so that the list is not
  // moved while it is filled.
  if (FSNMPMibList.capacity() == 0) FSNMPMibList.reserve(32);
  TSNMPMib& m = FSNMPMibList.emplace_back();
  m.OID.assign(mib);
  m.Value.assign(value);
  m.ValueType = valueType;
}

void TSNMPRec::MIBDelete(int index) {
  if (index < 0 || index >= MIBCount()) return;
  FSNMPMibList.erase(FSNMPMibList.begin() + index);
}

TSNMPMib* TSNMPRec::MIBByIndex(int index) {
  if (index < 0 || index >= MIBCount()) return nullptr;
  return &FSNMPMibList[static_cast<size_t>(index)];
}

std::string TSNMPRec::MIBGet(std::string_view mib) const {
  for (const TSNMPMib& m : FSNMPMibList)
    if (m.OID == mib) return m.Value;
  return {};
}

// Every binding takes at most three headers of six bytes, its name and its value.
size_t TSNMPRec::BindingsMaxSize() const {
  size_t n = 0;
  for (const TSNMPMib& m : FSNMPMibList) n += 18 + BerOidMaxSize(m.OID.size()) + ValueMaxSize(m);
  return n;
}

char* TSNMPRec::WriteBindings(char* p) const {
  // Each binding is SEQUENCE { OBJECT IDENTIFIER name, value }, written in place. When the
  // binding cannot reach 128 bytes (the usual case) every header is two bytes, so the name
  // and the value go straight behind room for them and the headers are filled in afterwards.
  // A longer binding leaves room for long headers and moves its parts to the front.
  for (const TSNMPMib& m : FSNMPMibList) {
    size_t valueMax = ValueMaxSize(m);
    if (ObjectSize(BerOidMaxSize(m.OID.size())) + 2 + valueMax < 0x80) {
      char* name = p + 4;
      char* nameEnd = BerWriteOid(name, m.OID);
      char* value = nameEnd + 2;
      char* valueEnd = WriteValueContent(value, m);
      p[0] = static_cast<char>(kBerSequence);
      p[1] = static_cast<char>(valueEnd - (p + 2));
      p[2] = static_cast<char>(kBerObjectId);
      p[3] = static_cast<char>(nameEnd - name);
      nameEnd[0] = static_cast<char>(m.ValueType);
      nameEnd[1] = static_cast<char>(valueEnd - value);
      p = valueEnd;
      continue;
    }
    char* name = p + 12;  // behind room for two headers of six bytes
    char* nameEnd = BerWriteOid(name, m.OID);
    char* value = nameEnd + 6;  // behind room for one
    char* valueEnd = WriteValueContent(value, m);
    size_t nameSize = static_cast<size_t>(nameEnd - name);
    size_t valueSize = static_cast<size_t>(valueEnd - value);
    // Every part moves towards the front by at most the room left in front of it, so each
    // header is written only over bytes already moved.
    char* q = BerWriteHeader(p, kBerSequence, ObjectSize(nameSize) + ObjectSize(valueSize));
    q = BerWriteHeader(q, kBerObjectId, nameSize);
    std::memmove(q, name, nameSize);
    q = BerWriteHeader(q + nameSize, m.ValueType, valueSize);
    std::memmove(q, value, valueSize);
    p = q + valueSize;
  }
  return p;
}

void TSNMPRec::AppendBindings(std::string& bindings) const {
  size_t at = bindings.size();
  bindings.resize(at + BindingsMaxSize());
  char* end = WriteBindings(bindings.data() + at);
  bindings.resize(static_cast<size_t>(end - bindings.data()));
}

void TSNMPRec::AppendPduHead(std::string& head, size_t bindingsSize) const {
  if (PDUType == kPduTrap) {
    std::string fields;
    std::string scratch;
    BerAppendOid(scratch, OldTrapEnterprise);
    AppendObject(fields, kBerObjectId, scratch);
    char ip[4];
    WriteIpAddress(ip, OldTrapHost);
    AppendObject(fields, kBerIpAddress, std::string_view(ip, 4));
    AppendInteger(fields, OldTrapGen);
    AppendInteger(fields, OldTrapSpec);
    char ticks[8];
    AppendObject(
        fields, kBerTimeTicks,
        std::string_view(
            ticks, static_cast<size_t>(WriteUnsignedContent(ticks, OldTrapTimeTicks) - ticks)));
    BerAppendHeader(head, PDUType, fields.size() + ObjectSize(bindingsSize));
    head.append(fields);
    BerAppendHeader(head, kBerSequence, bindingsSize);
  } else {
    char buf[kRequestHeadMaxSize];
    head.append(buf, static_cast<size_t>(WriteRequestHead(buf, bindingsSize) - buf));
  }
}

char* TSNMPRec::WriteRequestHead(char* out, size_t bindingsSize) const {
  // Three INTEGERs of at most seven bytes, written behind room for the PDU header.
  char* fields = out + 6;
  char* p = WriteInteger(fields, ID);
  p = WriteInteger(p, ErrorStatus);
  p = WriteInteger(p, ErrorIndex);
  size_t n = static_cast<size_t>(p - fields);
  char* q = BerWriteHeader(out, PDUType, n + ObjectSize(bindingsSize));
  std::memmove(q, fields, n);
  return BerWriteHeader(q + n, kBerSequence, bindingsSize);
}

std::string TSNMPRec::EncodeV3(const std::string& pdu) {
  if (ContextEngineID.empty()) ContextEngineID = AuthEngineID;

  // The engine time to send, computed once for the header (and the AES IV).
  uint32_t elapsed = 0;
  if (AuthEngineTimeStamp != 0) elapsed = TicksBetween(AuthEngineTimeStamp, GetTickCount()) / 1000;
  int32_t engineTime = static_cast<int32_t>(static_cast<uint32_t>(AuthEngineTime) + elapsed);

  std::string scoped;
  {
    std::string content;
    content.reserve(pdu.size() + ContextEngineID.size() + ContextName.size() + 8);
    AppendObject(content, kBerOctetString, ContextEngineID);
    AppendObject(content, kBerOctetString, ContextName);
    content.append(pdu);
    AppendObject(scoped, kBerSequence, content);
  }
  // Security: privacy replaces the scoped PDU by its encrypted OCTET STRING.
  if (Flags == AuthPriv) {
    std::string encrypted;
    if (!EncryptScopedPdu(scoped, engineTime, encrypted)) return {};
    scoped = std::move(encrypted);
  }

  std::string global;
  {
    std::string content;
    AppendInteger(content, MsgID != 0 ? MsgID : ID);
    AppendInteger(content, MaxSize);
    char flags = Flags == AuthNoPriv ? 0x01 : Flags == AuthPriv ? 0x03 : 0x00;
    if (FlagReportable) flags |= 0x04;
    AppendObject(content, kBerOctetString, std::string_view(&flags, 1));
    AppendInteger(content, 3);
    AppendObject(global, kBerSequence, content);
  }

  // Security parameters; with authentication the message is first built with twelve zero
  // bytes in place of msgAuthenticationParameters.
  const bool authenticated = Flags == AuthNoPriv || Flags == AuthPriv;
  std::string secParams;
  size_t authOffsetInParams = 0;
  {
    std::string content;
    AppendObject(content, kBerOctetString, AuthEngineID);
    AppendInteger(content, AuthEngineBoots);
    AppendInteger(content, engineTime);
    AppendObject(content, kBerOctetString, UserName);
    const std::string zeros(12, '\0');
    const std::string& authField = authenticated ? zeros : AuthKey;
    BerAppendHeader(content, kBerOctetString, authField.size());
    authOffsetInParams = content.size();
    content.append(authField);
    AppendObject(content, kBerOctetString, FPrivSalt);
    size_t header = 1 + BerLengthSize(content.size());
    AppendObject(secParams, kBerSequence, content);
    authOffsetInParams += header;
  }

  std::string body;
  body.reserve(secParams.size() + global.size() + scoped.size() + 16);
  AppendInteger(body, 3);
  body.append(global);
  BerAppendHeader(body, kBerOctetString, secParams.size());
  size_t authOffset = body.size() + authOffsetInParams;
  body.append(secParams);
  body.append(scoped);

  std::string msg;
  msg.reserve(ObjectSize(body.size()));
  BerAppendHeader(msg, kBerSequence, body.size());
  authOffset += msg.size();
  msg.append(body);

  if (authenticated) {
    std::string key;
    if (!AuthenticateMessage(msg, key) || key.size() != 12) return {};
    AuthKey = key;
    msg.replace(authOffset, 12, AuthKey);
  }
  return msg;
}

std::string TSNMPRec::EncodeBuf() {
  std::string msg;
  if (Version == 3) {
    std::string pdu;
    AppendBindings(pdu);
    std::string head;
    AppendPduHead(head, pdu.size());
    msg = EncodeV3(head + pdu);
    if (msg.empty()) return msg;
  } else {
    // The bindings are written behind a gap, straight into the message; the headers in front
    // of them are then written back to front at the end of the gap and the unused start of
    // the gap is dropped. The gap holds the longest prefix: outer header 6, version 7,
    // community 6 + its bytes, PDU header 6, trap fields 33 + the enterprise's room (request
    // fields 21), header of the bindings 6.
    const size_t gap = 64 + Community.size() + BerOidMaxSize(OldTrapEnterprise.size());
    msg.resize(gap + BindingsMaxSize());
    char* const start = msg.data();
    char* end = WriteBindings(start + gap);
    size_t bindingsSize = static_cast<size_t>(end - (start + gap));
    char requestHead[kRequestHeadMaxSize];
    std::string trapHead;
    std::string_view pdu;
    if (PDUType == kPduTrap) {
      AppendPduHead(trapHead, bindingsSize);
      pdu = trapHead;
    } else {
      pdu = std::string_view(
          requestHead,
          static_cast<size_t>(WriteRequestHead(requestHead, bindingsSize) - requestHead));
    }
    char version[8];
    size_t versionSize = static_cast<size_t>(WriteInteger(version, Version) - version);
    size_t body = versionSize + ObjectSize(Community.size()) + pdu.size() + bindingsSize;
    size_t pos = gap - pdu.size();
    std::memcpy(start + pos, pdu.data(), pdu.size());
    pos -= Community.size();
    if (!Community.empty()) std::memcpy(start + pos, Community.data(), Community.size());
    pos -= 1 + BerLengthSize(Community.size());
    BerWriteHeader(start + pos, kBerOctetString, Community.size());
    pos -= versionSize;
    std::memcpy(start + pos, version, versionSize);
    pos -= 1 + BerLengthSize(body);
    BerWriteHeader(start + pos, kBerSequence, body);
    msg.resize(gap + bindingsSize);
    msg.erase(0, pos);
  }
  ID = static_cast<int32_t>(static_cast<uint32_t>(ID) + 1u);
  return msg;
}

bool TSNMPRec::DecodeBuf(std::string_view buffer) {
  Clear();
  if (buffer.size() < 2 || (static_cast<uint8_t>(buffer[0]) & kBerConstructed) == 0) return false;

  Walk w{buffer, 1};
  uint32_t outerLen = BerDecodeLength(w.pos, buffer, w.ok);
  if (!w.ok || buffer.size() < uint64_t{outerLen} + 2) return false;
  size_t end = w.pos + outerLen;
  if (end > buffer.size()) end = buffer.size();

  Version = w.Int();
  if (!w.ok) return false;

  std::string decrypted;  // the message with its scoped PDU decrypted in place
  if (Version == 3) {
    w.Step();  // msgGlobalData
    MsgID = w.Int();
    MaxSize = w.Int();
    std::string flags = w.Text();
    if (!w.ok) return false;
    uint8_t fb = flags.empty() ? 0 : static_cast<uint8_t>(flags[0]);
    FlagReportable = (fb & 0x04) != 0;
    Flags = (fb & 0x03) == 1 ? AuthNoPriv : (fb & 0x03) == 3 ? AuthPriv : NoAuthNoPriv;

    int32_t model = w.Int();
    // The OCTET STRING of security parameters, kept as a view into the buffer where its text
    // is the content itself, so that the authentication bytes can be found in the datagram.
    int tag;
    std::string_view content;
    BerRead r = BerReadObject(w.pos, buffer, tag, content, w.ok);
    if (!w.ok) return false;
    std::string ownedText;
    std::string_view params;
    size_t paramsBase = std::string_view::npos;
    if (r == BerRead::kContent) {
      if ((tag & kBerConstructed) || IsRawTag(tag)) {
        params = content;
        paramsBase = static_cast<size_t>(content.data() - buffer.data());
      } else {
        ownedText = BerContentToText(tag, content, w.ok);
        if (!w.ok) return false;
        params = ownedText;
      }
    }
    size_t authKeyPos = std::string_view::npos;
    if (model == 3 && !params.empty()) {
      Walk p{params, 0};
      p.Step();  // SEQUENCE
      AuthEngineID = p.Text();
      AuthEngineBoots = p.Int();
      AuthEngineTime = p.Int();
      AuthEngineTimeStamp = GetTickCount();
      UserName = p.Text();
      std::string_view key;
      if (BerReadObject(p.pos, params, tag, key, p.ok) == BerRead::kContent && p.ok) {
        if (tag & kBerConstructed) {
          AuthKey.assign(key);
        } else {
          AuthKey = BerContentToText(tag, key, p.ok);
          if (IsRawTag(tag) && paramsBase != std::string_view::npos)
            authKeyPos = paramsBase + static_cast<size_t>(key.data() - params.data());
        }
      }
      FPrivSalt = p.Text();
      if (!p.ok) return false;
    }

    // Security: an authenticated message must verify.
    if (Flags == AuthNoPriv || Flags == AuthPriv) {
      if (!VerifyAuthentication(buffer, authKeyPos)) return false;
    }
    // Security: an encrypted scoped PDU is decrypted, and the plaintext takes the place of
    // the OCTET STRING in the buffer; the walk goes on at the same position.
    if (Flags == AuthPriv) {
      size_t objStart = w.pos;
      std::string_view cipher;
      if (BerReadObject(w.pos, buffer, tag, cipher, w.ok) != BerRead::kContent || !w.ok ||
          tag != kBerOctetString)
        return false;
      std::string plain;
      if (!DecryptScopedPdu(cipher, plain)) return false;
      decrypted.reserve(buffer.size() - cipher.size() + plain.size());
      decrypted.append(buffer.substr(0, objStart));
      decrypted.append(plain);
      decrypted.append(buffer.substr(w.pos));
      w.buf = decrypted;
      w.pos = objStart;
      if (end > decrypted.size()) end = decrypted.size();
    }

    w.Step();  // scoped PDU
    ContextEngineID = w.Text();
    ContextName = w.Text();
  } else {
    Community = w.Text();
  }
  if (!w.ok) return false;

  PDUType = w.Step();
  if (PDUType == kPduTrap) {
    OldTrapEnterprise = w.Text();
    OldTrapHost = w.Text();
    OldTrapGen = w.Int();
    OldTrapSpec = w.Int();
    OldTrapTimeTicks = w.Unsigned();
  } else {
    ID = w.Int();
    ErrorStatus = w.Int();
    ErrorIndex = w.Int();
  }
  if (!w.ok) return false;

  w.Step();  // SEQUENCE of bindings
  {
    // Room for the bindings at once: count the objects that follow without entering them.
    size_t count = 0;
    size_t q = w.pos;
    while (q < end && end - q >= 2 && count < 1024) {
      ++q;
      uint32_t len = static_cast<uint8_t>(w.buf[q]);
      if (len < 0x80) {  // the usual short form, read here
        ++q;
      } else {
        bool lenOk = true;
        len = BerDecodeLength(q, w.buf, lenOk);
        if (!lenOk) break;
      }
      if (len > w.buf.size() - q) break;
      q += len;
      ++count;
    }
    FSNMPMibList.reserve(count + 1);
  }
  while (w.pos < end) {
    size_t before = w.pos;
    w.Step();  // the binding's SEQUENCE
    // Name and value are converted straight into a new binding, which is dropped again when
    // the name is empty.
    // A name or value that is constructed is its content bytes and is passed over whole: it is
    // never walked as further bindings, so each byte of the message lands in one binding at
    // most and decoding costs a small multiple of the datagram.
    TSNMPMib& m = FSNMPMibList.emplace_back();
    int tag;
    std::string_view content;
    bool nestingOk = true;
    if (BerReadObject(w.pos, w.buf, tag, content, w.ok) == BerRead::kContent) {
      if (tag & kBerConstructed) {
        nestingOk = NestingWithinBound(content);
        if (nestingOk) m.OID.assign(content);
        w.pos += content.size();
      } else {
        AssignContentText(m.OID, tag, content, w.ok);
      }
    }
    BerRead r = BerReadObject(w.pos, w.buf, tag, content, w.ok);
    m.ValueType = tag;
    if (r == BerRead::kContent) {
      if (tag & kBerConstructed) {
        nestingOk = nestingOk && NestingWithinBound(content);
        if (nestingOk) SetText(m.Value, content.data(), content.size());
        w.pos += content.size();
      } else {
        AssignContentText(m.Value, tag, content, w.ok);
      }
    }
    if (!w.ok || !nestingOk || m.OID.empty()) FSNMPMibList.pop_back();
    if (!w.ok || !nestingOk) return false;
    // Fewer than two bytes left before the end: nothing more can be read.
    if (w.pos == before) break;
  }
  return w.ok;
}

bool ReplyCarriesValues(const TSNMPRec& query, const TSNMPRec& reply) {
  if (reply.PDUType != kPduResponse) return false;
  return query.Flags == NoAuthNoPriv || reply.Flags != NoAuthNoPriv;
}

// ---------------------------------------------------------------------------------------
// TSNMPSend

TSNMPSend::TSNMPSend()
    : FQuery(std::make_unique<TSNMPRec>()),
      FReply(std::make_unique<TSNMPRec>()),
      FSock(std::make_unique<TUDPBlockSocket>()) {
  InitSockets();
  TargetPort = "161";
  Timeout = SnmpDefaultTimeout.load(std::memory_order_acquire);
  FQuery->Clear();
  FReply->Clear();
}

TSNMPSend::~TSNMPSend() {
  FSock.reset();
  FReply.reset();
  FQuery.reset();
}

bool TSNMPSend::SendSnmpMessage(TSNMPRec& record) {
  Buffer = record.EncodeBuf();
  if (Buffer.empty()) return false;  // a security step failed: nothing is sent
  return FSock->SendString(Buffer) && FSock->LastError() == 0;
}

bool TSNMPSend::ReceiveSnmpMessage(TSNMPRec& record) {
  return ReceiveSnmpMessage(record, Timeout);
}

bool TSNMPSend::ReceiveSnmpMessage(TSNMPRec& record, int32_t timeoutMs) {
  record.Clear();
  FHostIP = "0.0.0.0";
  Buffer = FSock->RecvPacket(timeoutMs);
  if (FSock->LastError() != 0) return false;
  FHostIP = FSock->GetRemoteSinIP();
  return record.DecodeBuf(Buffer);
}

bool TSNMPSend::ExchangeMessages(TSNMPRec& query, TSNMPRec& reply) {
  reply.AuthMode = query.AuthMode;
  reply.Password = query.Password;
  reply.PrivMode = query.PrivMode;
  reply.PrivPassword = query.PrivPassword;
  // The first exchange opens the socket on a free local port; later ones go on using it.
  if (!FSock->IsOpen() && !FSock->Bind(IPInterface, "0")) return false;
  if (!FSock->Connect(TargetHost, TargetPort)) return false;
  const int32_t sentId = query.ID;  // encoding moves the query on to its next request-id
  if (!SendSnmpMessage(query)) return false;
  // The time-out bounds the whole wait for the answer, however many datagrams come before it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(Timeout, 0));
  bool result = ReceiveSnmpMessage(reply);
  // A datagram that does not decode (malformed, or failing its authentication) is passed over,
  // as is, in version 1 and 2c, a reply without this request's request-id (a late answer to an
  // earlier request or a duplicate); the wait goes on within the time-out. A socket error or
  // the time-out itself ends it.
  while (FSock->LastError() == 0 && (!result || (query.Version < 3 && reply.ID != sentId))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      reply.Clear();
      FHostIP = "0.0.0.0";
      return false;
    }
    result = ReceiveSnmpMessage(reply, static_cast<int32_t>(left));
  }
  // An authenticated request accepts an unauthenticated answer only as a Report.
  if (result && query.Flags != NoAuthNoPriv && reply.Flags == NoAuthNoPriv)
    result = reply.PDUType == kPduReport;
  return result;
}

std::string TSNMPSend::DiscoverEngineId() {
  TSNMPRec probe;
  probe.Version = 3;
  probe.UserName.clear();
  probe.FlagReportable = true;
  probe.PDUType = kPduGetRequest;
  if (ExchangeMessages(probe, *FReply)) return FReply->AuthEngineID;
  return {};
}

TV3Sync TSNMPSend::SynchronizeEngine() {
  TV3Sync sync;
  sync.EngineID = DiscoverEngineId();
  sync.EngineBoots = FReply->AuthEngineBoots;
  sync.EngineTime = FReply->AuthEngineTime;
  sync.EngineStamp = FReply->AuthEngineTimeStamp;
  if (sync.EngineTime != 0) return sync;

  // The first Report carried no time: a second probe with the configured user learns it.
  TSNMPRec probe;
  probe.Version = 3;
  probe.UserName = FQuery->UserName;
  probe.Password = FQuery->Password;
  probe.Flags = FQuery->Flags;
  probe.AuthMode = FQuery->AuthMode;
  probe.PrivMode = FQuery->PrivMode;
  probe.PrivPassword = FQuery->PrivPassword;
  probe.FlagReportable = true;
  probe.PDUType = kPduGetRequest;
  probe.AuthEngineID = FReply->AuthEngineID;
  probe.AuthEngineBoots = 0;
  probe.AuthEngineTime = 0;
  if (ExchangeMessages(probe, *FReply)) {
    sync.EngineBoots = FReply->AuthEngineBoots;
    sync.EngineTime = FReply->AuthEngineTime;
    sync.EngineStamp = FReply->AuthEngineTimeStamp;
  }
  return sync;
}

bool TSNMPSend::SendRequest() {
  if (FQuery->Version == 3) {
    TV3Sync sync = SynchronizeEngine();
    FQuery->AuthEngineBoots = sync.EngineBoots;
    FQuery->AuthEngineTime = sync.EngineTime;
    FQuery->AuthEngineTimeStamp = sync.EngineStamp;
    FQuery->AuthEngineID = sync.EngineID;
  }
  return ExchangeMessages(*FQuery, *FReply);
}

bool TSNMPSend::SendTrap() {
  if (!FSock->IsOpen() && !FSock->Bind(IPInterface, "0")) return false;
  if (!FSock->Connect(TargetHost, TargetPort)) return false;
  return SendSnmpMessage(*FQuery);
}

bool TSNMPSend::RecvTrap() {
  FSock->CloseSocket();
  if (!FSock->Bind(IPInterface, TargetPort)) return false;
  return ReceiveSnmpMessage(*FReply);
}

}  // namespace kv
