// A client library for the tests that offers only the fifteen functions TMyDB calls, each
// passed on to the real client library. Loading it must give binding status 2 while
// connections, statements and results keep working.
#include <cstdint>

#include "platform/dynlib.h"

namespace {

// Every exported function below fetches the real function of its own name through Real and
// forwards its arguments and result unchanged. The library is loaded on the first call and its
// handle kept in a static, so all calls reach one copy of the client library and its state.
void* Real(const char* name) {
  static kv::LibHandle lib = kv::LoadLibrary("libmariadb.so.3");
  return kv::GetProcAddress(lib, name);
}

// F has to match the real function's signature exactly, since the cast is unchecked. The lookup
// runs again on every call; only the library handle is cached.
template <class F>
F Fn(const char* name) {
  return reinterpret_cast<F>(Real(name));
}

}  // namespace

// C linkage keeps the names unmangled, so a lookup by plain string finds them; default visibility
// exports them even in a build that hides symbols.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// Handles pass through as void*, so no client header is needed.
STUB_EXPORT void* mysql_init(void* m) {
  return Fn<void* (*)(void*)>("mysql_init")(m);
}
STUB_EXPORT int mysql_options(void* m, int opt, const void* arg) {
  return Fn<int (*)(void*, int, const void*)>("mysql_options")(m, opt, arg);
}
STUB_EXPORT void* mysql_real_connect(void* m, const char* host, const char* user, const char* pass,
                                     const char* db, unsigned int port, const char* sock,
                                     unsigned long flags) {
  return Fn<void* (*)(void*, const char*, const char*, const char*, const char*, unsigned int,
                      const char*, unsigned long)>("mysql_real_connect")(m, host, user, pass, db,
                                                                         port, sock, flags);
}
STUB_EXPORT int mysql_select_db(void* m, const char* db) {
  return Fn<int (*)(void*, const char*)>("mysql_select_db")(m, db);
}
STUB_EXPORT void mysql_close(void* m) {
  Fn<void (*)(void*)>("mysql_close")(m);
}
STUB_EXPORT int mysql_query(void* m, const char* q) {
  return Fn<int (*)(void*, const char*)>("mysql_query")(m, q);
}
STUB_EXPORT void* mysql_store_result(void* m) {
  return Fn<void* (*)(void*)>("mysql_store_result")(m);
}
// Unlike mysql_store_result, this leaves rows on the server, so they must be fetched to the end
// before the next query.
STUB_EXPORT void* mysql_use_result(void* m) {
  return Fn<void* (*)(void*)>("mysql_use_result")(m);
}
STUB_EXPORT char** mysql_fetch_row(void* r) {
  return Fn<char** (*)(void*)>("mysql_fetch_row")(r);
}
STUB_EXPORT void mysql_free_result(void* r) {
  Fn<void (*)(void*)>("mysql_free_result")(r);
}
STUB_EXPORT unsigned long long mysql_insert_id(void* m) {
  return Fn<unsigned long long (*)(void*)>("mysql_insert_id")(m);
}
STUB_EXPORT unsigned int mysql_errno(void* m) {
  return Fn<unsigned int (*)(void*)>("mysql_errno")(m);
}
// The full 64-bit return type matters: the client library signals an error as all bits set, which
// a narrower type would lose.
STUB_EXPORT unsigned long long mysql_affected_rows(void* m) {
  return Fn<unsigned long long (*)(void*)>("mysql_affected_rows")(m);
}
STUB_EXPORT const char* mysql_error(void* m) {
  return Fn<const char* (*)(void*)>("mysql_error")(m);
}
STUB_EXPORT int mysql_ping(void* m) {
  return Fn<int (*)(void*)>("mysql_ping")(m);
}
