// Run-time binding of the MySQL/MariaDB client library.
//
// No program links the client library when it is built. At program start the binding loads
// it by file name and looks up its 57 functions by name into the entry-point table
// `MySqlProcs`; at program end it releases it. A program without the library still runs: the
// table stays empty and every TMyDB operation gives its failure value.
//
// Thread rule: the table and `MySqlLoadStatus` are written only while the program starts,
// before any thread exists (and by tests, while no connection is in use), and only read
// afterwards; the library is released only after every thread has ended. Distinct
// connections may be used by distinct threads at once (the client library allows it).
//
// The handle types are opaque: no field of the library's structures is read or written.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct MYSQL;        // a connection of the client library
struct MYSQL_RES;    // a result set
struct MYSQL_FIELD;  // a column description
using PMYSQL = MYSQL*;
using PMYSQL_RES = MYSQL_RES*;
// A fetched row: one pointer per column to its text, a null pointer for an SQL NULL.
using PMYSQL_ROW = char**;
using PMYSQL_FIELD = MYSQL_FIELD*;
using my_ulonglong = unsigned long long;
using my_bool = char;
using MYSQL_ROW_OFFSET = void*;
using MYSQL_FIELD_OFFSET = unsigned int;

// The connect time-out option of the client interface (first value of its option list).
constexpr int MYSQL_OPT_CONNECT_TIMEOUT = 0;
// Client flag: the compressed protocol.
constexpr unsigned long CLIENT_COMPRESS = 32;
// Client flag: an UPDATE reports the rows it matched, not only those it changed.
constexpr unsigned long CLIENT_FOUND_ROWS = 2;
// The client error of a lost (or missing) connection.
constexpr int CR_SERVER_GONE_ERROR = 2006;
// The client error of a connection lost during a statement.
constexpr int CR_SERVER_LOST = 2013;
// The client error of a connection that still owes the reading of an earlier result.
constexpr int CR_COMMANDS_OUT_OF_SYNC = 2014;
// Client flag: several statements, separated by ";", in one query (one round trip).
constexpr unsigned long CLIENT_MULTI_STATEMENTS = 1UL << 16;

// The 57 functions in the order they are bound, with the published signatures of the client
// interface (enumerations are passed as int).
#define KV_MYSQL_PROCS(X)                                                                   \
  X(mysql_num_rows, my_ulonglong, (PMYSQL_RES))                                             \
  X(mysql_num_fields, unsigned int, (PMYSQL_RES))                                           \
  X(mysql_eof, my_bool, (PMYSQL_RES))                                                       \
  X(mysql_fetch_field_direct, PMYSQL_FIELD, (PMYSQL_RES, unsigned int))                     \
  X(mysql_fetch_fields, PMYSQL_FIELD, (PMYSQL_RES))                                         \
  X(mysql_row_tell, MYSQL_ROW_OFFSET, (PMYSQL_RES))                                         \
  X(mysql_field_tell, MYSQL_FIELD_OFFSET, (PMYSQL_RES))                                     \
  X(mysql_field_count, unsigned int, (PMYSQL))                                              \
  X(mysql_affected_rows, my_ulonglong, (PMYSQL))                                            \
  X(mysql_insert_id, my_ulonglong, (PMYSQL))                                                \
  X(mysql_errno, unsigned int, (PMYSQL))                                                    \
  X(mysql_error, const char*, (PMYSQL))                                                     \
  X(mysql_info, const char*, (PMYSQL))                                                      \
  X(mysql_thread_id, unsigned long, (PMYSQL))                                               \
  X(mysql_character_set_name, const char*, (PMYSQL))                                        \
  X(mysql_init, PMYSQL, (PMYSQL))                                                           \
  X(mysql_connect, PMYSQL, (PMYSQL, const char*, const char*, const char*))                 \
  X(mysql_change_user, my_bool, (PMYSQL, const char*, const char*, const char*))            \
  X(mysql_real_connect, PMYSQL,                                                             \
    (PMYSQL, const char*, const char*, const char*, const char*, unsigned int, const char*, \
     unsigned long))                                                                        \
  X(mysql_close, void, (PMYSQL))                                                            \
  X(mysql_select_db, int, (PMYSQL, const char*))                                            \
  X(mysql_query, int, (PMYSQL, const char*))                                                \
  X(mysql_send_query, int, (PMYSQL, const char*, unsigned long))                            \
  X(mysql_read_query_result, my_bool, (PMYSQL))                                             \
  X(mysql_real_query, int, (PMYSQL, const char*, unsigned long))                            \
  X(mysql_create_db, int, (PMYSQL, const char*))                                            \
  X(mysql_drop_db, int, (PMYSQL, const char*))                                              \
  X(mysql_shutdown, int, (PMYSQL, int))                                                     \
  X(mysql_dump_debug_info, int, (PMYSQL))                                                   \
  X(mysql_refresh, int, (PMYSQL, unsigned int))                                             \
  X(mysql_kill, int, (PMYSQL, unsigned long))                                               \
  X(mysql_ping, int, (PMYSQL))                                                              \
  X(mysql_stat, const char*, (PMYSQL))                                                      \
  X(mysql_get_server_info, const char*, (PMYSQL))                                           \
  X(mysql_get_client_info, const char*, ())                                                 \
  X(mysql_get_host_info, const char*, (PMYSQL))                                             \
  X(mysql_get_proto_info, unsigned int, (PMYSQL))                                           \
  X(mysql_list_dbs, PMYSQL_RES, (PMYSQL, const char*))                                      \
  X(mysql_list_tables, PMYSQL_RES, (PMYSQL, const char*))                                   \
  X(mysql_list_fields, PMYSQL_RES, (PMYSQL, const char*, const char*))                      \
  X(mysql_list_processes, PMYSQL_RES, (PMYSQL))                                             \
  X(mysql_store_result, PMYSQL_RES, (PMYSQL))                                               \
  X(mysql_use_result, PMYSQL_RES, (PMYSQL))                                                 \
  X(mysql_options, int, (PMYSQL, int, const void*))                                         \
  X(mysql_free_result, void, (PMYSQL_RES))                                                  \
  X(mysql_data_seek, void, (PMYSQL_RES, my_ulonglong))                                      \
  X(mysql_row_seek, MYSQL_ROW_OFFSET, (PMYSQL_RES, MYSQL_ROW_OFFSET))                       \
  X(mysql_field_seek, MYSQL_FIELD_OFFSET, (PMYSQL_RES, MYSQL_FIELD_OFFSET))                 \
  X(mysql_fetch_row, PMYSQL_ROW, (PMYSQL_RES))                                              \
  X(mysql_fetch_lengths, unsigned long*, (PMYSQL_RES))                                      \
  X(mysql_fetch_field, PMYSQL_FIELD, (PMYSQL_RES))                                          \
  X(mysql_escape_string, unsigned long, (char*, const char*, unsigned long))                \
  X(mysql_real_escape_string, unsigned long, (PMYSQL, char*, const char*, unsigned long))   \
  X(mysql_debug, void, (const char*))                                                       \
  X(mysql_odbc_escape_string, char*,                                                        \
    (PMYSQL, char*, unsigned long, const char*, unsigned long, void*,                       \
     char* (*)(void*, char*, unsigned long*)))                                              \
  X(myodbc_remove_escape, void, (PMYSQL, char*))                                            \
  X(mysql_thread_safe, unsigned int, ())

