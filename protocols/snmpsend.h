// SNMP messages and the request client.
//
// TSNMPRec is one SNMP message of version 1, 2c or 3 in decoded form: header, PDU, the
// variable bindings (TSNMPMib), the version-3 security fields and the fields of a version-1
// trap. EncodeBuf turns it into the bytes of one datagram, DecodeBuf fills it from one
// received datagram; DecodeBuf never reads outside the buffer and reports every fault of the
// datagram by its result.
//
// TSNMPSend performs one request against one agent over UDP: it owns a query record, a reply
// record and one socket. For version 3 it first learns the agent's engine ID, boots and time
// (RFC 3414 discovery), then sends the request.
//
// Thread rule: a record and a client are used by one thread at a time; nothing is shared
// between them except the process's random generator (drawn from by TSNMPRec::Clear, safe
// from any thread) and SnmpDefaultTimeout.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_client.h"
#include "protocols/oidtext.h"

namespace kv {

// Security level, authentication digest and privacy cipher of a version-3 message.
enum TV3Flags : int32_t { NoAuthNoPriv = 0, AuthNoPriv = 1, AuthPriv = 2 };
enum TV3Auth : int32_t { AuthMD5 = 0, AuthSHA1 = 1 };
enum TV3Priv : int32_t { PrivDES = 0, Priv3DES = 1, PrivAES = 2 };

// PDU tags.
constexpr int32_t kPduGetRequest = 0xA0;
constexpr int32_t kPduGetNextRequest = 0xA1;
constexpr int32_t kPduResponse = 0xA2;
constexpr int32_t kPduSetRequest = 0xA3;
constexpr int32_t kPduTrap = 0xA4;  // version-1 trap, the only PDU with its own layout
constexpr int32_t kPduGetBulkRequest = 0xA5;
constexpr int32_t kPduInformRequest = 0xA6;
constexpr int32_t kPduTrapV2 = 0xA7;
constexpr int32_t kPduReport = 0xA8;

// One variable binding: the name as dotted text, the value as text (decimal, dotted, or the
// raw bytes of an octet string) and the value's tag. The name is a TOidText, which reads like
// a std::string but keeps names of usual length without a heap block.
struct TSNMPMib {
  TOidText OID;
  std::string Value;
  int32_t ValueType = 0;
};

class TSNMPRec {
 public:
  // A record as after Clear, with ID 1, MaxSize 1472, AuthMD5, PrivDES and empty passwords.
  TSNMPRec();

  // Resets every field except ID, MaxSize, AuthMode, Password, PrivMode and PrivPassword,
  // frees the bindings and draws a new salt counter.
  void Clear();

  // The bytes of one datagram; afterwards ID is one higher. Empty (and ID unchanged) when a
  // version-3 security step cannot be done (for example a key from an empty password).
  std::string EncodeBuf();

  // Fills the record from one message (always starting with Clear). False for a buffer under
  // two bytes, a first byte that is not constructed, a buffer shorter than its outer length
  // plus two, a decoding error anywhere in the walk, and a version-3 message that fails its
  // authentication or decryption, and a binding whose constructed name or value nests
  // constructed objects more than eight deep. A constructed name or value is kept as its
  // content bytes, never decoded into further bindings. Fields and bindings decoded before a
  // failure stay.
  bool DecodeBuf(std::string_view buffer);

  // Appends a binding; duplicates are allowed.
  void MIBAdd(std::string_view mib, std::string_view value, int32_t valueType);
  // Removes the binding at the 0-based index; an index outside the list does nothing.
  void MIBDelete(int index);
  int MIBCount() const { return static_cast<int>(FSNMPMibList.size()); }
  // The binding at the 0-based index, or nullptr outside the list. Valid until the list
  // changes.
  TSNMPMib* MIBByIndex(int index);
  // The value of the first binding whose name equals `mib` byte for byte; empty when none.
  std::string MIBGet(std::string_view mib) const;
  // The bindings in message order (read only).
  const std::vector<TSNMPMib>& SNMPMibList() const { return FSNMPMibList; }

