// The body of the SMTP reply fuzz target, shared by the libFuzzer program and by the corpus
// replay test. The input is everything a server says, in one piece; the client holds its
// whole conversation against it over a socketpair (greeting, EHLO or HELO, STARTTLS,
// authentication, a message to two recipients, the small commands and QUIT), so every reply
// goes through ReadReply and whatever reads its text afterwards (capabilities, SIZE, AUTH
// methods, the CRAM-MD5 challenge, enhanced codes). The last byte picks the credentials.
// Beside the sanitizers' findings: a reply code that does not match its line, a reply beyond
// its bounds, or a command line sent with a line break inside it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/smtpsend.h"
#include "tests/fuzz/fuzz_check.h"

namespace kv {

namespace fuzz_smtp {

inline void CheckReply(const TSMTPSend& smtp) {
  const int32_t code = smtp.ResultCode();
  KV_FUZZ_CHECK(code >= 0 && code <= 999, "reply code out of range");
  KV_FUZZ_CHECK(!smtp.FullResult().empty(), "a reply without lines");
  KV_FUZZ_CHECK(smtp.FullResult().size() <= kMaxReplyLines, "reply beyond its line bound");
  size_t bytes = 0;
  for (const std::string& l : smtp.FullResult()) bytes += l.size();
  KV_FUZZ_CHECK(bytes <= kMaxReplyBytes + kMaxReplyLines * 2, "reply beyond its byte bound");
  if (code != 0) {
    const std::string& first = smtp.FullResult().front();
    KV_FUZZ_CHECK(first.size() >= 3 && first[0] == '0' + code / 100 &&
                      first[1] == '0' + code / 10 % 10 && first[2] == '0' + code % 10,
                  "reply code not that of the first line");
  }
  KV_FUZZ_CHECK(smtp.EnhCode1() >= 0 && smtp.EnhCode1() <= 9, "enhanced class out of range");
  KV_FUZZ_CHECK(smtp.EnhCode2() >= 0 && smtp.EnhCode2() <= 999, "enhanced subject out of range");
  KV_FUZZ_CHECK(smtp.EnhCode3() >= 0 && smtp.EnhCode3() <= 999, "enhanced detail out of range");
  (void)smtp.EnhCodeString();
  (void)smtp.FindCap("AUTH");
}

// What the client sent, up to a STARTTLS (after it the bytes may be TLS records): every line
// ends in CR LF and holds no other CR or LF.
inline void CheckSentLines(int fd) {
  std::string sent;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    sent.append(buf, static_cast<size_t>(n));
  }
  size_t tls = sent.find("STARTTLS\r\n");
  if (tls != std::string::npos) sent.resize(tls + 10);
  // The message text between DATA and its final "." is made of lines too.
  size_t start = 0;
  while (start < sent.size()) {
    size_t end = sent.find("\r\n", start);
    KV_FUZZ_CHECK(end != std::string::npos, "a command without CR LF");
    std::string_view line(sent.data() + start, end - start);
    KV_FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos,
                  "a line break inside a command line");
    start = end + 2;
  }
}

}  // namespace fuzz_smtp

inline void FuzzSmtpReplyOne(const uint8_t* data, size_t size) {
  static const bool init = InitSockets();
  (void)init;
  // The peer takes what the client sends in its socket buffer; far more than any reply set
  // that could be a useful input is cut off rather than blocking the write.
  constexpr size_t kMaxInput = 128 * 1024;
  if (size > kMaxInput) size = kMaxInput;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  int sndbuf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(fds[1], data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  {
    using namespace fuzz_smtp;
    TSMTPSend smtp;
    smtp.Timeout = 2000;
    smtp.SetSystemName("fuzz.example");
    if (choice & 1) smtp.UserName = "alerts";
    if (choice & 2) smtp.Password = "secret";
    smtp.LoginOver(fds[0]);
    CheckReply(smtp);
    KV_FUZZ_CHECK(smtp.MaxSize() == 0 || smtp.ESMTPSize(), "a size without SIZE");
    smtp.MailFrom("alerts@example.org", 1234);
    CheckReply(smtp);
    smtp.MailTo("ops@example.org");
    CheckReply(smtp);
    smtp.MailTo("Night Shift <night@example.org>");
    CheckReply(smtp);
    smtp.MailData({"Subject: router down", "", "line one\r\n.dot line", "."});
    CheckReply(smtp);
    smtp.Etrn("example.org");
    smtp.Verify("ops");
    smtp.NoOp();
    smtp.Reset();
    CheckReply(smtp);
    CheckSentLines(fds[1]);
    smtp.Logout();
    CheckReply(smtp);
  }
  close(fds[1]);
}

}  // namespace kv
