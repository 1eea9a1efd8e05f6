#include "engine/core/engine_tables.h"

namespace kv {

// The spare record is made as the trap records are: a plain record with Trap set.
TEngineTables::TEngineTables() {
  SpareSnmpThread.Trap = true;
}

// The pool (the member declared after the tables) goes first: its workers are stopped and
// waited for before anything else of the engine is freed.
TEngineTables::~TEngineTables() = default;

int32_t TEngineTables::AddHist(THist h) {
  int32_t index = static_cast<int32_t>(Hist.size());
  HistIndexById.emplace(h.id, index);
  Hist.push_back(std::move(h));
  return index;
}

void TEngineTables::ClearHist() {
  Hist.clear();
  HistIndexById.clear();
}

int32_t TEngineTables::HistIndexOf(uint32_t id) const {
  auto it = HistIndexById.find(id);
  return it == HistIndexById.end() ? -1 : it->second;
}

}  // namespace kv