  // GetBulk reads the error fields as non-repeaters and max-repetitions.
  int32_t& NonRepeaters() { return ErrorStatus; }
  int32_t& MaxRepetitions() { return ErrorIndex; }

  // The last msgPrivacyParameters sent or received and the running salt counter; the
  // security steps own them, tests and diagnostics read them.
  const std::string& PrivSalt() const { return FPrivSalt; }
  int32_t PrivSaltCounter() const { return FPrivSaltCounter; }

  int32_t Version = 0;  // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
  int32_t PDUType = 0;
  int32_t ID = 1;  // request-id; in version 3 also msgID unless MsgID is set
  // Version 3: the msgID of a decoded message (0 before); encoded as the msgID when not 0, so
  // that an agent answers with the msgID of the request, which a manager may choose apart
  // from its request-id. Clear resets it.
  int32_t MsgID = 0;
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;
  std::string Community = "public";
  int32_t MaxSize = 1472;  // msgMaxSize
  TV3Flags Flags = NoAuthNoPriv;
  bool FlagReportable = false;
  std::string ContextEngineID;
  std::string ContextName;
  TV3Auth AuthMode = AuthMD5;
  std::string AuthEngineID;
  int32_t AuthEngineBoots = 0;
  int32_t AuthEngineTime = 0;        // as last learned
  uint32_t AuthEngineTimeStamp = 0;  // local tick (ms) when boots and time were learned; 0 = never
  std::string UserName;
  std::string Password;  // authentication password
  std::string AuthKey;   // msgAuthenticationParameters (12 bytes when authenticated)
  TV3Priv PrivMode = PrivDES;
  std::string PrivPassword;
  std::string PrivKey;            // localised privacy key of the last encryption or decryption
  std::string OldTrapEnterprise;  // version-1 trap: enterprise, dotted
  std::string OldTrapHost;        // agent-addr, dotted quad
  int32_t OldTrapGen = 0;
  int32_t OldTrapSpec = 0;
  uint32_t OldTrapTimeTicks = 0;

 private:
  // Appends the content of the SEQUENCE of bindings.
  void AppendBindings(std::string& out) const;
  // Room that the content of the SEQUENCE of bindings can take.
  size_t BindingsMaxSize() const;
  // Writes the content of the SEQUENCE of bindings at `out`, which has BindingsMaxSize()
  // bytes of room; returns the end.
  char* WriteBindings(char* out) const;
  // Appends the PDU object (request or trap layout) up to and with the header of its
  // SEQUENCE of bindings, for bindings of `bindingsSize` bytes.
  void AppendPduHead(std::string& out, size_t bindingsSize) const;
  // The same for the request layout, written at `out` (kRequestHeadMaxSize bytes of room);
  // returns the end.
  static constexpr size_t kRequestHeadMaxSize = 6 + 21 + 6;
  char* WriteRequestHead(char* out, size_t bindingsSize) const;
  // A version-3 message; empty when a security step fails.
  std::string EncodeV3(const std::string& pdu);

  // ---- Version-3 security steps (RFC 3414 user-based security, RFC 3826 AES). ----
  // Their bodies live in snmpsend_security.cpp. Each returns false when the step cannot be
  // done; EncodeBuf then produces no message and DecodeBuf refuses the message.

