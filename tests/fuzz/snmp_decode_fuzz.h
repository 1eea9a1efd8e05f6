// The body of the DecodeBuf fuzz target, shared by the libFuzzer program and by the corpus
// replay test: one datagram goes through the BER walk, the message decoder (with and without
// version-3 passwords, so that the security steps see it too) and the encoder of what was
// decoded. Anything that reads outside the buffer, raises or hangs is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv {

inline void FuzzSnmpDecodeOne(const uint8_t* data, size_t size) {
  std::string_view buf(reinterpret_cast<const char*>(data), size);

  // The raw BER walk, object by object.
  size_t pos = 0;
  bool ok = true;
  for (int steps = 0; pos < buf.size() && ok && steps < 4096; ++steps) {
    size_t before = pos;
    int tag;
    BerDecodeItem(pos, buf, tag, ok);
    if (pos == before) break;
  }
  ok = true;
  OidBerToText(buf, ok);

  // The message decoder as the trap listener uses it, then as a version-3 reply record.
  TSNMPRec rec;
  rec.DecodeBuf(buf);
  rec.EncodeBuf();

  TSNMPRec secure;
  uint8_t choice = size > 0 ? data[size - 1] : 0;
  secure.Password = "authpassword";
  secure.PrivPassword = "privpassword";
  secure.AuthMode = (choice & 1) ? AuthSHA1 : AuthMD5;
  secure.PrivMode = (choice & 6) == 0 ? PrivDES : (choice & 6) == 2 ? Priv3DES : PrivAES;
  secure.DecodeBuf(buf);
  // Decoding again into the same record starts afresh.
  secure.DecodeBuf(buf.substr(0, size / 2));
}

}  // namespace kv
