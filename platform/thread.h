// A thread object in the manner of the class library's TThread: subclasses put their loop in
// Execute and poll Terminated(). The thread carries a name (shown by ps, gdb and the crash
// reporter). An exception that escapes Execute is reported by the crash reporter and ends the
// thread, not the program.
//
// The thread rule, kept by every thread object of the programs: a thread object is started by
// its owner after construction (Start), and stopped and waited for by its owner before the
// members it uses go away: Terminate, wake it if it may be blocked (each class says how), then
// WaitFor. The destructor does the same as a last resort, but a subclass whose Execute uses
// its own members must stop the thread in its own destructor, before those members are
// destroyed. With FreeOnTerminate set before Start(), the thread deletes its own object when
// Execute returns; the creator must then not touch it after Start except through state it
// knows to outlive the thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace kv {

class TThread {
 public:
  explicit TThread(std::string name);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a new thread. Call once. Throws std::system_error when the system
  // cannot create the thread (the object then stays not started).
  void Start();
  // Asks the loop to end; Execute sees Terminated() true.
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // True once Execute has returned.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  bool Started() const { return started_; }
  // Blocks until Execute has returned. Not for FreeOnTerminate threads.
  void WaitFor();

  void SetFreeOnTerminate(bool v) { freeOnTerminate_ = v; }
  // The stack size of the thread, set before Start(); 0 (the default) keeps the system's.
  void SetStackSize(size_t bytes) { stackSize_ = bytes; }
  const std::string& Name() const { return name_; }

 protected:
  virtual void Execute() = 0;

 private:
  static void* Entry(void* self);
  void Run();

  std::string name_;
  pthread_t thread_{};
  bool joinable_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
  bool freeOnTerminate_ = false;
  size_t stackSize_ = 0;
};

// Names the calling thread (at most 15 characters are kept by the kernel).
void SetCurrentThreadName(const std::string& name);
// The name the calling thread was given, or "main".
std::string CurrentThreadName();

}  // namespace kv
