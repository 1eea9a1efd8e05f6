#include "engine/core/poll_worker.h"

#include <exception>
#include <system_error>

#include "engine/core/globals.h"
#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv {

namespace {

bool Stopping() {
  return StopRequested.load(std::memory_order_acquire);
}

// The security of a version-3 request from the device's choices.
void SetV3Security(TSNMPRec& q, const TV3par& v) {
  q.Version = 3;
  bool auth = v.v3_authentication != 0, priv = v.v3_privacy != 0;
  if (priv)
    q.Flags = !v.v3_username.empty() && !v.v3_privpsw.empty() ? AuthPriv : NoAuthNoPriv;
  else if (auth)
    q.Flags = !v.v3_username.empty() ? AuthNoPriv : NoAuthNoPriv;
  else
    q.Flags = NoAuthNoPriv;
  if (v.v3_privacy == 1) q.PrivMode = PrivDES;
  if (v.v3_privacy == 2) q.PrivMode = PrivAES;
  q.FlagReportable = true;
  if (v.v3_authentication == 1) q.AuthMode = AuthMD5;
  if (v.v3_authentication == 2) q.AuthMode = AuthSHA1;
  q.UserName = Utf8ToAnsi(v.v3_username);
  q.Password = Utf8ToAnsi(v.v3_authpsw);
  q.PrivPassword = Utf8ToAnsi(v.v3_privpsw);
}

void StoreValues(TSnmpThread& r) {
  for (size_t i = 0; i < r.OIDThread.size(); ++i)
    StoreOidValue(StrToIntDef(r.OIDThread[i], -1),
                  i < r.ValueThread.size() ? r.ValueThread[i] : std::string(), r);
}

}  // namespace

bool SnmpQuery(std::vector<std::string>& OIDs, const std::string& Community,
               const std::string& Address, std::vector<std::string>& Values, const TV3par& V3Par,
               uint8_t snmp_prot, TSNMPSend* client) {
  const TV3par v3 = V3Par;
  Values.clear();
  // 0.0.0.0 would reach this very host on Linux; like an empty address it is no address.
  if (Address.empty() || Address == "0.0.0.0") return false;
  std::vector<std::string_view> oids;
  std::unique_ptr<TSNMPSend> own;
  if (client == nullptr) {
    own = std::make_unique<TSNMPSend>();
    client = own.get();
  }
  TSNMPSend& snmp = *client;
  snmp.TargetHost = Utf8ToAnsi(Address);
  bool replied = false;
  for (;;) {
    oids.clear();
    for (const std::string& k : OIDs) {
      std::string_view oid = OidOfKind(StrToIntDef(k, -1));
      if (oid.empty()) return false;  // a kind outside 1..43: nothing sensible to send
      oids.push_back(oid);
    }
    TSNMPRec& q = snmp.Query();
    q.Clear();
    if (snmp_prot != 0) SetV3Security(q, v3);
    q.Community = Utf8ToAnsi(Community);
    q.PDUType = kPduGetRequest;
    for (std::string_view oid : oids) q.MIBAdd(oid, "", kBerNull);
    replied = snmp.SendRequest();
    if (Stopping()) break;
    Values.clear();
    // The index named by noSuchName is taken from this reply only.
    int32_t errorIndex = 0;
    // Values come only from a Response, and for a device with authentication only from an
    // authenticated one: a Report (an unknown user, a wrong key, or a forgery made without
    // the keys) is a reply that names none of the values.
    if (replied && !ReplyCarriesValues(q, snmp.Reply())) {
      Values.assign(oids.size(), std::string());
    } else if (replied) {
      TSNMPRec& r = snmp.Reply();
      if (r.ErrorStatus == 2) {
        errorIndex = r.ErrorIndex;
        if (LogThread.load(std::memory_order_acquire) && errorIndex >= 1 &&
            errorIndex <= static_cast<int32_t>(oids.size()))
          WriteTrapLog("Unknown OID (" + Address + ") : " + std::string(oids[errorIndex - 1]));
      }
      for (std::string_view oid : oids) Values.push_back(r.MIBGet(oid));
    }
    if (replied && errorIndex >= 1 && errorIndex <= static_cast<int32_t>(OIDs.size())) {
      OIDs.erase(OIDs.begin() + (errorIndex - 1));
      continue;
    }
    break;
  }
  return replied;
}

TSnmpThread::TSnmpThread(bool StartThread, int32_t tag) : TThread("TSnmpThread"), Tag(tag) {
  if (StartThread) {
    SetStackSize(kPollThreadStack);
    Start();
  }
}

TSnmpThread::~TSnmpThread() {
  if (Started()) {
    StopWorker();
    WaitFor();
  }
}

void TSnmpThread::Publish() {
  Valid.store(true, std::memory_order_release);
  Active.store(1, std::memory_order_release);
  Active.notify_one();
}

void TSnmpThread::StopWorker() {
  Terminate();
  // An idle worker blocks until Active changes; raising it wakes the worker, which then sees
  // Terminated() before it looks at the record.
  Active.store(1, std::memory_order_release);
  Active.notify_one();
}

void TSnmpThread::Execute() {
  while (!Terminated()) {
    Active.wait(0, std::memory_order_acquire);
    if (Terminated()) break;
    if (Active.load(std::memory_order_acquire) == 0) continue;
    RunJob();
    Active.store(0, std::memory_order_release);
  }
}

const std::string& TSnmpThread::AddressOfPref() const {
  return Pref1 == 0 ? IPThread1 : Pref1 == 1 ? IPThread2 : IPThread3;
}

