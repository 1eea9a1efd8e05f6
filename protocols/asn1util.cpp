#include "protocols/asn1util.h"

#include <charconv>
#include <cstring>
#include <memory>

namespace kv {

constexpr size_t kOidCacheMaxText = 40;  // names longer than this are not cached

namespace {

// Appends the decimal text of an unsigned or signed value.
template <typename T>
void AppendDecimal(std::string& out, T value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Writes the decimal digits of `v` at `p` and returns the end; most arcs have one to three.
inline char* PutDecimal(char* p, uint32_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  return std::to_chars(p, p + 10, v).ptr;
}

// Number of bytes an unsigned value takes big-endian without leading zero bytes (at least 1).
int ByteCount(uint32_t v) {
  int n = 1;
  while (n < 4 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// Number of 7-bit groups of a sub-identifier (at least 1).
int SubIdGroups(uint32_t v) {
  int n = 1;
  while (n < 5 && (v >> (7 * n)) != 0) ++n;
  return n;
}

void AppendSubId(std::string& out, uint32_t value) {
  int n = SubIdGroups(value);
  for (int i = n - 1; i > 0; --i)
    out.push_back(static_cast<char>(0x80 | ((value >> (7 * i)) & 0x7F)));
  out.push_back(static_cast<char>(value & 0x7F));
}

void AppendLength(std::string& out, size_t length) {
  uint32_t len = static_cast<uint32_t>(length);
  if (len < 0x80) {
    out.push_back(static_cast<char>(len));
    return;
  }
  int n = ByteCount(len);
  out.push_back(static_cast<char>(0x80 | n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
}

}  // namespace

std::string BerEncodeSubId(uint32_t value) {
  std::string out;
  AppendSubId(out, value);
  return out;
}

uint32_t BerDecodeSubId(size_t& pos, std::string_view buffer, bool& ok) {
  uint32_t value = 0;
  while (pos < buffer.size()) {
    uint8_t b = static_cast<uint8_t>(buffer[pos++]);
    value = value * 128u + (b & 0x7Fu);
    if ((b & 0x80) == 0) return value;
  }
  ok = false;  // the buffer ended inside the sub-identifier
  return value;
}

std::string BerEncodeLength(uint32_t length) {
  std::string out;
  AppendLength(out, length);
  return out;
}

size_t BerLengthSize(size_t length) {
  uint32_t len = static_cast<uint32_t>(length);
  return len < 0x80 ? 1 : 1 + static_cast<size_t>(ByteCount(len));
}

uint32_t BerDecodeLength(size_t& pos, std::string_view buffer, bool& ok) {
  if (pos >= buffer.size()) {
    ok = false;
    return 0;
  }
  uint8_t first = static_cast<uint8_t>(buffer[pos++]);
  if (first < 0x80) return first;
  size_t count = first & 0x7F;
  if (buffer.size() - pos < count) {
    pos = buffer.size();
    ok = false;
    return 0;
  }
  uint32_t len = 0;
  for (size_t i = 0; i < count; ++i) len = (len << 8) | static_cast<uint8_t>(buffer[pos++]);
  return len;
}

std::string BerEncodeInteger(int32_t value) {
  std::string out;
  uint32_t u = static_cast<uint32_t>(value);
  if (value < 0) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return out;
  }
  int n = ByteCount(u);
  if ((u >> (8 * (n - 1))) & 0x80) out.push_back('\0');
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return out;
}

std::string BerEncodeUnsigned(uint32_t value) {
  std::string out;
  int n = ByteCount(value);
  if ((value >> (8 * (n - 1))) & 0x80) out.push_back('\0');
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

void BerAppendHeader(std::string& out, int tag, size_t length) {
  out.push_back(static_cast<char>(tag));
  AppendLength(out, length);
}

std::string BerObject(std::string_view content, int tag) {
  std::string out;
  out.reserve(content.size() + 6);
  BerAppendHeader(out, tag, content.size());
  out.append(content);
  return out;
}

namespace {

char* ParseOidText(char* p, std::string_view text) {
  auto put = [&p](uint32_t v) {
    if (v < 0x80) {
      *p++ = static_cast<char>(v);
      return;
    }
    int n = SubIdGroups(v);
    for (int i = n - 1; i > 0; --i) *p++ = static_cast<char>(0x80 | ((v >> (7 * i)) & 0x7F));
    *p++ = static_cast<char>(v & 0x7F);
  };
  const char* t = text.data();
  const size_t n = text.size();
  size_t i = 0;
  int index = 0;
  uint32_t first = 0;
  for (;;) {
    // One part: decimal digits up to the next dot or the end. A part that is empty, not a
    // number or beyond 32 bits counts as 0.
    size_t start = i;
    uint64_t v = 0;
    while (i < n && static_cast<unsigned>(t[i] - '0') < 10u) {
      if (v <= UINT32_MAX) v = v * 10 + static_cast<unsigned>(t[i] - '0');
      ++i;
    }
    uint32_t arc = static_cast<uint32_t>(v);
    if (i == start || v > UINT32_MAX) arc = 0;
    if (i < n && t[i] != '.') {  // something else in the part
      arc = 0;
      while (i < n && t[i] != '.') ++i;
    }
    if (index == 0)
      first = arc;
    else if (index == 1)
      put(first * 40u + arc);
    else
      put(arc);
    ++index;
    if (i >= n) break;
    ++i;  // the dot
  }
  if (index == 1) put(first * 40u);  // a single arc: the second counts as 0
  return p;
}

// The engine encodes the same few dozen names in every request, so each thread keeps the
// encodings of the names it used last: a direct-mapped table keyed by the exact text.
struct OidCacheEntry {
  uint8_t textLen = 0;  // 0 = empty slot
  uint8_t berLen = 0;
  char text[kOidCacheMaxText];
  char ber[kOidCacheMaxText + 2];
};
// 64 slots (32 sets of two) hold the few dozen names of the engine's requests; the tables are
// thread-local storage, which each of the 500 poll workers carries on its stack.
constexpr int kOidCacheBits = 6;
constexpr size_t kOidCacheSlots = size_t{1} << kOidCacheBits;
thread_local OidCacheEntry t_oidCache[kOidCacheSlots];

// Index of the first of the two slots of a key's set: a multiplicative hash of the first and
// the last eight bytes and the length.
size_t OidCacheSet(std::string_view key) {
  uint64_t head = 0, tail = 0;
  if (key.size() >= 8) {
    std::memcpy(&head, key.data(), 8);
    std::memcpy(&tail, key.data() + key.size() - 8, 8);
  } else {
    std::memcpy(&head, key.data(), key.size());
  }
  uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ ((tail ^ key.size()) * 0xC2B2AE3D27D4EB4Full);
  h *= 0x94D049BB133111EBull;
  return static_cast<size_t>(h >> (64 - kOidCacheBits)) & ~size_t{1};
}

// Which slot of a full set a new key takes; alternates, so that three keys of one set do not
// keep evicting the same one.
thread_local unsigned t_oidCacheTurn = 0;

}  // namespace

char* BerWriteOid(char* p, std::string_view text) {
  if (text.size() < 8 || text.size() > kOidCacheMaxText) return ParseOidText(p, text);
  OidCacheEntry* set = &t_oidCache[OidCacheSet(text)];
  for (int i = 0; i < 2; ++i) {
    const OidCacheEntry& e = set[i];
    if (e.textLen == text.size() && std::memcmp(e.text, text.data(), text.size()) == 0) {
      std::memcpy(p, e.ber, e.berLen);
      return p + e.berLen;
    }
  }
  char* end = ParseOidText(p, text);
  size_t n = static_cast<size_t>(end - p);
  OidCacheEntry& e = set[0].textLen == 0   ? set[0]
                     : set[1].textLen == 0 ? set[1]
                                           : set[t_oidCacheTurn++ & 1];
  if (n <= sizeof e.ber) {
    e.textLen = static_cast<uint8_t>(text.size());
    e.berLen = static_cast<uint8_t>(n);
    std::memcpy(e.text, text.data(), text.size());
    std::memcpy(e.ber, p, n);
  }
  return end;
}

void BerAppendOid(std::string& out, std::string_view text) {
  char stack[256];
  std::unique_ptr<char[]> heap;
  char* buf = stack;
  if (BerOidMaxSize(text.size()) > sizeof stack) {
    heap = std::make_unique<char[]>(BerOidMaxSize(text.size()));
    buf = heap.get();
  }
  out.append(buf, static_cast<size_t>(BerWriteOid(buf, text) - buf));
}

char* BerWriteHeader(char* p, int tag, size_t length) {
  *p++ = static_cast<char>(tag);
  uint32_t len = static_cast<uint32_t>(length);
  if (len < 0x80) {
    *p++ = static_cast<char>(len);
    return p;
  }
  int n = ByteCount(len);
  *p++ = static_cast<char>(0x80 | n);
  for (int i = n - 1; i >= 0; --i) *p++ = static_cast<char>((len >> (8 * i)) & 0xFF);
  return p;
}

std::string OidTextToBer(std::string_view text) {
  std::string out;
  BerAppendOid(out, text);
  return out;
}

namespace {

char* ConvertOidContent(char* out, std::string_view content, bool& ok) {
  char* p = out;
  const auto* s = reinterpret_cast<const uint8_t*>(content.data());
  const uint8_t* e = s + content.size();
  bool firstArc = true;
  while (s < e) {
    uint32_t x = 0;
    uint8_t b;
    do {
      b = *s++;
      x = x * 128u + (b & 0x7Fu);
    } while ((b & 0x80) && s < e);
    if (b & 0x80) {  // the content ended inside a sub-identifier
      ok = false;
      break;
    }
    if (firstArc) {
      firstArc = false;
      uint32_t first = x < 40 ? 0 : x < 80 ? 1 : 2;
      *p++ = static_cast<char>('0' + first);
      *p++ = '.';
      p = PutDecimal(p, x - 40 * first);
    } else {
      *p++ = '.';
      p = PutDecimal(p, x);
    }
  }
  return p;
}

// Replies name the same objects as the requests, so each thread also keeps the texts of the
// object identifiers it decoded last, keyed by the exact content bytes.
constexpr size_t kOidTextCacheMaxContent = 20;
struct OidTextCacheEntry {
  uint8_t contentLen = 0;  // 0 = empty slot
  uint8_t textLen = 0;
  char content[kOidTextCacheMaxContent];
  char text[4 * kOidTextCacheMaxContent + 24];
};
thread_local OidTextCacheEntry t_oidTextCache[kOidCacheSlots];

}  // namespace

char* BerWriteOidText(char* out, std::string_view content, bool& ok) {
  if (content.empty()) return out;
  if (content.size() > kOidTextCacheMaxContent) return ConvertOidContent(out, content, ok);
  OidTextCacheEntry* set = &t_oidTextCache[OidCacheSet(content)];
  for (int i = 0; i < 2; ++i) {
    const OidTextCacheEntry& e = set[i];
    if (e.contentLen == content.size() &&
        std::memcmp(e.content, content.data(), content.size()) == 0) {
      std::memcpy(out, e.text, e.textLen);
      return out + e.textLen;
    }
  }
  bool good = true;
  char* end = ConvertOidContent(out, content, good);
  size_t n = static_cast<size_t>(end - out);
  OidTextCacheEntry& e = set[0].contentLen == 0   ? set[0]
                         : set[1].contentLen == 0 ? set[1]
                                                  : set[t_oidCacheTurn++ & 1];
  if (good && n <= sizeof e.text) {  // only whole identifiers are kept
    e.contentLen = static_cast<uint8_t>(content.size());
    e.textLen = static_cast<uint8_t>(n);
    std::memcpy(e.content, content.data(), content.size());
    std::memcpy(e.text, out, n);
  }
  if (!good) ok = false;
  return end;
}

bool BerKnownOidText(std::string_view content, std::string_view& text) {
  if (content.empty() || content.size() > kOidTextCacheMaxContent) return false;
  const OidTextCacheEntry* set = &t_oidTextCache[OidCacheSet(content)];
  for (int i = 0; i < 2; ++i) {
    const OidTextCacheEntry& e = set[i];
    if (e.contentLen == content.size() &&
        std::memcmp(e.content, content.data(), content.size()) == 0) {
      text = std::string_view(e.text, e.textLen);
      return true;
    }
  }
  return false;
}

std::string OidBerToText(std::string_view content, bool& ok) {
  // The text is written into a local buffer and made a string once.
  char stack[256];
  std::unique_ptr<char[]> heap;
  char* out = stack;
  if (BerOidTextMaxSize(content.size()) > sizeof stack) {
    heap = std::make_unique<char[]>(BerOidTextMaxSize(content.size()));
    out = heap.get();
  }
  return std::string(out, BerWriteOidText(out, content, ok));
}

int32_t BerContentToInt(std::string_view content) {
  if (content.empty()) return 0;
  // Sign from bit 7 of the first byte; of longer contents only the low 32 bits count.
  uint32_t v = (static_cast<uint8_t>(content[0]) & 0x80) ? 0xFFFFFFFFu : 0u;
  for (char c : content) v = (v << 8) | static_cast<uint8_t>(c);
  return static_cast<int32_t>(v);
}

uint32_t BerContentToUnsigned(std::string_view content) {
  uint32_t v = 0;
  for (char c : content) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

std::string BerContentToText(int tag, std::string_view content, bool& ok) {
  std::string out;
  switch (tag) {
    case kBerBoolean:
    case kBerInteger:
    case kBerEnumerated:
      AppendDecimal(out, BerContentToInt(content));
      break;
    case kBerCounter32:
    case kBerGauge32:
    case kBerTimeTicks:
      AppendDecimal(out, BerContentToUnsigned(content));
      break;
    case kBerNull:
      break;
    case kBerObjectId:
      return OidBerToText(content, ok);
    case kBerIpAddress:
      for (size_t i = 0; i < content.size(); ++i) {
        if (i > 0) out.push_back('.');
        AppendDecimal(out, static_cast<unsigned>(static_cast<uint8_t>(content[i])));
      }
      break;
    default:  // OCTET STRING, Opaque and every other tag: the raw bytes
      out.assign(content);
      break;
  }
  return out;
}

std::string BerDecodeItem(size_t& pos, std::string_view buffer, int& tag, bool& ok) {
  std::string_view content;
  if (BerReadObject(pos, buffer, tag, content, ok) != BerRead::kContent) return {};
  if (tag & kBerConstructed) return std::string(content);
  return BerContentToText(tag, content, ok);
}

}  // namespace kv
