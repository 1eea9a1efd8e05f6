#include "db/mysqlclient.h"

#include <type_traits>

#include "platform/dynlib.h"

namespace kv {

TMySqlProcs MySqlProcs;
TMySqlBatchProcs MySqlBatchProcs;
uint8_t MySqlLoadStatus = 0;

namespace {

LibHandle g_library = nullptr;

// Where the Windows programs load "libmysql.dll", these are tried in turn.
constexpr const char* kDefaultLibraries[] = {"libmariadb.so.3", "libmysqlclient.so.21",
                                             "libmysqlclient.so"};

#define KV_MYSQL_NAME(name, ret, args) #name,
constexpr const char* kNames[] = {KV_MYSQL_PROCS(KV_MYSQL_NAME)};
#undef KV_MYSQL_NAME
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kMySqlProcCount);

}  // namespace

const char* const* MySqlProcNames() {
  return kNames;
}

void* LookupMySqlProc(const char* name) {
  void* p = GetProcAddress(g_library, name);
  if (p == nullptr) MySqlLoadStatus = 2;
  return p;
}

uint8_t LoadMySqlLibrary(const std::string& libraryName) {
  FreeMySqlLibrary();
  if (libraryName.empty()) {
    for (const char* name : kDefaultLibraries) {
      g_library = LoadLibrary(name);
      if (g_library != nullptr) break;
    }
  } else {
    g_library = LoadLibrary(libraryName);
  }
  if (g_library == nullptr) {
    MySqlLoadStatus = 1;
    return MySqlLoadStatus;
  }
  MySqlLoadStatus = 3;
#define KV_MYSQL_BIND(name, ret, args) LoadMySqlProc(MySqlProcs.name, #name);
  KV_MYSQL_PROCS(KV_MYSQL_BIND)
#undef KV_MYSQL_BIND
  // Looked up directly: their absence does not change the status of the table.
  auto extra = [](auto& slot, const char* name) {
    slot =
        reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(g_library, name));
  };
  extra(MySqlBatchProcs.mysql_next_result, "mysql_next_result");
  extra(MySqlBatchProcs.mysql_more_results, "mysql_more_results");
  extra(MySqlBatchProcs.mysql_get_socket, "mysql_get_socket");
  return MySqlLoadStatus;
}

void FreeMySqlLibrary() {
  if (g_library != nullptr) {
    // Let the client library release what it set up for itself (its one-time initialisation
    // allocates); once unloaded, nobody could free it any more.
    using EndFn = void (*)();
    if (void* end = GetProcAddress(g_library, "mysql_server_end")) reinterpret_cast<EndFn>(end)();
    FreeLibrary(g_library);
  }
  g_library = nullptr;
  MySqlProcs = TMySqlProcs{};
  MySqlBatchProcs = TMySqlBatchProcs{};
  MySqlLoadStatus = 0;
}

}  // namespace kv
