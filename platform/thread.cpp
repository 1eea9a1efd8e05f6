#include "platform/thread.h"

#include <pthread.h>

#include <exception>

#include "platform/crash.h"

namespace kv {

namespace {
thread_local std::string t_threadName = "main";
}

void SetCurrentThreadName(const std::string& name) {
  t_threadName = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() { return t_threadName; }

TThread::TThread(std::string name) : name_(std::move(name)) {}

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TThread::Start() {
  if (started_) return;
  started_ = true;
  if (freeOnTerminate_) {
    std::thread([this] { Run(); }).detach();
  } else {
    thread_ = std::thread([this] { Run(); });
  }
}

void TThread::Run() {
  SetCurrentThreadName(name_);
  try {
    Execute();
  } catch (const std::exception& e) {
    ReportException(name_ + ".Execute", e.what());
  } catch (...) {
    ReportException(name_ + ".Execute", "unknown exception");
  }
  if (freeOnTerminate_) {
    delete this;
    return;
  }
  finished_.store(true, std::memory_order_release);
}

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace kv
