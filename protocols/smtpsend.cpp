/*
 * Carries on an SMTP conversation and builds the one-call mail sender on top of it. Commands pass
 * through Command, which sends one line and lets ReadReply store the reply's text, code and
 * enhanced code; the operations then judge success by that shared code, which the next command
 * overwrites. Login and LoginOver differ in how they get a connection and meet in Converse, where
 * the greeting, EHLO, TLS and authentication follow in that order. A message then needs MailFrom,
 * MailTo and MailData in turn, as SendRawMail calls them.
 */
#include "protocols/smtpsend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "platform/text.h"
#include "protocols/digests.h"

namespace kv {

namespace {

// A CR or LF inside an argument would end the command early and make the server read the remainder
// as another command.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool Between(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// Splits one message item into lines at CR LF, lone CR and lone LF. A break at the very end
// gives an empty last line, so that the item followed by CR LF goes out unchanged.
void SplitItem(std::string_view item, std::vector<std::string>& out) {
  // "a\r\nb\r" gives "a", "b" and an empty line; an empty item gives one empty line.
  size_t start = 0;
  for (size_t i = 0; i < item.size(); ++i) {
    char c = item[i];
    if (c != '\r' && c != '\n') continue;
    out.emplace_back(item.substr(start, i - start));
    if (c == '\r' && i + 1 < item.size() && item[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.emplace_back(item.substr(start));
}

// The text before the first `sep` (all of it when there is none) and what follows it.
std::string_view CutAt(std::string_view& rest, char sep) {
  // Without a separator p is npos, so head takes the whole text and rest becomes empty, which the
  // callers then see as a missing next part.
  size_t p = rest.find(sep);
  std::string_view head = rest.substr(0, p);
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  return head;
}

// Lower-case digits, as CRAM-MD5 demands. The unsigned byte keeps the shift from giving a negative
// index: 0xA7 becomes "a7".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The key is "subject.detail" without the class, because EnhCodeString turns the class into a
// prefix of its own.
struct TEnhRow {
  const char* key;
  const char* text;
};

// Subject and detail of the enhanced status codes (RFC 1893 / RFC 3463).
constexpr std::array<TEnhRow, 49> kEnhRows{{
    {"0.0", "Other undefined Status"},
    {"1.0", "Other address status"},
    {"1.1", "Bad destination mailbox address"},
    {"1.2", "Bad destination system address"},
    {"1.3", "Bad destination mailbox address syntax"},
    {"1.4", "Destination mailbox address ambiguous"},
    {"1.5", "Destination mailbox address valid"},
    {"1.6", "Mailbox has moved"},
    {"1.7", "Bad sender's mailbox address syntax"},
    {"1.8", "Bad sender's system address"},
    {"2.0", "Other or undefined mailbox status"},
    {"2.1", "Mailbox disabled, not accepting messages"},
    {"2.2", "Mailbox full"},
    {"2.3", "Message Length exceeds administrative limit"},
    {"2.4", "Mailing list expansion problem"},
    {"3.0", "Other or undefined mail system status"},
    {"3.1", "Mail system full"},
    {"3.2", "System not accepting network messages"},
    {"3.3", "System not capable of selected features"},
    {"3.4", "Message too big for system"},
    {"3.5", "System incorrectly configured"},
    {"4.0", "Other or undefined network or routing status"},
    {"4.1", "No answer from host"},
    {"4.2", "Bad connection"},
    {"4.3", "Routing server failure"},
    {"4.4", "Unable to route"},
    {"4.5", "Network congestion"},
    {"4.6", "Routing loop detected"},
    {"4.7", "Delivery time expired"},
    {"5.0", "Other or undefined protocol status"},
    {"5.1", "Invalid command"},
    {"5.2", "Syntax error"},
    {"5.3", "Too many recipients"},
    {"5.4", "Invalid command arguments"},
    {"5.5", "Wrong protocol version"},
    {"6.0", "Other or undefined media error"},
    {"6.1", "Media not supported"},
    {"6.2", "Conversion required and prohibited"},
    {"6.3", "Conversion required but not supported"},
    {"6.4", "Conversion with loss performed"},
    {"6.5", "Conversion failed"},
    {"7.0", "Other or undefined security status"},
    {"7.1", "Delivery not authorized, message refused"},
    {"7.2", "Mailing list expansion prohibited"},
    {"7.3", "Security conversion required but not possible"},
    {"7.4", "Security features not supported"},
    {"7.5", "Cryptographic failure"},
    {"7.6", "Cryptographic algorithm not supported"},
    {"7.7", "Message integrity failure"},
}};

}  // namespace

TSMTPSend::TSMTPSend() : FSock(std::make_unique<TTCPBlockSocket>()) {
  InitSockets();
  TargetPort = "25";
  Timeout = 60000;
  FSystemName = TBlockSocket::LocalName();
}

TSMTPSend::~TSMTPSend() {
  // The body runs before FSock is destroyed, so the stop object lets go of the socket while it
  // still exists.
  if (ConnectionStop) ConnectionStop->Detach();
}

// Timeout is a plain field that can be changed between operations, so it is handed to the socket
// again before each send and reply.
void TSMTPSend::ApplyTimeout() {
  FSock->SetTimeout(Timeout);
  FSock->SetMaxLineLength(kMaxReplyBytes);
}

bool TSMTPSend::SendCommand(std::string_view line) {
  if (HasLineBreak(line)) return false;
  std::string out(line);
  out += "\r\n";
  ApplyTimeout();
  return FSock->SendString(out);
}

int32_t TSMTPSend::Command(std::string_view line) {
  if (!SendCommand(line)) {
    // Clears the code of the previous reply, so that a command that never went out cannot pass for
    // an accepted one. The reply texts keep their old content.
    FResultCode = 0;
    return 0;
  }
  return ReadReply();
}

int32_t TSMTPSend::ReadReply() {
  FFullResult.clear();
  ApplyTimeout();
  // The whole reply within Timeout, and within kMaxReplyLines and kMaxReplyBytes.
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (;;) {
    // Each line gets what is left of the time for the whole reply: with Timeout 60000 and 45000 ms
    // spent, the next line may take 15000. A negative Timeout is passed on unchanged.
    int left = Timeout;
    if (Timeout >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
      left = spent >= Timeout ? 0 : static_cast<int>(Timeout - spent);
    }
    std::string line = FSock->RecvString(left);
    // The 2 stands for the CR LF that ended the line and is not part of it.
    bytes += line.size() + 2;
    FResultString = line;
    FFullResult.push_back(line);
    // A hyphen right after the three digits announces another line: "250-SIZE" goes on, "250 OK"
    // ends the reply. An error ends it too, after whatever text was received has been stored.
    if (FSock->LastError() != 0 || line.find('-') != 3) break;
    // Tested only when another line is due, so a reply whose 1000th line is the final one still
    // passes the line bound.
    if (FFullResult.size() >= kMaxReplyLines || bytes > kMaxReplyBytes) {
      // A reply without end: it fails, and the conversation cannot go on in step with it.
      FSock->CloseSocket();
      FResultString.clear();
      // One empty line keeps front() below valid and makes the code come out as 0.
      FFullResult = {std::string()};
      break;
    }
  }
  if (FSock->LastError() == kSockLineTooLong) FSock->CloseSocket();
  // The code comes from the first line, while FResultString holds the last. Fewer than three
  // leading digits leave it at 0.
  const std::string& first = FFullResult.front();
  FResultCode = 0;
  if (first.size() >= 3 && std::isdigit(static_cast<unsigned char>(first[0])) &&
      std::isdigit(static_cast<unsigned char>(first[1])) &&
      std::isdigit(static_cast<unsigned char>(first[2])))
    FResultCode = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
  ParseEnhancedCode(first);
  return FResultCode;
}

// From "550 5.1.1 No such user" the text after the first four characters is cut into "5", "1" and
// "1". For "250 OK" the class would be "OK", which is not a single digit, so the three numbers
// stay 0. They are reset first, so a reply without an enhanced code does not show the one before
// it.
void TSMTPSend::ParseEnhancedCode(const std::string& line) {
  FEnhCode1 = FEnhCode2 = FEnhCode3 = 0;
  if (line.size() < 5) return;
  std::string_view rest = std::string_view(line).substr(4);
  std::string cls = Trim(CutAt(rest, '.'));
  if (cls.size() != 1 || cls[0] < '1' || cls[0] > '9') return;
  std::string subject = Trim(CutAt(rest, '.'));
  if (subject.empty() || subject.size() > 3) return;
  std::string detail = Trim(CutAt(rest, ' '));
  if (detail.empty() || detail.size() > 3) return;
  FEnhCode1 = cls[0] - '0';
  // What is not a number reads as 0; so does a sign, which no status code has.
  FEnhCode2 = std::max(0, StrToIntDef(subject, 0));
  FEnhCode3 = std::max(0, StrToIntDef(detail, 0));
}

// Returns the whole capability rather than the matched prefix, so that callers can read its
// parameters: "AUTH " finds "AUTH PLAIN LOGIN".
std::string TSMTPSend::FindCap(const std::string& Value) const {
  for (const std::string& cap : FESMTPcap)
    if (cap.size() >= Value.size() &&
        SameText(std::string_view(cap).substr(0, Value.size()), Value))
      return cap;
  return {};
}

void TSMTPSend::TakeCapabilities() {
  FESMTPcap.clear();
  for (size_t i = 1; i < FFullResult.size(); ++i)
    FESMTPcap.push_back(FFullResult[i].size() > 4 ? FFullResult[i].substr(4) : std::string());
  FESMTPSize = false;
  FMaxSize = 0;
  std::string size = FindCap("SIZE");
  if (!size.empty()) {
    FESMTPSize = true;
    // "SIZE 10240000" gives 10240000. A bare "SIZE", or a number that cannot be read, gives 0: the
    // extension is there but no limit is known.
    FMaxSize = size.size() > 5 ? StrToIntDef(size.substr(5), 0) : 0;
  }
}

bool TSMTPSend::Ehlo() {
  if (!Between(Command("EHLO " + FSystemName), 250, 259)) return false;
  TakeCapabilities();
  return true;
}

int TSMTPSend::TryStartTLS() {
  if (FSock->TlsActive() || FindCap("STARTTLS").empty()) return 0;
  // A refusal such as 454 returns 0 and the plain conversation goes on. With no code and a socket
  // error there is no connection left to go on with, hence -1.
  if (Command("STARTTLS") != 220) return FResultCode == 0 && FSock->LastError() != 0 ? -1 : 0;
  if (!FSock->StartTLSClient(TargetHost)) return -1;
  // What the server announced before TLS is no longer to be trusted (RFC 3207).
  FESMTPcap.clear();
  FESMTPSize = false;
  FMaxSize = 0;
  // The connection is already encrypted here, so a refused EHLO cannot fall back to the plain
  // conversation and counts as lost.
  return Ehlo() ? 1 : -1;
}

bool TSMTPSend::StartTLS() {
  return TryStartTLS() == 1;
}

bool TSMTPSend::AuthCramMd5() {
  if (Command("AUTH CRAM-MD5") != 334) return false;
  // The challenge follows "334 " in Base64. The HMAC is taken over its decoded bytes with the
  // password as key, so the password itself is not sent.
  std::string challenge = DecodeBase64(FResultString.size() > 4 ? FResultString.substr(4) : "");
  std::string digest = Hex(HmacMd5(challenge, Utf8ToAnsi(Password)));
  return Command(EncodeBase64(Utf8ToAnsi(UserName) + " " + digest)) == 235;
}

bool TSMTPSend::AuthPlain() {
  // The token is an empty authorisation identity, NUL, user, NUL, password: user "joe" with
  // password "pw" makes 7 bytes. The NULs are appended as single characters, since a "\0" literal
  // would append nothing.
  std::string token;
  token += '\0';
  token += Utf8ToAnsi(UserName);
  token += '\0';
  token += Utf8ToAnsi(Password);
  return Command("AUTH PLAIN " + EncodeBase64(token)) == 235;
}

bool TSMTPSend::AuthLogin() {
  if (Command("AUTH LOGIN") != 334) return false;
  // The password goes out only after the server has accepted the user name with a second 334.
  if (Command(EncodeBase64(Utf8ToAnsi(UserName))) != 334) return false;
  return Command(EncodeBase64(Utf8ToAnsi(Password))) == 235;
}

void TSMTPSend::NewConnection() {
  // Assumed until Converse has to fall back to HELO.
  FESMTP = true;
  FAuthDone = false;
  FESMTPcap.clear();
  FESMTPSize = false;
  FMaxSize = 0;
  // A new socket for every conversation: closing the old one would leave its TLS session and
  // any unread input behind for the next connection.
  if (ConnectionStop) ConnectionStop->Detach();
  FSock = std::make_unique<TTCPBlockSocket>();
  ApplyTimeout();
}

bool TSMTPSend::Login() {
  NewConnection();
  if (!FSock->Bind(IPInterface, "0")) return false;
  // Attached before Connect, so that a stop from another thread can also end a connect in
  // progress.
  if (ConnectionStop && !ConnectionStop->Attach(*FSock)) return false;
  if (!FSock->Connect(TargetHost, TargetPort)) return false;
  return Converse();
}

bool TSMTPSend::LoginOver(int fd) {
  NewConnection();
  // Must follow NewConnection, which would otherwise replace the socket that has just taken the
  // descriptor. TargetHost is not used to connect here, but TryStartTLS still passes it to the
  // handshake.
  FSock->Adopt(fd);
  if (ConnectionStop && !ConnectionStop->Attach(*FSock)) return false;
  return Converse();
}

bool TSMTPSend::Converse() {
  if (ReadReply() != 220) return false;
  if (!Ehlo()) {
    // A server that knows only HELO announces no capabilities, so this path returns before TLS and
    // authentication.
    FESMTP = false;
    if (!Between(Command("HELO " + FSystemName), 250, 259)) return false;
    return true;
  }
  // Opportunistic TLS: taken when offered, so that credentials never cross in the clear to a
  // server that could have protected them.
  if (TryStartTLS() < 0) return false;
  if (!UserName.empty() || !Password.empty()) {
    // The trailing blank makes FindCap match the AUTH keyword with its list; some servers write
    // "AUTH=" instead, which is tried next.
    std::string methods = UpperCase(FindCap("AUTH "));
    if (methods.empty()) methods = UpperCase(FindCap("AUTH="));
    if (!methods.empty()) {
      // CRAM-MD5 comes first because it does not reveal the password to the server. The next
      // method is tried only while none has succeeded.
      if (!FAuthDone && methods.find("CRAM-MD5") != std::string::npos) FAuthDone = AuthCramMd5();
      if (!FAuthDone && methods.find("PLAIN") != std::string::npos) FAuthDone = AuthPlain();
      if (!FAuthDone && methods.find("LOGIN") != std::string::npos) FAuthDone = AuthLogin();
    }
  }
  return true;
}

bool TSMTPSend::Logout() {
  bool ok = Command("QUIT") == 221;
  // Detached before the close, so that a stop arriving now does not act on a socket being closed.
  if (ConnectionStop) ConnectionStop->Detach();
  FSock->CloseSocket();
  return ok;
}

bool TSMTPSend::MailFrom(const std::string& Value, int32_t Size) {
  if (HasLineBreak(Value)) return false;
  std::string line = "MAIL FROM:<" + Utf8ToAnsi(Value) + ">";
  // A Size of 0 or less means unknown and leaves the parameter out.
  if (FESMTPSize && Size > 0) line += " SIZE=" + IntToStr(Size);
  return Between(Command(line), 200, 299);
}

bool TSMTPSend::MailTo(const std::string& Value) {
  if (HasLineBreak(Value)) return false;
  return Between(Command("RCPT TO:<" + Utf8ToAnsi(Value) + ">"), 200, 299);
}

std::vector<std::string> TSMTPSend::DataPieces(const std::vector<std::string>& lines) {
  constexpr size_t kPiece = 1500;
  std::vector<std::string> pieces;
  std::string pending;
  std::vector<std::string> split;
  for (const std::string& item : lines) {
    split.clear();
    // Converted before splitting, so the 1500-byte limit below counts bytes as they go on the
    // wire.
    SplitItem(ConvertCharset(item, "UTF-8", kMailCharset), split);
    for (std::string& line : split) {
      // A line holding just "." would end the message; the server removes the added dot again.
      if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
      line += "\r\n";
      // Tested before the line is added: 1400 pending bytes and a line of 100 reach 1500, so the
      // 1400 go out first, while a line of 99 still fits. With nothing pending, a line of any
      // length is taken, which keeps lines whole.
      if (!pending.empty() && pending.size() + line.size() >= kPiece) {
        pieces.push_back(std::move(pending));
        pending.clear();
      }
      pending += line;
    }
  }
  if (!pending.empty()) pieces.push_back(std::move(pending));
  return pieces;
}

// Dots doubled for transport are not counted: ".x" adds 4 bytes here, while DataPieces sends 5 for
// it. The 64-bit sum leaves it to the caller to bring large messages into MailFrom's 32-bit Size.
int64_t TSMTPSend::MessageSize(const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const std::string& item : lines)
    n += static_cast<int64_t>(ConvertCharset(item, "UTF-8", kMailCharset).size()) + 2;
  return n;
}

bool TSMTPSend::MailData(const std::vector<std::string>& Value) {
  if (Command("DATA") != 354) return false;
  ApplyTimeout();
  // Each piece ends with CR LF, so the closing "." stands on a line of its own. If a send fails,
  // ResultCode stays at the 354 of DATA, which SendRawMail relies on to recognise this case.
  for (const std::string& piece : DataPieces(Value))
    if (!FSock->SendString(piece)) return false;
  return Between(Command("."), 200, 299);
}

bool TSMTPSend::Reset() {
  return Between(Command("RSET"), 200, 299);
}

bool TSMTPSend::NoOp() {
  return Between(Command("NOOP"), 200, 299);
}

bool TSMTPSend::Etrn(const std::string& Value) {
  if (HasLineBreak(Value)) return false;
  return Between(Command("ETRN " + Utf8ToAnsi(Value)), 250, 259);
}

bool TSMTPSend::Verify(const std::string& Value) {
  if (HasLineBreak(Value)) return false;
  // The range takes in 252, by which a server accepts the address without having verified it.
  return Between(Command("VRFY " + Utf8ToAnsi(Value)), 250, 259);
}

std::string TSMTPSend::EnhCodeString() const {
  std::string out;
  switch (FEnhCode1) {
    case 2:
      out = "Success-";
      break;
    case 4:
      out = "Persistent Transient Failure-";
      break;
    case 5:
      out = "Permanent Failure-";
      break;
    default:
      out = "?\?\?-";
      break;
  }
  // 4.2.2 looks up "2.2" and gives "Persistent Transient Failure-Mailbox full". A pair missing
  // from the table returns the prefix alone.
  std::string key = IntToStr(FEnhCode2) + "." + IntToStr(FEnhCode3);
  for (const TEnhRow& row : kEnhRows)
    if (key == row.key) return out + row.text;
  return out;
}

// ---- the one-call sender

void SplitSmtpServer(const std::string& server, std::string& host, std::string& port) {
  // Without a colon the position is npos, and substr then takes the whole text as host. "mail :
  // 587 " gives "mail" and "587"; "mail:" keeps port "25".
  size_t colon = server.find(':');
  host = Trim(std::string_view(server).substr(0, colon));
  port = "25";
  if (colon != std::string::npos) {
    std::string p = Trim(std::string_view(server).substr(colon + 1));
    if (!p.empty()) port = p;
  }
}

std::string MailAddress(const std::string& text) {
  std::string_view s = text;
  size_t lt = s.find('<');
  if (lt != std::string_view::npos) s = s.substr(lt + 1);
  // Searched after the cut at "<", so a ">" in the name before it does no harm: "a> <b>" gives
  // "b".
  size_t gt = s.find('>');
  if (gt != std::string_view::npos) s = s.substr(0, gt);
  return Trim(s);
}

std::vector<std::string> SplitRecipients(const std::string& recipients) {
  std::vector<std::string> out;
  std::string_view rest = recipients;
  while (!rest.empty()) {
    // Starts afresh for each entry. From "\"A, B\" <x>,, y" the first comma is skipped as quoted,
    // the empty entry is dropped, and "x" and "y" remain.
    bool quoted = false;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (rest[i] == '"')
        quoted = !quoted;
      else if (rest[i] == ',' && !quoted)
        break;
    }
    std::string address = MailAddress(Trim(rest.substr(0, i)));
    rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
    if (!address.empty()) out.push_back(std::move(address));
  }
  return out;
}

bool SendRawMail(const std::string& MailFrom, const std::string& MailTo,
                 const std::string& SMTPHost, const std::vector<std::string>& MailData,
                 const std::string& Username, const std::string& Password, TConnectionStop* stop,
                 int32_t* replyCode) {
  TSMTPSend smtp;
  smtp.ConnectionStop = stop;
  SplitSmtpServer(SMTPHost, smtp.TargetHost, smtp.TargetPort);
  smtp.UserName = Username;
  smtp.Password = Password;
  // The code of the reply that decided, taken before QUIT replaces it. A step that failed
  // without a reply of its own (a send to a dropped connection) leaves the code of the
  // previous reply: it counts as none.
  auto decided = [&](bool ok, bool replied) {
    if (replyCode) *replyCode = replied ? smtp.ResultCode() : 0;
    return ok;
  };
  // Login can also fail after a positive code, for example when the handshake breaks down after
  // the 220 to STARTTLS. Codes below 400 are no refusal, so they are reported as 0.
  if (!smtp.Login()) return decided(false, smtp.ResultCode() >= 400);
  // Stays false when the sender is refused or the recipients text holds no address, and DATA is
  // then not sent.
  bool result = false, replied = true;
  int64_t size = TSMTPSend::MessageSize(MailData);
  // A size beyond 32 bits is passed as 0, which drops the SIZE parameter instead of announcing a
  // wrapped number.
  if (smtp.MailFrom(MailAddress(MailFrom), size > INT32_MAX ? 0 : static_cast<int32_t>(size))) {
    for (const std::string& to : SplitRecipients(MailTo)) {
      result = smtp.MailTo(to);
      if (!result) break;
    }
    if (result) {
      result = smtp.MailData(MailData);
      // 354 is the invitation to send the data, never the answer to it.
      if (!result && smtp.ResultCode() == 354) replied = false;
    }
  }
  decided(result, replied && smtp.ResultCode() != 0);
  // The outcome of QUIT does not touch result: a message accepted after the final "." stays
  // accepted even if the goodbye fails.
  smtp.Logout();
  return result;
}

}  // namespace kv
