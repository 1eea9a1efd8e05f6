// The memory and time DecodeBuf takes for one datagram of about 56 KB (what fits in one UDP
// datagram with room to spare), for an ordinary Response of the same size as the reference and
// for hostile forms: a binding value of SEQUENCEs nested as deep as the bytes allow (as a reply
// and as a version-1 trap, which the listener on port 162 decodes the same way), values nested
// eight deep side by side, and the most bindings the bytes can hold.
//
// Memory is the peak of heap bytes in use during the call above what was in use before it,
// counted by this program's operator new and delete. Only the public interface is used, so
// that run_decode_bench.sh can build this same file against an earlier commit.
//   decode_bench [repetitions for the time (default 20)]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace {

size_t g_live = 0;
size_t g_peak = 0;

void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void Release(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, size_t) noexcept {
  Release(p);
}

namespace {

constexpr size_t kDatagram = 56000;

std::string Message(int32_t pduType, const std::vector<std::pair<std::string, int>>& values) {
  kv::TSNMPRec m;
  m.PDUType = pduType;
  m.OldTrapEnterprise = "1.3.6.1.4.1.32473";
  int i = 0;
  for (const auto& [value, tag] : values)
    m.MIBAdd("1.3.6.1.4.1.32473.4." + std::to_string(++i) + ".0", value, tag);
  return m.EncodeBuf();
}

std::string Deep() {
  std::string v = std::string("\x04\x01\x41", 3);
  while (v.size() < kDatagram - 64) v = kv::BerObject(v, kv::kBerSequence);
  return v;
}

std::string EightDeepSideBySide() {
  std::string eight = std::string("\x04\x01\x41", 3);
  for (int i = 0; i < 8; ++i) eight = kv::BerObject(eight, kv::kBerSequence);
  std::string v;
  while (v.size() + eight.size() < kDatagram - 64) v += eight;
  return v;
}

// Bindings of one-arc names and NULL values, seven bytes each, as many as fit.
std::string MostBindings() {
  std::string bindings;
  while (bindings.size() + 7 < kDatagram - 64)
    bindings += std::string("\x30\x05\x06\x01\x01\x05\x00", 7);
  std::string pdu = std::string("\x02\x01\x01\x02\x01\x00\x02\x01\x00", 9) +
                    kv::BerObject(bindings, kv::kBerSequence);
  std::string body =
      std::string("\x02\x01\x00\x04\x06public", 11) + kv::BerObject(pdu, kv::kPduResponse);
  return kv::BerObject(body, kv::kBerSequence);
}

struct Result {
  size_t peak = 0;
  double micros = 0;
  bool decoded = false;
  int bindings = 0;
};

Result Measure(const std::string& datagram, int reps) {
  Result r;
  {
    kv::TSNMPRec rec;  // made before the count starts, as the listener keeps one
    const size_t before = g_live;
    g_peak = g_live;
    r.decoded = rec.DecodeBuf(datagram);
    r.peak = g_peak - before;
    r.bindings = rec.MIBCount();
  }
  kv::TSNMPRec rec;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) rec.DecodeBuf(datagram);
  r.micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
      reps;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<std::pair<std::string, int>> ordinary;
  size_t size = 0;
  while (size < kDatagram - 1100) {
    ordinary.emplace_back(std::string(1000, 'x'), kv::kBerOctetString);
    size += 1000 + 30;
  }
  const struct {
    const char* name;
    std::string datagram;
  } cases[] = {
      {"ordinary Response, 1000-byte values", Message(kv::kPduResponse, ordinary)},
      {"Response, one value nested deep", Message(kv::kPduResponse, {{Deep(), kv::kBerSequence}})},
      {"v1 trap, one value nested deep", Message(kv::kPduTrap, {{Deep(), kv::kBerSequence}})},
      {"Response, eight deep side by side",
       Message(kv::kPduResponse, {{EightDeepSideBySide(), kv::kBerSequence}})},
      {"Response, most bindings", MostBindings()},
  };
  std::printf("decode_bench: one DecodeBuf per datagram; peak heap above the start, time of %d\n",
              reps);
  std::printf("%-38s %8s %8s %9s %12s %10s %9s %10s\n", "datagram", "bytes", "decoded", "bindings",
              "peak bytes", "x datagram", "x ref", "us/decode");
  double refPeak = 0;
  for (const auto& c : cases) {
    const Result r = Measure(c.datagram, reps);
    if (refPeak == 0) refPeak = static_cast<double>(r.peak);
    std::printf("%-38s %8zu %8s %9d %12zu %10.2f %9.2f %10.1f\n", c.name, c.datagram.size(),
                r.decoded ? "yes" : "no", r.bindings, r.peak,
                static_cast<double>(r.peak) / static_cast<double>(c.datagram.size()),
                static_cast<double>(r.peak) / refPeak, r.micros);
  }
  return 0;
}
