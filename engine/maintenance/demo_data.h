// The demonstration data: when [Monitoring] WriteDemoData is set, the statements of
// demo_data.sql beside the program (one complete statement a line, in UTF-8 whatever the
// locale; other bytes read as Windows-1250) run once at the start of monitoring. The key is
// cleared once, after the file ran, when at least one line succeeded; otherwise it stays set
// and the next start tries again.
//
// Engine thread only, on the engine's connection. Returns in every case; a failed line is
// logged by the executor and the next line still runs, and so does the line after one that
// returns rows (the executor frees every result).
#pragma once

#include "engine/core/engine_db.h"

namespace kv {

void LoadDemoData(TEngineDatabase& db);

}  // namespace kv