void TSnmpThread::RunJob() {
  try {
    // One request client a job: it takes the reply time-out now, and its socket goes with it.
    TSNMPSend client;
    RunJobSteps(client);
  } catch (const std::exception& e) {
    ReportException(Name() + " job", e.what());
    TimeOut = true;
  } catch (...) {
    ReportException(Name() + " job", "unknown exception");
    TimeOut = true;
  }
}

void TSnmpThread::RunJobSteps(TSNMPSend& client) {
  // Nothing of the previous device's job may reach this one's rows.
  data = Toid();
  data_rec = ToidRec();
  Odezva = 0;
  TimeOut = false;

  // First request, over the address ring 1 -> 2 -> 3 -> 1 (empty addresses skipped), at most
  // three times.
  int attempt = 1;
  for (;;) {
    if (SnmpQuery(OIDThread, Community, AddressOfPref(), ValueThread, V3Par, snmp_prot, &client))
      break;
    int32_t next;
    bool other;
    if (Pref1 == 0) {
      next = !IPThread2.empty() ? 1 : 2;
      other = !IPThread2.empty() || !IPThread3.empty();
    } else if (Pref1 == 1) {
      next = !IPThread3.empty() ? 2 : 0;
      other = !IPThread3.empty() || !IPThread1.empty();
    } else {
      next = !IPThread1.empty() ? 0 : 1;
      other = !IPThread1.empty() || !IPThread2.empty();
    }
    if (!other || attempt > 2 || Stopping()) {
      TimeOut = true;
      return;
    }
    Pref1 = next;
    ++attempt;
  }
  if (Stopping()) return;
  data.signalq.clear();
  data.temp.clear();
  data.voltage.clear();
  data.description.clear();
  data.location.clear();
  data.uni_oid.clear();
  data_rec.latitude = false;
  StoreValues(*this);

  // Second request: the counters, and the SIM number when the firmware reports it.
  const std::string& address = AddressOfPref();
  OIDThread = {"1", "2", "18"};
  std::string model, version;
  if (!DotazCisloSIM && !data.description.empty()) {
    SplitDescription(data.description, model, version);
    if (FirmwareVersionNumber(version) > 305 && UpperCase(model) != UpperCase(FirstModelName()))
      DotazCisloSIM = true;
  }
  if (DotazCisloSIM) OIDThread.push_back("30");
  uint32_t start = GetTickCount();
  if (!SnmpQuery(OIDThread, Community, address, ValueThread, V3Par, snmp_prot, &client)) {
    TimeOut = true;
    return;
  }
  if (Stopping()) return;
  Odezva = static_cast<int32_t>(TicksBetween(start, GetTickCount()));
  data.rx.clear();
  data.tx.clear();
  data.num_sim.clear();
  data_rec.rx = false;
  StoreValues(*this);

  // Third request: serial number, IMEI, ESN.
  if (!ReadMsg3) return;
  SplitDescription(data.description, model, version);
  if (FirmwareVersionNumber(version) < 305) return;
  OIDThread = {"25", "26", "27"};
  data.sn.clear();
  data.imei.clear();
  data.esn.clear();
  Msg3Ok = true;
  if (SnmpQuery(OIDThread, Community, address, ValueThread, V3Par, snmp_prot, &client) &&
      !Stopping())
    StoreValues(*this);
}

TPollThreads::~TPollThreads() {
  FreePollThreads(*this);
}

void CreatePollThreads(TPollThreads& pool, int32_t count) {
  if (count > kMaxPollThreads) count = kMaxPollThreads;
  while (pool.Count < count) {
    try {
      pool.Workers[static_cast<size_t>(pool.Count)] =
          std::make_unique<TSnmpThread>(true, pool.Count + 1);
    } catch (const std::exception& e) {
      // The pool stays at the workers really created.
      WriteLog(std::string("ERR creating poll thread: ") + e.what());
      break;
    }
    ++pool.Count;
  }
  PollThreadCount.store(pool.Count, std::memory_order_release);
  PollThreadsCreated.store(true, std::memory_order_release);
}

void FreePollThreads(TPollThreads& pool) {
  for (int32_t i = 0; i < pool.Count; ++i) pool[i].StopWorker();
  for (int32_t i = 0; i < pool.Count; ++i) pool[i].WaitFor();
  for (int32_t i = 0; i < pool.Count; ++i) pool.Workers[static_cast<size_t>(i)].reset();
  if (pool.Count > 0 || PollThreadsCreated.load(std::memory_order_acquire)) {
    PollThreadCount.store(0, std::memory_order_release);
    PollThreadsCreated.store(false, std::memory_order_release);
  }
  pool.Count = 0;
}

void StoreOidValue(int32_t kind, const std::string& value, TSnmpThread& record) {
  const TOidField e = OidFieldOfKind(kind);
  if (e.field != nullptr) {
    record.data.*e.field = value;
    record.data_rec.*e.flag = true;
    return;
  }
  switch (kind) {
    case 28:
      record.Odezva = StrToIntDef(value, 0);
      break;
    case 30:
      record.Pref1 = StrToIntDef(value, 0);
      record.data.num_sim = value;
      break;
    case 32:
      record.data_rec.latitude = GpsToDecimal(value, record.data.latitude);
      break;
    case 33:
      record.data_rec.longitude = GpsToDecimal(value, record.data.longitude);
      break;
    default:  // the GPS group's other values are not stored
      break;
  }
}

}  // namespace kv
