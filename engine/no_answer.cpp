/*
 * Both functions return at once, leaving the caller's statements and state records as they were.
 */
#include "engine/no_answer.h"

#include "engine/main_thread.h"

namespace kv {

void ProcessNoAnswer(TMainThread&, TSnmpThread&, uint16_t, uint16_t, uint16_t, TDateTime,
                     TNoAnswerStatements&) {}

void SaveTimeoutSql(TMainThread&, int32_t) {}

}  // namespace kv
