#include "engine/delivery/sms_sender.h"

#include "engine/core/globals.h"
#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr char kCtrlZ = 26;
// DataTcp keeps at most this much; a modem that streams without ever answering cannot grow it
// without bound (the tail, where a reply would be, is kept).
constexpr size_t kDataTcpMax = 65536;
constexpr size_t kDataTcpKeep = 4096;

// The length of the character at `i`: a whole UTF-8 sequence, or one byte that does not
// begin one (which the code-page conversion replaces by one character too).
size_t CharLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t k = 1;
  while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k == len ? len : 1;
}

// A text fit for one log line: control bytes shown as "?".
std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

std::string PrepareSmsText(const std::string& text, bool& cut) {
  std::string t = text;
  for (char& c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\')
      c = '/';
    else if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F)
      c = ' ';
  }
  // Room for the text and the Ctrl-Z that ends it; every character is one byte in the code
  // page, so the cut counts characters.
  const size_t room = kAtLineMax - 1;
  cut = false;
  size_t chars = 0, i = 0;
  while (i < t.size()) {
    if (chars == room) {
      t.resize(i);
      cut = true;
      break;
    }
    i += CharLength(t, i);
    ++chars;
  }
  return t;
}

bool UsableSmsNumber(const std::string& number) {
  if (number.empty()) return false;
  for (char c : number) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || u < 0x20 || u == 0x7F) return false;
  }
  // "AT+CMGS=" and the two quotes around the number.
  return ConvertCharset(number, "UTF-8", kSmsCharset).size() + 10 <= kAtLineMax;
}

TSmsMailThread::TSmsMailThread() : TThread("TSmsMailThread") {
  SmsRing.Reset();
  SmsReports.Reset();
}

TSmsMailThread::~TSmsMailThread() {
  Stop();
  FreeSocket();
}

TQueueResult TSmsMailThread::PripravZpravu(const std::string& Obs, const std::string& VolCislo,
                                           const std::string& SmsIp, const std::string& SmsPort,
                                           uint32_t logId) {
  if (!UsableSmsNumber(VolCislo)) {
    WriteSmsMailLog("SMS not queued, unusable number : IP=" + SmsIp + " Port=" + SmsPort +
                    " Num=" + Printable(VolCislo));
    return TQueueResult::Refused;
  }
  bool cut = false;
  std::string text = PrepareSmsText(Obs, cut);
  if (SmsRing.Full()) {
    WriteSmsMailLog("SMS queue full, SMS not queued : IP=" + SmsIp + " Port=" + SmsPort +
                    " Num=" + VolCislo + ", " + Printable(text));
    return TQueueResult::Full;
  }
  if (cut)
    WriteSmsMailLog("SMS text cut to " + IntToStr(kAtLineMax - 1) + " characters : IP=" + SmsIp +
                    " Port=" + SmsPort + " Num=" + VolCislo);
  SmsRing.PushWith([&](TDefVyslZprava& e) {
    e.LogId = logId;
    e.Obsah = std::move(text);
    e.Cislo = VolCislo;
    e.SmsIp = SmsIp;
    e.SmsPort = SmsPort;
  });
  return TQueueResult::Queued;
}

void TSmsMailThread::Stop() {
  Terminate();
  stop_.Stop();
  WaitFor();
}

void TSmsMailThread::Execute() {
  while (!Terminated()) {
    Sleep(100);
    if (Terminated()) break;
    try {
      Tick();
    } catch (const std::exception& ex) {
      // The entry in hand counts as failed; the next one starts on a new connection.
      ReportException("TSmsMailThread.Tick", ex.what());
      if (SmsRing.Front()) DropEntry(TDeliveryOutcome::Retry);
      FreeSocket();
      SmsActive = false;
      StavVyslSms = 1;
    }
  }
  FinishRun();
}

void TSmsMailThread::FinishRun() {
  if (SmsActive && StavVyslSms == 21 && SmsRing.Front()) DropTaken();
  FreeSocket();
  SmsActive = false;
  // What is still queued is not sent in this run: the row of each such SMS keeps its 1 for the
  // next start.
  while (const TDefVyslZprava* e = SmsRing.Front()) {
    WriteSmsMailLog(
        std::string(e->LogId != 0 ? "SMS kept for the next start" : "SMS dropped at the stop") +
        " : IP=" + e->SmsIp + " Port=" + e->SmsPort + " Num=" + e->Cislo);
    SmsRing.Drop();
  }
}

