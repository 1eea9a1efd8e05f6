// The state that the watchdog service's threads share, in one place. The threads are: the
// main thread (the service frame's loop: TPelRixSvs handlers and the supervision step), the
// check thread (TMainThread, the heartbeat check) and the mail thread (TMailThread).
//
//   EngineProcess      the engine process this service started. Touched by the supervision
//                      step, by ServiceStop and by the check thread (StopEngine), always
//                      under EngineProcessLock for the whole process operation.
//   WatchdogOk         set by StartWatchdog (main thread), cleared by the check thread when
//                      its select fails; read by the supervision step. Atomic.
//   EventsCfg          alert settings. Written by the check thread when it reads the settings
//                      (and by TMainThread's constructor, on the main thread, before the
//                      check thread runs); the mail thread copies the SMTP fields and the
//                      check thread reads EmailKam, all under EventsCfgLock.
//   MailQueue          the mail ring (mail_sender.h, platform/ring.h): the check thread is its
//                      one producer, the mail thread its one consumer; indices published
//                      with release and read with acquire ordering.
//   EngineQuickEnds    how many engines in a row ended within a minute of their start, once
//                      that reached the count that is mailed: stored by the supervision step
//                      (main thread), taken (exchanged with 0) by the check thread, which
//                      mails it, so that the mail ring keeps its one producer. Atomic.
//   CheckThread,       created and freed by StartWatchdog / StopWatchdog and
//   MailThread         StartAlertThreads / StopAlertThreads, on the main thread only (the
//                      supervision step and the service handlers are serialised).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace kv::watchdog {

// The watchdog's alert settings, read from section [WarningCfg] of the settings file. Only
// GlobalLog, the SMTP fields and WatchDogPeriod are used; the rest is read because the
// section holds it for the engine's older alerting.
struct TEventsCfg {
  bool GlobalLog = true;         // enabled: a hang is acted upon
  std::string EmailIp;           // SmtpHostname
  std::string EmailPort;         // SmtpPort, as written
  std::string EmailKam;          // SmtpDest: recipient of every watchdog mail
  std::string Emailod;           // SmtpFrom
  std::string EmailSub;          // SmtpSub
  std::string EmailUzivJmeno;    // SmptUser (spelled so)
  std::string EmailHeslo;        // SmtpPsw
  int32_t WatchDogPeriod = 300;  // seconds between checks

  // Read and not used.
  std::string SmsIp, SmsPort;
  std::string MsgStatusOff, MsgStatusOn, MsgTraffic, MsgLevel, MsgTrapPoll;
  int32_t LevelLimit = 0, TrafficLimit = 0, TrafficLimitAlt = 0;
  int32_t IdentDescr = 0, IdentLocation = 0, IdentIP = 0, IdentMac = 0;
  int32_t AccountingStart = 0, AccountingStartAlt = 0;
};

extern TEventsCfg EventsCfg;
extern std::mutex EventsCfgLock;

extern std::atomic<bool> WatchdogOk;
extern std::atomic<int32_t> EngineQuickEnds;

extern TProcessInformation EngineProcess;
extern std::mutex EngineProcessLock;

}  // namespace kv::watchdog
