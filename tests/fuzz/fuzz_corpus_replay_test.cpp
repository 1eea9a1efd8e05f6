// Replays the committed corpora of the fuzz targets through the targets' bodies, in every
// build (the sanitizer build of CI turns any out-of-bounds read into a failure; a broken
// expectation of a target aborts the test program).
#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/command_fuzz.h"
#include "tests/fuzz/corpus_files.h"
#include "tests/fuzz/csv_import_fuzz.h"
#include "tests/fuzz/ini_reader_fuzz.h"
#include "tests/fuzz/smtp_reply_fuzz.h"
#include "tests/fuzz/trap_record_fuzz.h"

namespace kv {
namespace {

void Replay(const std::string& folder, void (*target)(const uint8_t*, size_t)) {
  auto files = CorpusFiles(folder);
  ASSERT_GE(files.size(), 5u) << "corpus missing in " << folder;
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    target(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

TEST(FuzzCorpus, SmtpReplies) {
  Replay(KV_FUZZ_CORPORA "/smtp_corpus", FuzzSmtpReplyOne);
}
TEST(FuzzCorpus, IniFiles) {
  Replay(KV_FUZZ_CORPORA "/ini_corpus", FuzzIniReaderOne);
}
TEST(FuzzCorpus, ControlPortCommands) {
  Replay(KV_FUZZ_CORPORA "/command_corpus", FuzzCommandOne);
}
TEST(FuzzCorpus, TrapDatagrams) {
  Replay(KV_FUZZ_CORPORA "/trap_corpus", FuzzTrapRecordOne);
}
TEST(FuzzCorpus, CsvImportFiles) {
  Replay(KV_FUZZ_CORPORA "/csv_corpus", FuzzCsvImportOne);
}

}  // namespace
}  // namespace kv
