// The poll workers: a pool of threads, each running one device job at a time. A job is one
// poll: up to three SNMP GetRequests to one device, tried over its up to three addresses.
// TSnmpThread is the worker's hand-over record; the same type, created without a thread,
// is a trap record of the trap listener and the engine's spare record for silent trap-mode
// devices.
//
// Ownership: the engine object (TEngineTables::PollThreads) owns the pool; CreatePollThreads
// grows it and FreePollThreads signals every worker, waits for each and only then frees it.
// A worker lives in its own heap block that never moves while its thread runs.
//
// Hand-over (the record is the only channel between the engine thread and its worker):
//   1. free record: Active and Valid both false; only then does the engine write the inputs;
//   2. the engine writes the inputs, then Publish(): Valid true, then Active true (release),
//      and wakes the worker, which blocks on Active while idle (no CPU spent);
//   3. the worker sees Active (acquire), owns the record, runs the job, writes the results and
//      clears Active (release) as its last write;
//   4. the engine reads Active false (acquire) with Valid true, takes the results and clears
//      Valid (release).
//
// Failure model: a job never raises to its thread. No answer, or an exception inside the job
// (reported through the crash reporter), ends the job with TimeOut true: the engine treats it
// as unanswered. After StopRequested a job ends after its current request and stores nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/oid_table.h"
#include "platform/thread.h"

namespace kv {

class TSNMPSend;

// SNMPv3 settings of a device.
struct TV3par {
  std::string v3_username;
  uint8_t v3_authentication = 0;  // 0 none, 1 MD5, 2 SHA1
  std::string v3_authpsw;
  uint8_t v3_privacy = 0;  // 0 none, 1 DES, 2 AES
  std::string v3_privpsw;
};

class TSnmpThread final : public TThread {
 public:
  // With StartThread the worker thread is started at once (small stack); without, the object
  // is a plain record that never runs a job. The creator sets Active, Valid, Trap and Tag.
  explicit TSnmpThread(bool StartThread, int32_t tag = 0);
  // A running worker is signalled and waited for first.
  ~TSnmpThread() override;

  // Engine side of the hand-over: Valid := true, then Active := true (release), wake.
  void Publish();
  // Asks the worker to end and wakes it; WaitFor() then returns once it has.
  void StopWorker();
  // One job on the inputs of the record (the worker thread runs it; tests may call it on a
  // record that has no thread). Never raises; ends with TimeOut true on any fault.
  void RunJob();

  std::vector<std::string> ValueThread;  // values of the last request, one per OIDThread entry
  std::string IPThread1, IPThread2, IPThread3;  // the three addresses; empty = none
  int32_t Pref1 = 0;                            // address of the next request: 0, 1, other = 3rd
  int32_t IdxHistDb = 0;                        // device-state index; engine only
  int32_t Tag = 0;                              // 1-based number in its pool
  // A job is running (see the hand-over above); 0 or 1. An idle worker waits on this flag,
  // and it is 4 bytes on purpose: the standard library waits on a 4-byte atomic with a futex
  // on the flag itself, so a notify wakes exactly this worker. A wait on a 1-byte atomic parks
  // on one of 16 proxy words shared by all threads, and each notify then woke every idle
  // worker parked on that proxy (with 500 workers 2.5 ms of engine CPU per poll).
  std::atomic<uint32_t> Active{0};
  static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);
  std::atomic<bool> Valid{false};  // holds a job or a result the engine has not taken
  uint8_t Stav = 0;
  Toid data;             // the values read
  ToidRec data_rec;      // which of them arrived
  int32_t Odezva = 0;    // response time in ms (the duration of the second request)
  bool TimeOut = false;  // the job failed: no usable answer
  std::string Community;
  uint8_t snmp_prot = 0;  // 0 SNMPv1, other SNMPv3
  TV3par V3Par;
  std::vector<std::string> OIDThread;  // OID kinds of the next request, "1" .. "43"
  bool ReadDecr = false;
  bool ReadMsg3 = false;
  bool Msg3Ok = false;
  bool DotazSwitch1 = false;
  bool DotazSignalQ = false;
  bool DotazTepNap = false;
  bool DotazCisloSIM = false;
  bool DotazGps = false;
  bool Trap = false;
  int32_t OldTrapSpec = 0;     // trap records only
  std::string GetRemoteSinIP;  // trap records only
  std::string OldTrapHost;     // trap records only

 protected:
  void Execute() override;

 private:
  // The job's steps (RunJob adds the exception guard), with the job's request client.
  void RunJobSteps(TSNMPSend& client);
  const std::string& AddressOfPref() const;
};

// Stores one value of `kind` (1..43, oid_table.h) into the record (its data, data_rec, Odezva
// or Pref1); any other kind stores nothing.
void StoreOidValue(int32_t kind, const std::string& value, TSnmpThread& record);

// One SNMP GetRequest with the kinds in OIDs (decimal texts; a binding named by noSuchName is
// removed and the request repeated), filling Values with one text per remaining kind. True
// when the last request got a decoded reply. An empty address or "0.0.0.0" is no address.
// Without `client` the query has a request client of its own; a job passes the one client
// of the job, so that its requests share one socket (a new job always starts on a new socket,
// so a late reply to an earlier job can never be read as this one's).
bool SnmpQuery(std::vector<std::string>& OIDs, const std::string& Community,
               const std::string& Address, std::vector<std::string>& Values, const TV3par& V3Par,
               uint8_t snmp_prot, TSNMPSend* client = nullptr);

constexpr int32_t kMaxPollThreads = 500;
constexpr size_t kPollThreadStack = 256 * 1024;

// The pool: Workers[0 .. Count-1] hold the workers with Tag 1 .. Count. Each worker is its
// own heap block, so growing the pool never moves a record a thread is using. Engine thread
// only (PollThreadCount in globals.h publishes Count to the other threads).
struct TPollThreads {
  std::array<std::unique_ptr<TSnmpThread>, kMaxPollThreads> Workers;
  int32_t Count = 0;

  TPollThreads() = default;
  // Frees what is left (FreePollThreads).
  ~TPollThreads();
  TPollThreads(const TPollThreads&) = delete;
  TPollThreads& operator=(const TPollThreads&) = delete;

  TSnmpThread& operator[](int32_t i) { return *Workers[static_cast<size_t>(i)]; }
};

// Grows the pool to `count` running workers (at most 500); a count at or below the current
// one creates nothing. PollThreadCount becomes the number of workers really created and
// PollThreadsCreated true.
void CreatePollThreads(TPollThreads& PollThreads, int32_t count);

// Signals every worker, waits for each, then frees them; PollThreadCount 0,
// PollThreadsCreated false.
void FreePollThreads(TPollThreads& PollThreads);

}  // namespace kv