// The entry-point table: one slot per name, absent (nullptr) when not found.
struct TMySqlProcs {
#define KV_MYSQL_SLOT(name, ret, args) ret(*name) args = nullptr;
  KV_MYSQL_PROCS(KV_MYSQL_SLOT)
#undef KV_MYSQL_SLOT
};

constexpr int kMySqlProcCount = 57;

extern TMySqlProcs MySqlProcs;

// The functions beyond the table that a connection sending several statements in one query
// needs (its results are read one after the other). Bound with the table, but a library
// without them still gets status 3: only the batches of the database writer use them, and
// a missing one makes its batch fail like a lost connection.
struct TMySqlBatchProcs {
  int (*mysql_next_result)(PMYSQL) = nullptr;
  my_bool (*mysql_more_results)(PMYSQL) = nullptr;
  int (*mysql_get_socket)(PMYSQL) = nullptr;
};
extern TMySqlBatchProcs MySqlBatchProcs;

// 0 nothing loaded; 1 loading the library failed; 2 loaded, at least one name not found;
// 3 loaded and every name found.
extern uint8_t MySqlLoadStatus;

// The names of the table in binding order.
const char* const* MySqlProcNames();

// Releases a loaded library first, then loads `libraryName` and binds all 57 slots. An empty
// name loads the platform's client library: libmariadb.so.3, else libmysqlclient.so.21, else
// libmysqlclient.so, the first that loads. Returns the final MySqlLoadStatus.
uint8_t LoadMySqlLibrary(const std::string& libraryName);

// Looks `name` up in the loaded library; the slot gets its address or nullptr. A name that is
// not found sets MySqlLoadStatus to 2.
void* LookupMySqlProc(const char* name);
template <class F>
void LoadMySqlProc(F& slot, const char* name) {
  slot = reinterpret_cast<F>(LookupMySqlProc(name));
}

// Releases the library if one is loaded, clears the handle and the table, status 0.
void FreeMySqlLibrary();

// For the programs' main: loads the default client library before anything else of the
// program runs and releases it when the program ends (after all threads have been stopped).
class TMySqlLibraryScope {
 public:
  TMySqlLibraryScope() { LoadMySqlLibrary(""); }
  ~TMySqlLibraryScope() { FreeMySqlLibrary(); }
  TMySqlLibraryScope(const TMySqlLibraryScope&) = delete;
  TMySqlLibraryScope& operator=(const TMySqlLibraryScope&) = delete;
};

}  // namespace kv
