/*
 * Runs a subclass's Execute on a POSIX thread, from Start through Entry to Run, which names the
 * thread and catches what escapes. `joinable_` records that a join is still owed; WaitFor or the
 * destructor settles it once.
 */
#include "platform/thread.h"

#include <exception>
#include <system_error>

#include "platform/crash.h"

namespace kv {

namespace {
thread_local std::string t_threadName = "main";
}

void SetCurrentThreadName(const std::string& name) {
  t_threadName = name;
  // The call fails on names over 15 characters instead of cutting them; the full name stays in
  // `t_threadName`.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  return t_threadName;
}

TThread::TThread(std::string name) : name_(std::move(name)) {}

TThread::~TThread() {
  if (joinable_) {
    Terminate();
    // A thread cannot join itself, so it is detached here.
    if (pthread_equal(thread_, pthread_self()))
      pthread_detach(thread_);
    else
      pthread_join(thread_, nullptr);
    joinable_ = false;
  }
}

void TThread::Start() {
  if (started_) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize_ > 0) pthread_attr_setstacksize(&attr, stackSize_);
  if (freeOnTerminate_) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread_, &attr, &TThread::Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create " + name_);
  started_ = true;
  joinable_ = !freeOnTerminate_;
}

void* TThread::Entry(void* self) {
  static_cast<TThread*>(self)->Run();
  return nullptr;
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
  // After `delete this` no member may be touched, so such threads do not set `finished_`.
  if (freeOnTerminate_) {
    delete this;
    return;
  }
  finished_.store(true, std::memory_order_release);
}

void TThread::WaitFor() {
  if (joinable_ && !pthread_equal(thread_, pthread_self())) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
  }
}

}  // namespace kv