bool TSmsMailThread::SendAtCommand(const std::string& command) {
  if (!SockSms || !SockConnected || SockBroken) return false;
  std::string line = ConvertCharset(command, "UTF-8", kSmsCharset);
  line += "\r\n";
  if (!SockSms->SendString(line)) {
    SockBroken = true;
    return false;
  }
  BytesSent += line.size();
  return true;
}

void TSmsMailThread::FreeSocket() {
  stop_.Detach();
  SockSms.reset();
  SockConnected = false;
}

void TSmsMailThread::OpenConnection(const TDefVyslZprava& e) {
  FreeSocket();
  SockSms = std::make_unique<TTCPBlockSocket>();
  DataTcp.clear();
  SockConnected = SockSms->Bind("0.0.0.0", "0") && stop_.Attach(*SockSms) &&
                  SockSms->Connect(e.SmsIp, e.SmsPort);
  SockBroken = !SockConnected;
  PosledniSmsIp = e.SmsIp;
  PosledniSmsPort = e.SmsPort;
}

void TSmsMailThread::ReceiveReply() {
  if (SockSms && SockConnected && !SockBroken) {
    std::string data = SockSms->RecvPacket(RecvWaitMs);
    if (!data.empty()) {
      DataTcp += data;
      if (DataTcp.size() > kDataTcpMax) DataTcp.erase(0, DataTcp.size() - kDataTcpKeep);
    } else if (SockSms->LastError() != kSockTimeout) {
      SockBroken = true;  // closed or reset by the gateway
    }
  }
  if (DataTcp.find("OK\r\n") != std::string::npos) PrisloOk = true;
  if (DataTcp.find('>') != std::string::npos) PriselPrompt = true;
  if (DataTcp.find("ERROR") != std::string::npos) PriselERROR = true;
}

bool TSmsMailThread::StillOpen() {
  if (!SockSms || !SockConnected || SockBroken) return false;
  if (SockSms->CanRead(0)) {
    std::string data = SockSms->RecvPacket(0);
    if (!data.empty())
      DataTcp += data;
    else if (SockSms->LastError() != kSockTimeout)
      SockBroken = true;
  }
  return !SockBroken;
}

void TSmsMailThread::Tick() {
  if (!SmsActive) {
    const TDefVyslZprava* e = SmsRing.Front();
    if (!e) return;
    PocPokusuAtSms = 0;
    OpenConnection(*e);
    PosledniGetIdxVyslZprSms = SmsRing.ReadIdx();
    SmsActive = true;
    return;
  }
  if (SmsRing.ReadIdx() == PosledniGetIdxVyslZprSms) {
    ReceiveReply();
    if (TimeOutSms > 0) --TimeOutSms;
    DialogueStep();
    return;
  }
  // An entry was dropped.
  const TDefVyslZprava* e = SmsRing.Front();
  if (!e) {
    FreeSocket();
    SmsActive = false;
    return;
  }
  if (e->SmsIp != PosledniSmsIp || e->SmsPort != PosledniSmsPort)
    OpenConnection(*e);
  else
    DataTcp.clear();
  PosledniGetIdxVyslZprSms = SmsRing.ReadIdx();
}

void TSmsMailThread::WaitForOk(int32_t ticks) {
  TimeOutSms = ticks;
  PrisloOk = false;
}

void TSmsMailThread::LogEntry(const char* what) {
  const TDefVyslZprava* e = SmsRing.Front();
  if (!e) return;
  WriteSmsMailLog(std::string("Error by sending of SMS(") + what + ") : IP=" + e->SmsIp +
                  " Port=" + e->SmsPort + " Num=" + e->Cislo);
}

void TSmsMailThread::DropTaken() {
  const TDefVyslZprava* e = SmsRing.Front();
  if (!e) return;
  WriteSmsMailLog("SMS taken by the gateway, its OK did not come : IP=" + e->SmsIp +
                  " Port=" + e->SmsPort + " Num=" + e->Cislo);
  SockBroken = true;  // the next entry gets a new connection and the dialogue from "AT"
  DropEntry(TDeliveryOutcome::Taken);
}

