// The body of the nested-value fuzz target, shared by the libFuzzer program and by the corpus
// replay test. The input builds a message: its first two bytes give a nesting depth (up to
// 4095), the third the PDU (Response or version-1 trap) and the tag of the levels, the rest
// the innermost bytes. The value of the first binding is those bytes inside that many
// constructed levels, and an ordinary binding follows. The decoder must keep the value as its
// bytes, read the binding behind it, refuse exactly the values that nest too deep, and keep
// no more text than the datagram holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"
#include "tests/fuzz/fuzz_check.h"

namespace kv {

namespace fuzz_nested {

constexpr int kBound = 8;  // the decoder's bound on constructed levels inside a value

// Reference: the deepest nesting of constructed objects in `content`, read recursively and
// stopped past `kBound`; bytes that do not form objects end the look at their level.
inline int Depth(std::string_view content, int level) {
  int deepest = level;
  size_t pos = 0;
  while (pos < content.size() && deepest <= kBound) {
    int tag;
    std::string_view inner;
    bool ok = true;
    if (BerReadObject(pos, content, tag, inner, ok) != BerRead::kContent || !ok) break;
    if (tag & kBerConstructed) {
      int d = Depth(inner, level + 1);
      if (d > deepest) deepest = d;
      pos += inner.size();
    }
  }
  return deepest;
}

}  // namespace fuzz_nested

inline void FuzzSnmpNestedOne(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const int depth = (data[0] | (data[1] << 8)) & 0x0FFF;
  const bool trap = (data[2] & 1) != 0;
  static constexpr int kTags[] = {kBerSequence, kPduResponse, 0x24, 0x3F};
  const int levelTag = kTags[(data[2] >> 1) & 3];
  std::string content(reinterpret_cast<const char*>(data + 3), size - 3);
  for (int i = 0; i < depth; ++i) content = BerObject(content, levelTag);

  TSNMPRec m;
  m.PDUType = trap ? kPduTrap : kPduResponse;
  m.OldTrapEnterprise = "1.3.6.1.4.1.32473";
  m.MIBAdd("1.3.6.1.4.1.32473.1.0", content, kBerSequence);
  m.MIBAdd("1.3.6.1.2.1.1.1.0", "after", kBerOctetString);
  const std::string msg = m.EncodeBuf();

  TSNMPRec rec;
  const bool accepted = rec.DecodeBuf(msg);
  size_t kept = 0;
  for (const TSNMPMib& b : rec.SNMPMibList()) kept += b.OID.size() + b.Value.size();
  KV_FUZZ_CHECK(kept <= msg.size(), "the bindings keep more text than the datagram");
  KV_FUZZ_CHECK(rec.MIBCount() <= 2, "a value was decoded into further bindings");
  KV_FUZZ_CHECK(accepted == (fuzz_nested::Depth(content, 0) <= fuzz_nested::kBound),
                "nesting bound not applied as the reference reads it");
  if (!accepted) return;
  KV_FUZZ_CHECK(rec.MIBCount() == 2, "a binding lost");
  KV_FUZZ_CHECK(rec.MIBByIndex(0)->ValueType == kBerSequence, "value tag");
  KV_FUZZ_CHECK_TEXT(rec.MIBByIndex(0)->Value == content, "value is not its bytes",
                     rec.MIBByIndex(0)->Value);
  KV_FUZZ_CHECK(
      rec.MIBByIndex(1)->OID == "1.3.6.1.2.1.1.1.0" && rec.MIBByIndex(1)->Value == "after",
      "the binding behind the value");
}

}  // namespace kv
