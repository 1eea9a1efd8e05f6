// A thread object in the manner of the class library's TThread: subclasses put their loop in
// Execute and poll Terminated(). The thread carries a name (shown by ps, gdb and the crash
// reporter). An exception that escapes Execute is reported by the crash reporter and ends the
// thread, not the program.
//
// Ownership: by default the creator owns the object and must WaitFor() it (the destructor
// terminates and waits as a last resort). With FreeOnTerminate set before Start(), the thread
// deletes its own object when Execute returns; the creator must then not touch it after Start
// except through state it knows to outlive the thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kv {

class TThread {
 public:
  explicit TThread(std::string name);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a new thread. Call once.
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
  const std::string& Name() const { return name_; }

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::string name_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
  bool freeOnTerminate_ = false;
};

// Names the calling thread (at most 15 characters are kept by the kernel).
void SetCurrentThreadName(const std::string& name);
// The name the calling thread was given, or "main".
std::string CurrentThreadName();

}  // namespace kv
