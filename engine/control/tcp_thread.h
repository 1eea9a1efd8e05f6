// TTcpThread: the thread that steps the control-port server every 5 ms and passes what it
// receives on: "set shutdown 1" asks the window to close (MainStav := 2), any other text goes
// into the command slot for the engine thread.
//
// Owned by the window (TForm1), which creates it after TcpCreate and, at shut-down, sets
// TcpState := 0, terminates it and waits for it before the sockets are freed.
#pragma once

#include "platform/thread.h"

namespace kv {

class TTcpThread : public TThread {
 public:
  TTcpThread() : TThread("TTcpThread") {}

 protected:
  void Execute() override;
};

}  // namespace kv
