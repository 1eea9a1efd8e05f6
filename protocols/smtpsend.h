// SMTP client (RFC 5321 with the ESMTP extensions SIZE, AUTH, STARTTLS and enhanced status
// codes) and the one-call sender through which the engine and the watchdog mail their alerts.
//
// TSMTPSend holds one conversation over a TTCPBlockSocket: Login (greeting, EHLO or HELO,
// STARTTLS when the server offers it, authentication when credentials are set), MailFrom,
// MailTo for each recipient, MailData, Logout. Every operation reports failure by its result;
// nothing raises and nothing is logged here. No step waits longer than Timeout: the connect,
// each send, the TLS handshake and each reply as a whole; a reply is also bounded in lines
// and bytes, so that a server that never ends one costs neither time nor memory. TLS is
// opportunistic: a server that announces STARTTLS gets it, one that does not gets the plain
// conversation, and a certificate that cannot be verified does not stop delivery.
//
// Texts are UTF-8 inside the program. Command arguments (addresses, credentials) go out in
// the ANSI code page; the message itself goes out in ISO-8859-2 (kMailCharset), the charset
// that every mail header of the system names. A command line that would hold a CR or LF is
// never sent: the operation returns false.
//
// Thread rule: a TSMTPSend is created, used and freed on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection_stop.h"
#include "platform/socket.h"
#include "platform/socket_client.h"

namespace kv {

// The charset in which message lines are put on the wire.
inline constexpr const char* kMailCharset = "ISO-8859-2";

// The bounds of one reply: its lines, and its bytes (a single line included). A reply that
// goes beyond either fails (ResultCode 0) and closes the connection.
inline constexpr size_t kMaxReplyLines = 1000;
inline constexpr size_t kMaxReplyBytes = 65536;

class TSMTPSend : public TSocketClient {
 public:
  // Port "25", time-out 60000 ms, SystemName the local host name; creates the socket.
  TSMTPSend();
  ~TSMTPSend() override;
  TSMTPSend(const TSMTPSend&) = delete;
  TSMTPSend& operator=(const TSMTPSend&) = delete;

  // Reads one reply (all its continuation lines) into FullResult, ResultString, ResultCode
  // and the enhanced code; returns ResultCode (0 when no line arrived within Timeout). The
  // whole reply must come within Timeout and within kMaxReplyLines and kMaxReplyBytes;
  // beyond a bound it fails with ResultCode 0 and the connection is closed.
  int32_t ReadReply();

  // Opens the conversation: connect, greeting 220, EHLO (or HELO when EHLO is refused),
  // STARTTLS and a second EHLO when announced, authentication when UserName or Password is
  // set, SIZE. True once EHLO or HELO was accepted; a failed authentication does not change
  // that (AuthDone tells). False when the server cannot be reached, greets with another code,
  // refuses both EHLO and HELO, or the TLS upgrade it accepted fails.
  bool Login();
  // Login's conversation (from the greeting on) over a connection made elsewhere: the object
  // takes over the connected descriptor `fd` (closing it with the socket) and attaches it to
  // ConnectionStop as Login does. For a connection handed over by another part of the program,
  // and for tests that talk through a socketpair.
  bool LoginOver(int fd);
  // "QUIT"; the socket is closed whatever the reply. True on 221.
  bool Logout();
  // "MAIL FROM:<Value>", with " SIZE=Size" when the server announced SIZE and Size > 0.
  bool MailFrom(const std::string& Value, int32_t Size);
  // "RCPT TO:<Value>". True on 2xx.
  bool MailTo(const std::string& Value);
  // "DATA", the lines (items may hold line breaks; dot lines are doubled), then ".".
  // True on 354 to DATA and 2xx at the end.
  bool MailData(const std::vector<std::string>& Value);
  bool Reset();                           // "RSET", 2xx
  bool NoOp();                            // "NOOP", 2xx
  bool Etrn(const std::string& Value);    // "ETRN Value", 250 to 259
  bool Verify(const std::string& Value);  // "VRFY Value", 250 to 259
  // Sends "STARTTLS" when announced and not yet in TLS; on 220 upgrades the connection and
  // sends EHLO again, refreshing ESMTPcap, ESMTPSize and MaxSize. True when the conversation
  // now runs over TLS.
  bool StartTLS();
  // The first capability that begins with Value (without regard to case), or empty.
  std::string FindCap(const std::string& Value) const;
  // A text for the enhanced status code of the last reply, e.g. "Permanent Failure-Bad
  // destination mailbox address" for 5.1.1.
  std::string EnhCodeString() const;

