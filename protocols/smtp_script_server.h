// A scripted SMTP peer for the client's tests: a thread that listens on a free loopback port,
// takes one connection and plays a dialogue step by step. Each step reads one line from the
// client and checks it against the line expected (an empty expectation on the first step means
// "send the greeting without reading"), then sends the step's reply as it is written (CR LF
// included; empty for data lines, which get no reply). Everything received is kept, and the
// first difference from the script is recorded and ends the dialogue. A step that expects
// "{close}" closes the connection at once, without reading.
//
// Thread rule: the test thread constructs it, calls Start, runs the client, then WaitFor
// before it reads Failures and Received.
#pragma once

#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace kv {

struct TSmtpStep {
  std::string expect;  // the client's line; "{host}" stands for the local host name
  std::string reply;   // sent after the line arrived
};

class TScriptedSmtpServer : public TThread {
 public:
  explicit TScriptedSmtpServer(std::vector<TSmtpStep> steps)
      : TThread("TScriptedSmtpServer"), steps_(std::move(steps)) {
    listener_.Bind("127.0.0.1", "0");
    listener_.Listen(1);
  }
  ~TScriptedSmtpServer() override {
    listener_.CloseSocket();
    if (Started() && !Finished()) WaitFor();
  }

  std::string Port() const { return IntToStr(listener_.GetLocalSinPort()); }
  const std::vector<std::string>& Failures() const { return failures_; }
  const std::vector<std::string>& Received() const { return received_; }

 protected:
  void Execute() override {
    if (!listener_.CanRead(10000)) {
      failures_.push_back("no connection");
      return;
    }
    TTCPBlockSocket conn;
    conn.Adopt(listener_.Accept());
    const std::string host = TBlockSocket::LocalName();
    for (size_t i = 0; i < steps_.size(); ++i) {
      const TSmtpStep& step = steps_[i];
      if (step.expect == "{close}") return;
      if (i > 0 || !step.expect.empty()) {
        std::string line = conn.RecvString(5000);
        if (conn.LastError() != 0) {
          failures_.push_back("step " + IntToStr(i) + ": no line, expected \"" + step.expect +
                              "\"");
          return;
        }
        received_.push_back(line);
        std::string want = StringReplaceAll(step.expect, "{host}", host);
        if (line != want) {
          failures_.push_back("step " + IntToStr(i) + ": got \"" + line + "\", expected \"" + want +
                              "\"");
          return;
        }
      }
      if (!step.reply.empty()) conn.SendString(step.reply);
    }
    // Nothing more may come: the client either quit or stopped at the end of the script.
    std::string extra = conn.RecvString(300);
    if (conn.LastError() == 0) failures_.push_back("unexpected line \"" + extra + "\"");
  }

 private:
  TTCPBlockSocket listener_;
  std::vector<TSmtpStep> steps_;
  std::vector<std::string> failures_;
  std::vector<std::string> received_;
};

}  // namespace kv