void TSmsMailThread::DropEntry(TDeliveryOutcome outcome) {
  const TDefVyslZprava* e = SmsRing.Front();
  // The outcome before the drop, so that the engine thread learns that the row is no longer
  // in flight before it can queue it again.
  if (e && e->LogId != 0)
    PushReport(SmsReports, {e->LogId, outcome}, [this] { return !Terminated(); });
  SmsRing.Drop();
  PocPokusuAtSms = 0;
  PocRestartuSms = 0;
  PokusOdeslani = 1;
  // A connection that is closed or was never made is not used for the next entry: it gets a
  // new one and the dialogue from "AT".
  if (SockBroken || !SockConnected) {
    FreeSocket();
    SmsActive = false;
    StavVyslSms = 1;
  }
}

void TSmsMailThread::RestartDialogue() {
  if (++PocRestartuSms >= 4) {
    // A modem that keeps failing this entry (refusing AT+CMGS, say) must not hold back every
    // later SMS.
    LogEntry("NOT-OK");
    DropEntry(TDeliveryOutcome::Retry);
  }
  StavVyslSms = 1;
}

void TSmsMailThread::DialogueStep() {
  const TDefVyslZprava* e = SmsRing.Front();
  if (!e) return;
  // A connection known to be closed has nothing more to say: every wait on it ends now.
  const bool timedOut = TimeOutSms <= 0 || SockBroken || !SockConnected;
  switch (StavVyslSms) {
    case 1:
      if (SockBroken || !SockConnected) {
        // Each probe of a lost or refused connection tries it afresh.
        OpenConnection(*e);
      }
      SendAtCommand("AT");
      WaitForOk(20);
      ++PocPokusuAtSms;
      StavVyslSms = 2;
      break;
    case 2:
      if (PrisloOk) {
        DataTcp.clear();
        SendAtCommand("ATZ");
        WaitForOk(20);
        StavVyslSms = 3;
      } else if (timedOut) {
        if (PocPokusuAtSms <= 3) {
          StavVyslSms = 1;
        } else {
          LogEntry("AT-NAK");
          // The next entry gets a new connection and starts with "AT".
          SockBroken = true;
          DropEntry(TDeliveryOutcome::Retry);
        }
      }
      break;
    case 3:
    case 4:
    case 5:
    case 51:
      if (PrisloOk) {
        DataTcp.clear();
        if (StavVyslSms == 3) {
          SendAtCommand("AT&f0e0");
          WaitForOk(20);
          StavVyslSms = 4;
        } else if (StavVyslSms == 4) {
          SendAtCommand("AT+CMGF=1");
          WaitForOk(20);
          StavVyslSms = 5;
        } else if (StavVyslSms == 5) {
          SendAtCommand("AT+CMEE=2");
          WaitForOk(20);
          StavVyslSms = 51;
        } else {
          StavVyslSms = 6;
        }
      } else if (timedOut) {
        RestartDialogue();
      }
      break;
    case 6:
      if (SockBroken) {
        StavVyslSms = 1;
        break;
      }
      DataTcp.clear();
      SendAtCommand("AT+CMGS=\"" + e->Cislo + "\"");
      ObsahSms = e->Obsah;
      PriselPrompt = false;
      TimeOutSms = 60;
      NavratovyStavSms = 6;
      StavVyslSms = 20;
      break;
    case 20:
      if (PriselPrompt) {
        // A gateway that closed at the prompt has not taken the text: the dialogue starts
        // again on a new connection instead of counting a text written into a closed socket
        // as taken.
        if (!StillOpen() || !SendAtCommand(ObsahSms + kCtrlZ)) {
          RestartDialogue();
          break;
        }
        PrisloOk = false;
        PriselERROR = false;
        TimeOutSms = 600;
        StavVyslSms = 21;
      } else if (timedOut) {
        RestartDialogue();
      }
      break;
    case 21:
      if (PrisloOk) {
        DropEntry(TDeliveryOutcome::Accepted);
        if (SmsActive) StavVyslSms = NavratovyStavSms;
      } else if (PriselERROR && PokusOdeslani >= 2) {
        LogEntry("NOT-OK");
        DropEntry(TDeliveryOutcome::Retry);
        if (SmsActive) StavVyslSms = NavratovyStavSms;
      } else if (SockBroken || !SockConnected) {
        // The gateway took the whole text and closed: sending it again could only repeat it.
        DropTaken();
      } else if (PriselERROR) {
        PriselERROR = false;
        PokusOdeslani = 2;
        RestartDialogue();
      } else if (timedOut) {
        if (PokusOdeslani < 2) ++PokusOdeslani;
        RestartDialogue();
      }
      break;
    default:
      StavVyslSms = 1;
      break;
  }
}

}  // namespace kv