  // The connection; Login replaces it with a new socket, so do not keep the reference across it.
  TTCPBlockSocket& Sock() { return *FSock; }
  int32_t ResultCode() const { return FResultCode; }
  const std::string& ResultString() const { return FResultString; }
  const std::vector<std::string>& FullResult() const { return FFullResult; }
  const std::vector<std::string>& ESMTPcap() const { return FESMTPcap; }
  bool ESMTP() const { return FESMTP; }
  bool AuthDone() const { return FAuthDone; }
  bool ESMTPSize() const { return FESMTPSize; }
  int32_t MaxSize() const { return FMaxSize; }
  int32_t EnhCode1() const { return FEnhCode1; }
  int32_t EnhCode2() const { return FEnhCode2; }
  int32_t EnhCode3() const { return FEnhCode3; }
  const std::string& SystemName() const { return FSystemName; }
  void SetSystemName(const std::string& v) { FSystemName = v; }

  // When set, every connection Login opens is attached to it before it connects (and
  // detached before it is closed), so that another thread can end the conversation at once;
  // once it is stopped, Login fails without connecting.
  TConnectionStop* ConnectionStop = nullptr;

  // The message cut into the pieces MailData sends before the final ".": lines split at
  // CR LF, lone CR and lone LF, converted to kMailCharset, a leading "." doubled, each line
  // followed by CR LF, whole lines gathered into pieces of under 1500 bytes (a longer line is
  // a piece of its own).
  static std::vector<std::string> DataPieces(const std::vector<std::string>& lines);
  // The number of bytes of the message as it is announced with SIZE: every item in
  // kMailCharset followed by CR LF.
  static int64_t MessageSize(const std::vector<std::string>& lines);

 private:
  // Hands Timeout and the reply bound to the socket (connect, sends, TLS handshake, lines).
  void ApplyTimeout();
  // Sends one command line followed by CR LF; false without sending when it holds CR or LF.
  bool SendCommand(std::string_view line);
  // Sends a command and reads its reply; 0 when the command was not sent.
  int32_t Command(std::string_view line);
  void ParseEnhancedCode(const std::string& line);
  // EHLO; on acceptance ESMTPcap, ESMTPSize and MaxSize are taken from its reply.
  bool Ehlo();
  void TakeCapabilities();
  bool AuthCramMd5();
  bool AuthPlain();
  bool AuthLogin();
  // The STARTTLS exchange: 1 upgraded, 0 refused by the server (the plain conversation goes
  // on), -1 the connection is lost (handshake or EHLO after it failed).
  int TryStartTLS();
  // Forgets the last conversation (capabilities, authentication) and puts a new socket in place.
  void NewConnection();
  // Login after the connect: greeting, EHLO or HELO, STARTTLS, authentication.
  bool Converse();

  std::unique_ptr<TTCPBlockSocket> FSock;
  int32_t FResultCode = 0;
  std::string FResultString;
  std::vector<std::string> FFullResult;
  std::vector<std::string> FESMTPcap;
  bool FESMTP = true;
  bool FAuthDone = false;
  bool FESMTPSize = false;
  int32_t FMaxSize = 0;
  int32_t FEnhCode1 = 0;
  int32_t FEnhCode2 = 0;
  int32_t FEnhCode3 = 0;
  std::string FSystemName;
};

// The server text of SendRawMail split into host and port: the host is the text before the
// first ":" (all of it without one), trimmed; the port is the trimmed text after it, or "25"
// when there is no ":" or nothing after it.
void SplitSmtpServer(const std::string& server, std::string& host, std::string& port);
// The address of "Name <addr>" or of a bare "addr": the text after the first "<" (all of it
// without one), cut before the next ">", trimmed.
std::string MailAddress(const std::string& text);
// The addresses of a comma-separated recipients text, in order; commas inside double quotes
// do not separate; empty addresses are left out.
std::vector<std::string> SplitRecipients(const std::string& recipients);

// Sends one message in one conversation: sender address, recipients separated by commas,
// server "host" or "host:port", the message lines (header lines, an empty line, the body),
// user name and password (empty: no authentication). True only when the server accepted the
// message. The first refused recipient ends the conversation without DATA. With `stop`, the
// conversation can be ended from another thread (TSMTPSend::ConnectionStop). With
// `replyCode`, it gets the code of the server's last reply, 0 when none came (the server
// could not be reached, or the connection was dropped or stopped before its reply), so that
// the caller can tell a temporary refusal (4xx, none) from a permanent one (5xx).
bool SendRawMail(const std::string& MailFrom, const std::string& MailTo,
                 const std::string& SMTPHost, const std::vector<std::string>& MailData,
                 const std::string& Username, const std::string& Password,
                 TConnectionStop* stop = nullptr, int32_t* replyCode = nullptr);

}  // namespace kv
