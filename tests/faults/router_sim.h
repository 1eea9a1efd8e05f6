// A fleet of simulated routers in the test process: one UDP socket on port 161 per loopback
// address, all served by one thread over epoll. Each router answers version-1 GetRequests
// from the maker's values (with a MAC address of its own, so that no two routers conflict),
// and can be switched at any time to stay silent, to answer late, or to answer with one kind
// of broken datagram. Per router it counts the requests received and the answers sent, so a
// test can hold the engine's rows against what the routers really answered.
//
// Thread rule: Start and Stop belong to the test thread; the per-router mode, delay and
// counters are atomics that the test may set and read while the fleet runs. Binding port 161
// needs root, as the tests run inside their own network namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv::testing {

enum class TSimMode : int {
  Answer = 0,   // the right answer at once (or after DelayMs)
  Silent,       // reads the request and sends nothing
  RandomBytes,  // bytes that are no SNMP message
  Truncated,    // the right answer cut in half
  WrongId,      // the right answer with another request-id
  WrongTypes,   // every value an octet string of 300 bytes of binary junk
  ErrorStatus,  // genErr (5) for index 1
  BadIndex,     // noSuchName with an index outside the request
  BadLength,    // a header whose length claims far more bytes than the datagram has
};

struct TSimRouter {
  std::string address;
  int fd = -1;
  std::atomic<int> mode{static_cast<int>(TSimMode::Answer)};
  std::atomic<int> delayMs{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> answers{0};  // correct answers sent
  // Polls: a poll opens with the request that holds the operator code (its first group of
  // objects); these count such requests and their correct answers.
  std::atomic<uint64_t> polls{0};
  std::atomic<uint64_t> pollAnswers{0};
  std::string mac;  // six bytes
  void SetMode(TSimMode m) { mode.store(static_cast<int>(m), std::memory_order_relaxed); }
};

class TRouterSim {
 public:
  TRouterSim() = default;
  ~TRouterSim() { Stop(); }
  TRouterSim(const TRouterSim&) = delete;
  TRouterSim& operator=(const TRouterSim&) = delete;

