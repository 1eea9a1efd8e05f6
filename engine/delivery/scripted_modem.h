// A scripted GSM modem for the SMS sender's tests: a thread that listens on a loopback
// address and serves one connection after another, as a gateway does. It reads command lines
// (ended by CR or LF) and, after AT+CMGS, the text up to Ctrl-Z, and answers as its behaviour
// says. Every byte received is kept per connection.
//
// Processed() counts the bytes read and answered, so that a test can wait until the modem has
// answered everything the sender wrote before it lets the sender read (loopback delivers an
// answer before the modem's send returns).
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

namespace kv::testing {

enum class TModemBehaviour {
  AnswersAll,           // OK to every command, the prompt to AT+CMGS, OK to every text
  NeverAnswers,         // reads everything, answers nothing
  ClosesAfterFirstSms,  // as AnswersAll, and closes a connection after its first text
  ErrorThenOk,          // ERROR to the first text, OK to later ones
  ErrorTwice,           // ERROR to the first two texts, OK to later ones
  CmsErrorForever,      // "+CMS ERROR: 500" to every AT+CMGS, never the prompt
  ClosesAtPromptOnce,   // the first AT+CMGS gets the prompt and the connection is closed at once
  ClosesAfterTextOnce,  // the first text is taken and the connection closed before its OK
};

class TScriptedModem : public TThread {
 public:
  explicit TScriptedModem(TModemBehaviour b, const std::string& ip = "127.0.0.1")
      : TThread("TScriptedModem"), behaviour_(b), ip_(ip) {
    listener_.Bind(ip, "0");
    listener_.Listen(8);
    Start();
  }
  ~TScriptedModem() override {
    Terminate();
    WaitFor();
    listener_.CloseSocket();
  }

  const std::string& Ip() const { return ip_; }
  std::string Port() const { return IntToStr(listener_.GetLocalSinPort()); }
  uint64_t Processed() const { return processed_.load(std::memory_order_acquire); }
  // The bytes received on each connection, in the order of the connections.
  std::vector<std::string> Received() const {
    std::lock_guard<std::mutex> l(lock_);
    return received_;
  }
  // The texts the modem took without refusing them (answered OK, or taken before it closed),
  // in order: what went out to the network.
  std::vector<std::string> Delivered() const {
    std::lock_guard<std::mutex> l(lock_);
    return delivered_;
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      if (!listener_.CanRead(10)) continue;
      int fd = listener_.Accept();
      if (fd < 0) continue;
      TTCPBlockSocket conn;
      conn.Adopt(fd);
      {
        std::lock_guard<std::mutex> l(lock_);
        received_.emplace_back();
      }
      Serve(conn);
    }
  }

 private:
  void Serve(TTCPBlockSocket& conn) {
    std::string line, text;
    bool textMode = false;
    while (!Terminated()) {
      std::string data = conn.RecvPacket(10);
      if (data.empty()) {
        if (conn.LastError() == kSockTimeout) continue;
        return;
      }
      {
        std::lock_guard<std::mutex> l(lock_);
        received_.back() += data;
      }
      bool close = false;
      for (char c : data) {
        if (textMode) {
          // The LF of the AT+CMGS line's CR LF is not part of the text.
          if (text.empty() && c == '\n') continue;
          if (c != '\x1A') {
            text += c;
            continue;
          }
          textMode = false;
          ++texts_;
          bool error = (behaviour_ == TModemBehaviour::ErrorThenOk && texts_ == 1) ||
                       (behaviour_ == TModemBehaviour::ErrorTwice && texts_ <= 2);
          if (!error) {
            std::lock_guard<std::mutex> l(lock_);
            delivered_.push_back(text);
          }
          text.clear();
          if (behaviour_ == TModemBehaviour::ClosesAfterTextOnce && texts_ == 1) {
            close = true;
            break;
          }
          conn.SendString(error ? "\r\nERROR\r\n"
                                : "\r\n+CMGS: " + IntToStr(texts_) + "\r\n\r\nOK\r\n");
          if (behaviour_ == TModemBehaviour::ClosesAfterFirstSms) close = true;
          continue;
        }
        if (c != '\r' && c != '\n') {
          line += c;
          continue;
        }
        if (line.empty()) continue;
        std::string cmd = line;
        line.clear();
        if (behaviour_ == TModemBehaviour::NeverAnswers) continue;
        if (cmd.starts_with("AT+CMGS=")) {
          if (behaviour_ == TModemBehaviour::CmsErrorForever) {
            conn.SendString("\r\n+CMS ERROR: 500\r\n");
          } else if (behaviour_ == TModemBehaviour::ClosesAtPromptOnce && ++prompts_ == 1) {
            conn.SendString("\r\n> ");
            close = true;
            break;
          } else {
            conn.SendString("\r\n> ");
            textMode = true;
          }
        } else {
          conn.SendString("\r\nOK\r\n");
        }
      }
      if (close) conn.CloseSocket();
      processed_.fetch_add(data.size(), std::memory_order_acq_rel);
      if (close) return;
    }
  }

  TModemBehaviour behaviour_;
  std::string ip_;
  TTCPBlockSocket listener_;
  mutable std::mutex lock_;
  std::vector<std::string> received_;
  std::vector<std::string> delivered_;
  int texts_ = 0;
  int prompts_ = 0;
  std::atomic<uint64_t> processed_{0};
};

}  // namespace kv::testing
