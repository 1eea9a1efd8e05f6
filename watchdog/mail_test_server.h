// A small SMTP server for the watchdog's mail tests: a thread that listens on a free loopback
// port and serves one connection after another until it is destroyed. It offers AUTH PLAIN;
// while Refuse is set it rejects the login (535) and the sender (530), otherwise it accepts
// every mail and keeps it (the DATA lines as received, dot-unstuffed, joined by CR LF). While
// Silent is set it accepts connections and never says a word.
//
// Thread rule: the test thread constructs it and reads it through the locked accessors.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace kv::watchdog {

class TTestSmtpServer : public TThread {
 public:
  TTestSmtpServer() : TThread("TTestSmtpServer") {
    listener_.Bind("127.0.0.1", "0");
    listener_.Listen(8);
    Start();
  }
  ~TTestSmtpServer() override {
    Terminate();
    WaitFor();
    listener_.CloseSocket();
  }

  std::string Port() const { return IntToStr(listener_.GetLocalSinPort()); }
  std::atomic<bool> Refuse{false};
  std::atomic<bool> Silent{false};

  int Connections() const {
    std::lock_guard<std::mutex> l(lock_);
    return connections_;
  }
  std::vector<std::string> Mails() const {
    std::lock_guard<std::mutex> l(lock_);
    return mails_;
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      if (!listener_.CanRead(20)) continue;
      int fd = listener_.Accept();
      if (fd < 0) continue;
      TTCPBlockSocket conn;
      conn.Adopt(fd);
      {
        std::lock_guard<std::mutex> l(lock_);
        ++connections_;
      }
      Serve(conn);
    }
  }

 private:
  void Serve(TTCPBlockSocket& conn) {
    if (Silent) {
      while (!Terminated()) {
        conn.RecvPacket(20);
        if (conn.LastError() != 0 && conn.LastError() != kSockTimeout) return;
      }
      return;
    }
    conn.SendString("220 test ESMTP\r\n");
    while (!Terminated()) {
      std::string line = conn.RecvString(5000);
      if (conn.LastError() != 0) return;
      std::string cmd = UpperCase(line.substr(0, 4));
      if (cmd == "EHLO") {
        conn.SendString("250-test\r\n250 AUTH PLAIN\r\n");
      } else if (cmd == "HELO") {
        conn.SendString("250 test\r\n");
      } else if (cmd == "AUTH") {
        conn.SendString(Refuse ? "535 5.7.8 Authentication failed\r\n"
                               : "235 2.7.0 Authentication successful\r\n");
      } else if (cmd == "MAIL") {
        conn.SendString(Refuse ? "530 5.7.0 Authentication required\r\n" : "250 OK\r\n");
      } else if (cmd == "RCPT") {
        conn.SendString("250 OK\r\n");
      } else if (cmd == "DATA") {
        conn.SendString("354 go ahead\r\n");
        std::string mail;
        for (;;) {
          std::string l = conn.RecvString(5000);
          if (conn.LastError() != 0) return;
          if (l == ".") break;
          if (!l.empty() && l[0] == '.') l.erase(0, 1);
          mail += l + "\r\n";
        }
        {
          std::lock_guard<std::mutex> l(lock_);
          mails_.push_back(mail);
        }
        conn.SendString("250 OK queued\r\n");
      } else if (cmd == "QUIT") {
        conn.SendString("221 bye\r\n");
        return;
      } else {
        conn.SendString("250 OK\r\n");
      }
    }
  }

  TTCPBlockSocket listener_;
  mutable std::mutex lock_;
  int connections_ = 0;
  std::vector<std::string> mails_;
};

}  // namespace kv::watchdog