  // Binds every address on port 161 and starts serving; false (nothing started) when one
  // cannot be bound.
  bool Start(const std::vector<std::string>& addresses) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < addresses.size() + 256 && rl.rlim_max >= addresses.size() + 256) {
      rl.rlim_cur = addresses.size() + 256;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return false;
    for (size_t i = 0; i < addresses.size(); ++i) {
      auto r = std::make_unique<TSimRouter>();
      r->address = addresses[i];
      r->mac = std::string("\x02\x00\x5E", 3) + static_cast<char>((i >> 16) & 0xFF) +
               static_cast<char>((i >> 8) & 0xFF) + static_cast<char>(i & 0xFF);
      r->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(161);
      if (r->fd < 0 || inet_pton(AF_INET, r->address.c_str(), &sa.sin_addr) != 1 ||
          bind(r->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (r->fd >= 0) close(r->fd);
        Stop();
        return false;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(ep_, EPOLL_CTL_ADD, r->fd, &ev);
      routers_.push_back(std::move(r));
    }
    stop_.store(false);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (auto& r : routers_)
      if (r->fd >= 0) close(r->fd);
    routers_.clear();
    if (ep_ >= 0) close(ep_);
    ep_ = -1;
  }

  size_t Size() const { return routers_.size(); }
  TSimRouter& operator[](size_t i) { return *routers_[i]; }

  // The MAC address of router i as the engine writes it ("02:00:5E:00:00:07" style is the
  // engine's business; the bytes are here).
  static std::vector<std::string> LoopbackAddresses(int firstOctet3, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
      out.push_back("127.0." + std::to_string(firstOctet3 + static_cast<int>(i / 250)) + "." +
                    std::to_string(1 + i % 250));
    return out;
  }

 private:
  struct TDelayed {
    std::chrono::steady_clock::time_point due;
    size_t router;
    sockaddr_in peer;
    std::string bytes;
    bool opensPoll;
  };

  void Serve() {
    std::vector<epoll_event> evs(256);
    std::deque<TDelayed> delayed;  // in order of arrival; delays are equal per router
    char buf[2048];
    while (!stop_.load()) {
      int n = epoll_wait(ep_, evs.data(), static_cast<int>(evs.size()), 5);
      for (int k = 0; k < n; ++k) {
        size_t i = evs[k].data.u64;
        TSimRouter& r = *routers_[i];
        for (;;) {
          sockaddr_in peer{};
          socklen_t pl = sizeof peer;
          ssize_t got = recvfrom(r.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &pl);
          if (got <= 0) break;
          r.requests.fetch_add(1, std::memory_order_relaxed);
          std::string reply;
          auto mode = static_cast<TSimMode>(r.mode.load(std::memory_order_relaxed));
          bool opensPoll = false;
          reply = Reply(r, std::string_view(buf, static_cast<size_t>(got)), mode, opensPoll);
          if (opensPoll) r.polls.fetch_add(1, std::memory_order_relaxed);
          if (mode == TSimMode::Silent) continue;
          if (reply.empty()) continue;
          int delay = r.delayMs.load(std::memory_order_relaxed);
          if (delay > 0) {
            delayed.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
                               i, peer, std::move(reply), opensPoll});
            continue;
          }
          Send(i, peer, reply, mode, opensPoll);
        }
      }
      auto now = std::chrono::steady_clock::now();
      // Delays differ between routers: look at every entry (the queue is short).
      for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->due <= now) {
          auto mode = static_cast<TSimMode>(routers_[it->router]->mode.load());
          Send(it->router, it->peer, it->bytes, mode, it->opensPoll);
          it = delayed.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void Send(size_t i, const sockaddr_in& peer, const std::string& bytes, TSimMode mode,
            bool opensPoll) {
    TSimRouter& r = *routers_[i];
    if (sendto(r.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) == static_cast<ssize_t>(bytes.size()) &&
        mode == TSimMode::Answer) {
      r.answers.fetch_add(1, std::memory_order_relaxed);
      if (opensPoll) r.pollAnswers.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // The value of one object of the maker's router; false when it has none.
  static bool Value(const TSimRouter& r, const std::string& oid, std::string& v, int& type) {
    static const std::map<std::string, std::pair<int, std::string>> kValues = {
        {"1.3.6.1.2.1.1.1.0", {kBerOctetString, "KV-Router LTE 3.0.5 build 1207"}},
        {"1.3.6.1.2.1.1.2.0", {kBerObjectId, "1.3.6.1.4.1.32473.1.2"}},
        {"1.3.6.1.2.1.1.6.0", {kBerOctetString, "Sim rack"}},
        {"1.3.6.1.2.1.2.2.1.10.2", {kBerCounter32, "4000000000"}},
        {"1.3.6.1.2.1.2.2.1.16.2", {kBerCounter32, "123456789"}},
        {"1.3.6.1.4.1.32473.4.1.0", {kBerInteger, "1"}},
        {"1.3.6.1.4.1.32473.4.2.0", {kBerOctetString, "23003"}},
        {"1.3.6.1.4.1.32473.4.3.0", {kBerOctetString, "1A2B"}},
        {"1.3.6.1.4.1.32473.4.4.0", {kBerInteger, "6300"}},
        {"1.3.6.1.4.1.32473.4.5.0", {kBerInteger, "-71"}},
        {"1.3.6.1.4.1.32473.4.6.0", {kBerInteger, "6301"}},
        {"1.3.6.1.4.1.32473.4.7.0", {kBerInteger, "-80"}},
        {"1.3.6.1.4.1.32473.4.8.0", {kBerInteger, "6302"}},
        {"1.3.6.1.4.1.32473.4.9.0", {kBerInteger, "-85"}},
        {"1.3.6.1.4.1.32473.4.10.0", {kBerInteger, "6303"}},
        {"1.3.6.1.4.1.32473.4.11.0", {kBerInteger, "-90"}},
        {"1.3.6.1.4.1.32473.4.12.0", {kBerInteger, "6304"}},
        {"1.3.6.1.4.1.32473.4.13.0", {kBerInteger, "-95"}},
        {"1.3.6.1.4.1.32473.4.14.0", {kBerInteger, "6305"}},
        {"1.3.6.1.4.1.32473.4.15.0", {kBerInteger, "-100"}},
        {"1.3.6.1.4.1.32473.4.16.0", {kBerTimeTicks, "8640000"}},
        {"1.3.6.1.4.1.32473.4.17.0", {kBerCounter32, "12"}},
        {"1.3.6.1.4.1.32473.4.18.0", {kBerCounter32, "11"}},
        {"1.3.6.1.4.1.32473.4.19.0", {kBerInteger, "2"}},
        {"1.3.6.1.4.1.32473.4.21.0", {kBerInteger, "35"}},
        {"1.3.6.1.4.1.32473.4.22.0", {kBerInteger, "60"}},
        {"1.3.6.1.4.1.32473.4.26.0", {kBerInteger, "-9"}},
        {"1.3.6.1.4.1.32473.5.1.10.0", {kBerInteger, "0"}},
        {"1.3.6.1.4.1.32473.6.3.0", {kBerOctetString, "SN-000123"}},
        {"1.3.6.1.4.1.32473.6.4.0", {kBerOctetString, "356938035643809"}},
        {"1.3.6.1.4.1.32473.6.5.0", {kBerOctetString, "ESN-80A1B2C3"}},
        {"1.3.6.1.4.1.32473.3.3.0", {kBerInteger, "41"}},
        {"1.3.6.1.4.1.32473.3.4.0", {kBerGauge32, "12100"}},
    };
    if (oid == "1.3.6.1.2.1.2.2.1.6.1") {
      v = r.mac;
      type = kBerOctetString;
      return true;
    }
    auto it = kValues.find(oid);
    if (it == kValues.end()) return false;
    type = it->second.first;
    v = it->second.second;
    return true;
  }

  std::string Reply(const TSimRouter& r, std::string_view request, TSimMode mode, bool& opensPoll) {
    TSNMPRec q;
    if (!q.DecodeBuf(request) || q.Version != 0 || q.PDUType != kPduGetRequest) return {};
    opensPoll = false;
    for (const TSNMPMib& m : q.SNMPMibList())
      opensPoll = opensPoll || std::string(m.OID) == "1.3.6.1.4.1.32473.4.2.0";
    if (mode == TSimMode::RandomBytes) {
      std::string junk;
      for (int k = 0; k < 97; ++k) junk += static_cast<char>((k * 73 + 41) & 0xFF);
      return junk;
    }
    if (mode == TSimMode::BadLength) return std::string("\x30\x84\x7F\xFF\xFF\xFF\x02\x01\x00", 9);
    TSNMPRec a;
    a.Version = 0;
    a.Community = q.Community;
    a.PDUType = kPduResponse;
    a.ID = mode == TSimMode::WrongId ? q.ID + 7 : q.ID;
    int index = 0;
    for (const TSNMPMib& m : q.SNMPMibList()) {
      ++index;
      std::string v;
      int type = 0;
      if (mode == TSimMode::WrongTypes) {
        v.assign(300, '\0');
        for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<char>((k * 31 + index) & 0xFF);
        a.MIBAdd(std::string(m.OID), v, kBerOctetString);
      } else if (Value(r, std::string(m.OID), v, type)) {
        a.MIBAdd(std::string(m.OID), v, type);
      } else {
        a.MIBAdd(std::string(m.OID), "", kBerNull);
        if (a.ErrorStatus == 0) {
          a.ErrorStatus = 2;
          a.ErrorIndex = index;
        }
      }
    }
    if (mode == TSimMode::ErrorStatus) {
      a.ErrorStatus = 5;
      a.ErrorIndex = 1;
    } else if (mode == TSimMode::BadIndex) {
      a.ErrorStatus = 2;
      a.ErrorIndex = 1000;
    }
    std::string bytes = a.EncodeBuf();
    if (mode == TSimMode::Truncated) bytes.resize(bytes.size() / 2);
    return bytes;
  }

  std::vector<std::unique_ptr<TSimRouter>> routers_;
  int ep_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kv::testing
