// The engine's SMS sender: the queue entry TDefVyslZprava, the SMS ring, and TSmsMailThread,
// which speaks AT commands to a GSM gateway (a modem reachable as a TCP byte stream) and
// sends each queued text in text mode.
//
// The thread keeps one gateway connection at a time: it opens one when an entry waits,
// replaces it when the next entry names another gateway (address and port), and closes it
// when the ring is empty. One dialogue step runs per tick (a 100 ms sleep and a wait of up to
// 100 ms for the modem's reply); the states are those of TSmsMailThread::StavVyslSms below.
// An entry is dropped after its success, after two ERROR replies to its text, after four
// unanswered "AT" probes, or when its dialogue had to start again for the fourth time; the
// failures are logged in sms_email.log; successes are not logged. A connection that the
// gateway closed ends the dialogue at once: before the text it starts again on a new
// connection; after the whole text was written the gateway has taken it, and it is not sent
// again (dropped as taken, with a log line), whether or not its OK came.
//
// An entry made from a row of table `log` is reported on SmsReports when it is dropped
// (mailthread.h): accepted on the modem's OK to the text, taken as above, and otherwise
// (AT-NAK, NOT-OK, a fault) not sent for now, so that the engine offers the row again later.
// An entry still queued at the stop reports nothing (its row stays for the next start) and is
// logged; one whose text was written reports taken.
//
// Texts travel as UTF-8 inside the program and go to the gateway in kSmsCharset, the one
// single-byte code page of the installations this system was written for (not the process
// locale). A command line carries at most kAtLineMax bytes before its CR LF.
//
// Thread rule: the engine thread is the ring's one producer (PripravZpravu), the SMS thread
// its one consumer (ring.h states the ordering). Everything else here belongs to the SMS
// thread once it runs; Stop may be called from the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/message_rings.h"
#include "engine/delivery/mailthread.h"
#include "platform/connection_stop.h"
#include "platform/ring.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace kv {

// The code page of the texts and numbers on the gateway's wire.
inline constexpr const char* kSmsCharset = "WINDOWS-1250";
// The longest modem command line, without its CR LF.
inline constexpr size_t kAtLineMax = 996;

// The text as it is queued: every backslash turned into "/", every control byte other than CR
// and LF (Ctrl-Z and ESC among them, which would end or abort the text entry) turned into a
// blank, and cut at a character boundary so that it and the Ctrl-Z that ends it fit one
// command line in kSmsCharset. `cut` tells whether it was cut.
std::string PrepareSmsText(const std::string& text, bool& cut);
// True when the number can stand between the quotes of AT+CMGS: not empty, no double quote,
// no control byte, and short enough for one command line.
bool UsableSmsNumber(const std::string& number);

class TSmsMailThread : public TThread {
 public:
  // SmsActive false, StavVyslSms 1, the ring emptied, the reply flags false, PokusOdeslani 1.
  // Start() runs it.
  TSmsMailThread();
  ~TSmsMailThread() override;

  // Queues one SMS; engine thread only. Every call adds one entry: two texts for one number
  // are two SMS. Refused (logged) for an unusable number; refused (logged) when 199 entries
  // wait. A text too long for one command line is cut (logged) and queued. `logId` names the
  // row of table `log` it was made from (0: none); its outcome is reported on SmsReports.
  static TQueueResult PripravZpravu(const std::string& Obs, const std::string& VolCislo,
                                    const std::string& SmsIp, const std::string& SmsPort,
                                    uint32_t logId = 0);

  // One tick of the loop without its 100 ms sleep. The thread body calls it; tests drive it
  // directly on a thread that was never started.
  void Tick();
  // Asks the loop to end and ends a blocking connect or wait at once; then waits for it.
  void Stop();
  // The end of the run, after the last tick (the thread body calls it; tests that drive Tick
  // call it themselves): an entry whose text was written is dropped as taken; the connection
  // is freed; every entry still queued is logged and dropped.
  void FinishRun();

  // Sends `command` in kSmsCharset followed by CR LF in one piece; false when it could not
  // be sent (the connection counts as broken).
  bool SendAtCommand(const std::string& command);

  // --- the SMS thread's own state ---
  std::unique_ptr<TTCPBlockSocket> SockSms;  // connection to the current gateway
  std::string DataTcp;                       // received since the last clearing
  std::string ObsahSms;                      // text of the entry being sent
  bool SmsActive = false;                    // a gateway connection is open
  int32_t StavVyslSms = 1;                   // dialogue state
  int32_t TimeOutSms = 0;                    // ticks left to wait for the awaited reply
  bool PrisloOk = false;                     // "OK\r\n" received
  bool PriselPrompt = false;                 // ">" received
  bool PriselERROR = false;                  // "ERROR" received
  int32_t NavratovyStavSms = 6;              // state after a finished entry
  int32_t PokusOdeslani = 1;                 // send attempt of the current entry (1 or 2)
  int32_t PosledniGetIdxVyslZprSms = 0;      // the ring's read index as last seen
  std::string PosledniSmsIp;                 // gateway of the open connection
  std::string PosledniSmsPort;
  int32_t PocPokusuAtSms = 0;  // "AT" probes since connecting or the last drop
  int32_t PocRestartuSms = 0;  // restarts of the current entry's dialogue
  bool SockConnected = false;  // the connect of the open socket succeeded
  bool SockBroken = false;     // the connection was closed, reset or never made
  int32_t RecvWaitMs = 100;    // the wait for the modem's reply within a tick
  uint64_t BytesSent = 0;      // bytes written to gateways (diagnosis and tests)

 protected:
  void Execute() override;

 private:
  // Opens a new connection to the gateway of `e` (the old one is freed first).
  void OpenConnection(const TDefVyslZprava& e);
  void FreeSocket();
  void ReceiveReply();
  // False when the connection is known to be closed; a close or data that arrived since the
  // last look are taken in first.
  bool StillOpen();
  void DialogueStep();
  void WaitForOk(int32_t ticks);
  // The dialogue starts again from "AT"; at the fourth restart of one entry it is dropped.
  void RestartDialogue();
  // Reports the entry in hand (when it has a row) and drops it.
  void DropEntry(TDeliveryOutcome outcome);
  // The text was written and the connection ended before its OK: logged, dropped as taken.
  void DropTaken();
  void LogEntry(const char* what);

  TConnectionStop stop_;
};

}  // namespace kv
