#include "db/mysqlclient.h"

#include "platform/dynlib.h"

namespace kv {

TMySqlProcs MySqlProcs;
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
  MySqlLoadStatus = 0;
}

}  // namespace kv