  // The key of `password` localised for AuthEngineID under AuthMode (16 bytes MD5, 20 SHA-1).
  bool LocalizeKey(const std::string& password, std::string& key) const;
  // `encrypted` := the OCTET STRING object that replaces the scoped PDU (AuthPriv). Sets
  // PrivKey and FPrivSalt and advances FPrivSaltCounter. `engineTime` is the engine time
  // that the message header carries (AES uses it in its IV).
  bool EncryptScopedPdu(const std::string& scopedPdu, int32_t engineTime, std::string& encrypted);
  // `plain` := the scoped PDU decrypted from the content of the received OCTET STRING, with
  // the received AuthEngineID, boots, time and salt. Sets PrivKey.
  bool DecryptScopedPdu(std::string_view ciphertext, std::string& plain);
  // `authKey` := the 12-byte authentication parameter of `message`, a whole message built
  // with twelve zero bytes as msgAuthenticationParameters (AuthNoPriv, AuthPriv).
  bool AuthenticateMessage(const std::string& message, std::string& authKey) const;
  // Verifies a received authenticated message: `datagram` as it arrived, `authKeyPos` the
  // offset of the received AuthKey in it (npos when the security parameters were not read).
  bool VerifyAuthentication(std::string_view datagram, size_t authKeyPos) const;

  std::vector<TSNMPMib> FSNMPMibList;
  std::string FPrivSalt;         // msgPrivacyParameters (8 bytes when encrypted)
  int32_t FPrivSaltCounter = 0;  // random at every Clear, +1 per encryption
};

// True when `reply`, the decoded answer to `query`, may give the values it names: a Response
// PDU and, when the query went out with authentication, one that carried it (a reply that
// decodes with authentication has been verified). A Report, or anything else a peer can send
// without the keys, gives none.
bool ReplyCarriesValues(const TSNMPRec& query, const TSNMPRec& reply);

// The result of the engine discovery.
struct TV3Sync {
  std::string EngineID;
  int32_t EngineBoots = 0;
  int32_t EngineTime = 0;
  uint32_t EngineStamp = 0;  // local tick (ms) at which boots and time were received
};

// The reply time-out (ms) that every new TSNMPSend takes. Written by the engine thread from
// the settings when it reads the devices; read by each client at construction (poll workers).
extern std::atomic<int32_t> SnmpDefaultTimeout;

class TSNMPSend : public TSocketClient {
 public:
  // TargetPort "161", Timeout = SnmpDefaultTimeout now; query and reply cleared.
  TSNMPSend();
  ~TSNMPSend() override;
  TSNMPSend(const TSNMPSend&) = delete;
  TSNMPSend& operator=(const TSNMPSend&) = delete;

  // Sends Query to TargetHost:TargetPort and waits for one reply into Reply. True when a reply
  // arrived within Timeout and DecodeBuf accepted it; a datagram that DecodeBuf refuses is
  // passed over and the wait goes on within the same Timeout. Version 3 first runs the
  // discovery (two or three exchanges in all, each waiting at most Timeout).
  bool SendRequest();
  // Sends Query once to TargetHost:TargetPort; no reply is awaited.
  bool SendTrap();
  // Binds the socket to IPInterface:TargetPort and waits at most Timeout for one message
  // into Reply.
  bool RecvTrap();
  // The same as SendRequest.
  bool DoIt() { return SendRequest(); }

  TSNMPRec& Query() { return *FQuery; }
  TSNMPRec& Reply() { return *FReply; }
  TUDPBlockSocket& Sock() { return *FSock; }
  // Sender address of the last reply, "0.0.0.0" while waiting (empty before the first).
  const std::string& HostIP() const { return FHostIP; }

  std::string Buffer;  // the last datagram sent or received

 private:
  bool SendSnmpMessage(TSNMPRec& record);
  bool ReceiveSnmpMessage(TSNMPRec& record);
  bool ReceiveSnmpMessage(TSNMPRec& record, int32_t timeoutMs);
  bool ExchangeMessages(TSNMPRec& query, TSNMPRec& reply);
  std::string DiscoverEngineId();
  TV3Sync SynchronizeEngine();

  // Declared so that the socket goes first, then Reply, then Query.
  std::unique_ptr<TSNMPRec> FQuery;
  std::unique_ptr<TSNMPRec> FReply;
  std::unique_ptr<TUDPBlockSocket> FSock;
  std::string FHostIP;
};

}  // namespace kv
