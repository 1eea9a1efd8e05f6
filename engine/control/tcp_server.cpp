#include "engine/control/tcp_server.h"

#include <memory>
#include <mutex>

#include "engine/core/globals.h"
#include "platform/accounts.h"
#include "platform/datetime.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/socket_wait.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace kv {

namespace {

constexpr int kLingerMs = 10000;
constexpr int kAcceptWaitMs = 1000;
constexpr int kTakeOverWaitMs = 10;
constexpr int kReceiveWaitMs = 2000;
constexpr int kStopCheckMs = 100;  // how often a receive wait looks for a stop request
// The longest an answer may take to go out. A client that has not taken it by then has
// stopped reading: it is dropped, so that neither the engine thread nor a take-over waits
// for it (well under the engine thread's one-second jobs).
constexpr int kAnswerSendMs = 250;
constexpr uint16_t kNoFailedSecond = 99;

std::atomic<int> g_port{kControlPort};

// Owned by TTcpThread between TcpCreate and TcpFree.
std::unique_ptr<TTCPBlockSocket> g_listen;
// The client connection; every use of the object holds g_clientLock.
std::unique_ptr<TTCPBlockSocket> g_client;
std::mutex g_clientLock;

// TTcpThread only.
uint16_t g_lastFailedSecond = kNoFailedSecond;
// Written by TTcpThread, read by tests through TcpLastRefusedAddress.
std::mutex g_refusedLock;
std::string g_lastRefused;

void SetLastRefused(const std::string& a) {
  std::lock_guard<std::mutex> g(g_refusedLock);
  g_lastRefused = a;
}

std::string PortText() {
  return IntToStr(g_port.load());
}

// Binds the listening socket and starts listening. A listen that fails counts as a failed
// bind: the port is not ours then.
bool BindListen() {
  if (!g_listen->Bind("0.0.0.0", PortText())) return false;
  if (!g_listen->Listen()) {
    g_listen->CloseSocket();
    g_listen->SetLinger(true, kLingerMs);
    return false;
  }
  g_listen->SetNonBlockMode(true);
  return true;
}

void BindSucceeded() {
  TcpState.store(12, std::memory_order_release);
  WriteTcpLog("Bind to port " + PortText() + " OK");
  TcpBindOk.store(true, std::memory_order_release);
}

void CloseClient() {
  std::lock_guard<std::mutex> g(g_clientLock);
  g_client->CloseSocket();
}

// State 12: accept one waiting client and apply the access rule.
void AcceptClient() {
  if (!g_listen->CanRead(kAcceptWaitMs)) return;
  int fd = g_listen->Accept();
  if (fd < 0) {
    WriteTcpLog("ERR Accept");
    return;
  }
  // Asked before the client lock is taken: reading the kernel's socket table takes a few ms.
  const std::optional<uint32_t> peerUid = TcpPeerUidOf(fd);
  // Read at every accept, so that a change of the group in the file counts for the next client.
  const std::string group = TIniFile(IniFilePath()).ReadString("Monitoring", "ControlGroup", "");
  std::string peer, refused;
  bool allowed;
  {
    // The new client is set up, greeted or closed in one hold of the lock, so that no answer
    // of the engine thread reaches it before its greeting, nor a refused client at all.
    std::lock_guard<std::mutex> g(g_clientLock);
    g_client->Adopt(fd);
    g_client->SetNonBlockMode(true);
    // The connection must not take over the listening socket's linger: closing a client
    // whose answers are still queued would then wait up to 10 s.
    g_client->SetLinger(false, 0);
    peer = g_client->GetRemoteSinIP();
    const std::string local = g_client->GetLocalSinIP();
    allowed = ControlClientAllowed(peer == local, TcpDebugAccess.load(std::memory_order_acquire),
                                   IsAddressOfThisMachine(peer), peerUid, group, refused);
    refused = peer + refused;
    if (allowed && !g_client->SendString(Utf8ToAnsi("K-Varlon connect") + "\r\n"))
      g_client->AbortConnection();
    if (!allowed) g_client->CloseSocket();
  }
  WriteTcpLog("Try Accept to " + peer);
  WriteTcpLog("Accept OK");
  if (allowed) {
    TcpState.store(2, std::memory_order_release);
    return;
  }
  if (refused != TcpLastRefusedAddress()) {
    SetLastRefused(refused);
    WriteTcpLog("Access denied IP: " + refused);
  }
}

// State 2: wait for the next command of the connected client. The wait also watches the
// listening socket, so that a new client takes the port over at once.
std::string ReceiveCommand(const TThread* owner) {
  for (;;) {
    if (g_listen->CanRead(kTakeOverWaitMs)) {
      // A new client is waiting: it takes the port over, the current one is dropped.
      CloseClient();
      SetLastRefused("");
      TcpState.store(12, std::memory_order_release);
      return {};
    }
    int handle;
    {
      std::lock_guard<std::mutex> g(g_clientLock);
      handle = g_client->Handle();
    }
    if (handle < 0) {
      WriteTcpLog("Tcp END");
      TcpState.store(12, std::memory_order_release);
      return {};
    }
    bool readable = false, newClient = false;
    for (int waited = 0; waited < kReceiveWaitMs && !readable && !newClient;
         waited += kStopCheckMs) {
      if ((owner != nullptr && owner->Terminated()) ||
          TcpState.load(std::memory_order_acquire) != 2)
        return {};
      int ready = SocketHandlesReadable(handle, g_listen->Handle(), kStopCheckMs);
      readable = (ready & 1) != 0;
      newClient = (ready & 2) != 0;
    }
    if (!readable) continue;  // a new client, or a time-out with nothing received
    std::string data;
    int err;
    {
      std::lock_guard<std::mutex> g(g_clientLock);
      data = g_client->RecvPacket(0);
      err = g_client->LastError();
      if (data.empty() && err != 0 && err != kSockTimeout) g_client->CloseSocket();
    }
    if (!data.empty()) return AnsiToUtf8(data);
    if (err != 0 && err != kSockTimeout) {
      WriteTcpLog("Tcp END");
      TcpState.store(12, std::memory_order_release);
      return {};
    }
  }
}

}  // namespace

