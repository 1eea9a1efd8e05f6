#include "engine/trap_listener.h"

namespace kv {

std::array<std::unique_ptr<TSnmpThread>, kMaxTrapSlots> TrapSlots;
std::atomic<int32_t> TrapSlotCount{0};

void CreateTrapSlots() {}

void FreeTrapSlots() {}

void StartTrapListener() {}

void StopTrapListener() {}

}  // namespace kv