bool MayAdministerEngine(uint32_t uid, const std::string& group) {
  return uid == 0 || uid == ServiceUid() || AccountInGroup(uid, group);
}

bool ControlClientAllowed(bool sameAddress, bool remoteAccess, bool peerOnThisMachine,
                          std::optional<uint32_t> peerUid, const std::string& group,
                          std::string& refusedAs) {
  refusedAs.clear();
  // 127.0.0.2 calling 127.0.0.1 is another address and therefore refused unless remote access
  // is switched on, whoever calls.
  if (!sameAddress && !remoteAccess) return false;
  // A peer of another machine, let in only by the remote-access switch (we are past that here).
  if (!sameAddress && !peerOnThisMachine && !peerUid) return true;
  if (!peerUid) {
    // A client of this machine whose account cannot be told (it closed its socket at once,
    // perhaps after sending a command) is refused.
    refusedAs = " user unknown";
    return false;
  }
  if (MayAdministerEngine(*peerUid, group)) return true;
  refusedAs = " user " + AccountName(*peerUid);
  return false;
}

int ControlPort() {
  return g_port.load();
}
void SetControlPort(int port) {
  g_port.store(port);
}

bool TcpCreate() {
  g_listen = std::make_unique<TTCPBlockSocket>();
  {
    std::lock_guard<std::mutex> g(g_clientLock);
    g_client = std::make_unique<TTCPBlockSocket>();
  }
  g_client->SetTimeout(kAnswerSendMs);
  g_lastFailedSecond = kNoFailedSecond;
  SetLastRefused("");
  TcpState.store(1, std::memory_order_release);
  return g_listen != nullptr && g_client != nullptr;
}

void TcpFree() {
  g_listen.reset();
  std::lock_guard<std::mutex> g(g_clientLock);
  g_client.reset();
}

std::string TcpProcess(const TThread* owner) {
  if (!g_listen || !g_client) return {};
  switch (TcpState.load(std::memory_order_acquire)) {
    case 1:
      g_listen->SetLinger(true, kLingerMs);
      SetLastRefused("");
      if (!BindListen()) {
        WriteTcpLog("Error Bind");
        g_lastFailedSecond = kNoFailedSecond;
        TcpState.store(11, std::memory_order_release);
        TcpBindFailed.store(true, std::memory_order_release);
      } else {
        BindSucceeded();
      }
      return {};
    case 11: {
      int h, m, s, ms;
      DecodeTime(Now(), h, m, s, ms);
      auto second = static_cast<uint16_t>(s);
      if (second % 10 != 0 || second == g_lastFailedSecond) return {};
      if (!BindListen()) {
        WriteTcpLog("Error Bind");
        g_lastFailedSecond = second;
      } else {
        BindSucceeded();
      }
      return {};
    }
    case 12:
      AcceptClient();
      return {};
    case 2: {
      std::string text = ReceiveCommand(owner);
      if (text == "set shutdown 1") {
        TcpSendLine("K-Varlon stop");
        CloseClient();
        g_listen->CloseSocket();
        // No further client: the server rests until the window frees it.
        TcpState.store(0, std::memory_order_release);
      }
      return text;
    }
    default:
      return {};
  }
}

bool TcpSendLine(const std::string& text) {
  std::lock_guard<std::mutex> g(g_clientLock);
  if (!g_client || !g_client->IsOpen()) return false;
  if (g_client->SendString(Utf8ToAnsi(text) + "\r\n")) return true;
  // Not sent within kAnswerSendMs, or the connection failed: the client is dropped, so that
  // no answer follows a line that went out in part. TTcpThread sees the end and closes it.
  g_client->AbortConnection();
  return false;
}

std::string TcpLastRefusedAddress() {
  std::lock_guard<std::mutex> g(g_refusedLock);
  return g_lastRefused;
}

}  // namespace kv
