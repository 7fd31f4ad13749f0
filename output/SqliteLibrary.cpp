// The functions of libsqlite3, each a forwarder to the library's own, which
// is loaded at the first call (platform/LazyLibrary.h): a command that keeps
// no store never loads it. There is one line for each function that
// <sqlite3.h> declares with a fixed list of arguments, so that code using
// any of them needs nothing here; the compiler checks each line against the
// header. Of the functions with a variable list, those that have a va_list
// twin are given below through it; the others (sqlite3_config,
// sqlite3_db_config, sqlite3_log, ...) are not, and a use of one fails to
// link until it is given here.
#include "platform/LazyLibrary.h"

#include <cstdarg>

#include <sqlite3.h>

namespace {

TLazyLibrary& sqliteLibrary()
{
    static TLazyLibrary library("libsqlite3.so.0", "The SQLite library");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY sqliteLibrary

LUMIVAR_FORWARD(sqlite3_libversion, (), ())
LUMIVAR_FORWARD(sqlite3_sourceid, (), ())
LUMIVAR_FORWARD(sqlite3_libversion_number, (), ())
LUMIVAR_FORWARD(sqlite3_compileoption_used, (const char* zOptName), (zOptName))
LUMIVAR_FORWARD(sqlite3_compileoption_get, (int N), (N))
LUMIVAR_FORWARD(sqlite3_threadsafe, (), ())
LUMIVAR_FORWARD(sqlite3_close, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_close_v2, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_exec,
                (sqlite3 * a0, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* a3, char** errmsg),
                (a0, sql, callback, a3, errmsg))
LUMIVAR_FORWARD(sqlite3_initialize, (), ())
LUMIVAR_FORWARD(sqlite3_shutdown, (), ())
LUMIVAR_FORWARD(sqlite3_os_init, (), ())
LUMIVAR_FORWARD(sqlite3_os_end, (), ())
LUMIVAR_FORWARD(sqlite3_extended_result_codes, (sqlite3 * a0, int onoff), (a0, onoff))
LUMIVAR_FORWARD(sqlite3_last_insert_rowid, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_set_last_insert_rowid, (sqlite3 * a0, sqlite3_int64 a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_changes, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_changes64, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_total_changes, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_total_changes64, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_interrupt, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_complete, (const char* sql), (sql))
LUMIVAR_FORWARD(sqlite3_complete16, (const void* sql), (sql))
LUMIVAR_FORWARD(sqlite3_busy_handler, (sqlite3 * a0, int (*a1)(void*, int), void* a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_busy_timeout, (sqlite3 * a0, int ms), (a0, ms))
LUMIVAR_FORWARD(sqlite3_get_table,
                (sqlite3 * db, const char* zSql, char*** pazResult, int* pnRow, int* pnColumn,
                 char** pzErrmsg),
                (db, zSql, pazResult, pnRow, pnColumn, pzErrmsg))
LUMIVAR_FORWARD(sqlite3_free_table, (char** result), (result))
LUMIVAR_FORWARD(sqlite3_vmprintf, (const char* a0, va_list a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_vsnprintf, (int a0, char* a1, const char* a2, va_list a3), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_malloc, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_malloc64, (sqlite3_uint64 a0), (a0))
LUMIVAR_FORWARD(sqlite3_realloc, (void* a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_realloc64, (void* a0, sqlite3_uint64 a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_free, (void* a0), (a0))
LUMIVAR_FORWARD(sqlite3_msize, (void* a0), (a0))
LUMIVAR_FORWARD(sqlite3_memory_used, (), ())
LUMIVAR_FORWARD(sqlite3_memory_highwater, (int resetFlag), (resetFlag))
LUMIVAR_FORWARD(sqlite3_randomness, (int N, void* P), (N, P))
LUMIVAR_FORWARD(sqlite3_set_authorizer,
                (sqlite3 * a0,
                 int (*xAuth)(void*, int, const char*, const char*, const char*, const char*),
                 void* pUserData),
                (a0, xAuth, pUserData))
LUMIVAR_FORWARD(sqlite3_trace, (sqlite3 * a0, void (*xTrace)(void*, const char*), void* a2),
                (a0, xTrace, a2))
LUMIVAR_FORWARD(sqlite3_profile,
                (sqlite3 * a0, void (*xProfile)(void*, const char*, sqlite3_uint64), void* a2),
                (a0, xProfile, a2))
LUMIVAR_FORWARD(sqlite3_trace_v2,
                (sqlite3 * a0, unsigned uMask, int (*xCallback)(unsigned, void*, void*, void*),
                 void* pCtx),
                (a0, uMask, xCallback, pCtx))
LUMIVAR_FORWARD(sqlite3_progress_handler, (sqlite3 * a0, int a1, int (*a2)(void*), void* a3),
                (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_open, (const char* filename, sqlite3** ppDb), (filename, ppDb))
LUMIVAR_FORWARD(sqlite3_open16, (const void* filename, sqlite3** ppDb), (filename, ppDb))
LUMIVAR_FORWARD(sqlite3_open_v2,
                (const char* filename, sqlite3** ppDb, int flags, const char* zVfs),
                (filename, ppDb, flags, zVfs))
LUMIVAR_FORWARD(sqlite3_uri_parameter, (sqlite3_filename z, const char* zParam), (z, zParam))
LUMIVAR_FORWARD(sqlite3_uri_boolean, (sqlite3_filename z, const char* zParam, int bDefault),
                (z, zParam, bDefault))
LUMIVAR_FORWARD(sqlite3_uri_int64, (sqlite3_filename a0, const char* a1, sqlite3_int64 a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_uri_key, (sqlite3_filename z, int N), (z, N))
LUMIVAR_FORWARD(sqlite3_filename_database, (sqlite3_filename a0), (a0))
LUMIVAR_FORWARD(sqlite3_filename_journal, (sqlite3_filename a0), (a0))
LUMIVAR_FORWARD(sqlite3_filename_wal, (sqlite3_filename a0), (a0))
LUMIVAR_FORWARD(sqlite3_database_file_object, (const char* a0), (a0))
LUMIVAR_FORWARD(sqlite3_create_filename,
                (const char* zDatabase, const char* zJournal, const char* zWal, int nParam,
                 const char** azParam),
                (zDatabase, zJournal, zWal, nParam, azParam))
LUMIVAR_FORWARD(sqlite3_free_filename, (sqlite3_filename a0), (a0))
LUMIVAR_FORWARD(sqlite3_errcode, (sqlite3 * db), (db))
LUMIVAR_FORWARD(sqlite3_extended_errcode, (sqlite3 * db), (db))
LUMIVAR_FORWARD(sqlite3_errmsg, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_errmsg16, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_errstr, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_error_offset, (sqlite3 * db), (db))
LUMIVAR_FORWARD(sqlite3_limit, (sqlite3 * a0, int id, int newVal), (a0, id, newVal))
LUMIVAR_FORWARD(sqlite3_prepare,
                (sqlite3 * db, const char* zSql, int nByte, sqlite3_stmt** ppStmt,
                 const char** pzTail),
                (db, zSql, nByte, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_prepare_v2,
                (sqlite3 * db, const char* zSql, int nByte, sqlite3_stmt** ppStmt,
                 const char** pzTail),
                (db, zSql, nByte, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_prepare_v3,
                (sqlite3 * db, const char* zSql, int nByte, unsigned int prepFlags,
                 sqlite3_stmt** ppStmt, const char** pzTail),
                (db, zSql, nByte, prepFlags, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_prepare16,
                (sqlite3 * db, const void* zSql, int nByte, sqlite3_stmt** ppStmt,
                 const void** pzTail),
                (db, zSql, nByte, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_prepare16_v2,
                (sqlite3 * db, const void* zSql, int nByte, sqlite3_stmt** ppStmt,
                 const void** pzTail),
                (db, zSql, nByte, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_prepare16_v3,
                (sqlite3 * db, const void* zSql, int nByte, unsigned int prepFlags,
                 sqlite3_stmt** ppStmt, const void** pzTail),
                (db, zSql, nByte, prepFlags, ppStmt, pzTail))
LUMIVAR_FORWARD(sqlite3_sql, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_expanded_sql, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_stmt_readonly, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_stmt_isexplain, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_stmt_busy, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_bind_blob,
                (sqlite3_stmt * a0, int a1, const void* a2, int n, void (*a4)(void*)),
                (a0, a1, a2, n, a4))
LUMIVAR_FORWARD(sqlite3_bind_blob64,
                (sqlite3_stmt * a0, int a1, const void* a2, sqlite3_uint64 a3, void (*a4)(void*)),
                (a0, a1, a2, a3, a4))
LUMIVAR_FORWARD(sqlite3_bind_double, (sqlite3_stmt * a0, int a1, double a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_bind_int, (sqlite3_stmt * a0, int a1, int a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_bind_int64, (sqlite3_stmt * a0, int a1, sqlite3_int64 a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_bind_null, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_bind_text,
                (sqlite3_stmt * a0, int a1, const char* a2, int a3, void (*a4)(void*)),
                (a0, a1, a2, a3, a4))
LUMIVAR_FORWARD(sqlite3_bind_text16,
                (sqlite3_stmt * a0, int a1, const void* a2, int a3, void (*a4)(void*)),
                (a0, a1, a2, a3, a4))
LUMIVAR_FORWARD(sqlite3_bind_text64,
                (sqlite3_stmt * a0, int a1, const char* a2, sqlite3_uint64 a3, void (*a4)(void*),
                 unsigned char encoding),
                (a0, a1, a2, a3, a4, encoding))
LUMIVAR_FORWARD(sqlite3_bind_value, (sqlite3_stmt * a0, int a1, const sqlite3_value* a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_bind_pointer,
                (sqlite3_stmt * a0, int a1, void* a2, const char* a3, void (*a4)(void*)),
                (a0, a1, a2, a3, a4))
LUMIVAR_FORWARD(sqlite3_bind_zeroblob, (sqlite3_stmt * a0, int a1, int n), (a0, a1, n))
LUMIVAR_FORWARD(sqlite3_bind_zeroblob64, (sqlite3_stmt * a0, int a1, sqlite3_uint64 a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_bind_parameter_count, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_bind_parameter_name, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_bind_parameter_index, (sqlite3_stmt * a0, const char* zName), (a0, zName))
LUMIVAR_FORWARD(sqlite3_clear_bindings, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_column_count, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_column_name, (sqlite3_stmt * a0, int N), (a0, N))
LUMIVAR_FORWARD(sqlite3_column_name16, (sqlite3_stmt * a0, int N), (a0, N))
LUMIVAR_FORWARD(sqlite3_column_database_name, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_database_name16, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_table_name, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_table_name16, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_origin_name, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_origin_name16, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_decltype, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_column_decltype16, (sqlite3_stmt * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_step, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_data_count, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_column_blob, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_double, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_int, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_int64, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_text, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_text16, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_value, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_bytes, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_bytes16, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_column_type, (sqlite3_stmt * a0, int iCol), (a0, iCol))
LUMIVAR_FORWARD(sqlite3_finalize, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_reset, (sqlite3_stmt * pStmt), (pStmt))
LUMIVAR_FORWARD(sqlite3_create_function,
                (sqlite3 * db, const char* zFunctionName, int nArg, int eTextRep, void* pApp,
                 void (*xFunc)(sqlite3_context*, int, sqlite3_value**),
                 void (*xStep)(sqlite3_context*, int, sqlite3_value**),
                 void (*xFinal)(sqlite3_context*)),
                (db, zFunctionName, nArg, eTextRep, pApp, xFunc, xStep, xFinal))
LUMIVAR_FORWARD(sqlite3_create_function16,
                (sqlite3 * db, const void* zFunctionName, int nArg, int eTextRep, void* pApp,
                 void (*xFunc)(sqlite3_context*, int, sqlite3_value**),
                 void (*xStep)(sqlite3_context*, int, sqlite3_value**),
                 void (*xFinal)(sqlite3_context*)),
                (db, zFunctionName, nArg, eTextRep, pApp, xFunc, xStep, xFinal))
LUMIVAR_FORWARD(sqlite3_create_function_v2,
                (sqlite3 * db, const char* zFunctionName, int nArg, int eTextRep, void* pApp,
                 void (*xFunc)(sqlite3_context*, int, sqlite3_value**),
                 void (*xStep)(sqlite3_context*, int, sqlite3_value**),
                 void (*xFinal)(sqlite3_context*), void (*xDestroy)(void*)),
                (db, zFunctionName, nArg, eTextRep, pApp, xFunc, xStep, xFinal, xDestroy))
LUMIVAR_FORWARD(sqlite3_create_window_function,
                (sqlite3 * db, const char* zFunctionName, int nArg, int eTextRep, void* pApp,
                 void (*xStep)(sqlite3_context*, int, sqlite3_value**),
                 void (*xFinal)(sqlite3_context*), void (*xValue)(sqlite3_context*),
                 void (*xInverse)(sqlite3_context*, int, sqlite3_value**), void (*xDestroy)(void*)),
                (db, zFunctionName, nArg, eTextRep, pApp, xStep, xFinal, xValue, xInverse,
                 xDestroy))
LUMIVAR_FORWARD(sqlite3_aggregate_count, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_expired, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_transfer_bindings, (sqlite3_stmt * a0, sqlite3_stmt* a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_global_recover, (), ())
LUMIVAR_FORWARD(sqlite3_thread_cleanup, (), ())
LUMIVAR_FORWARD(sqlite3_memory_alarm,
                (void (*a0)(void*, sqlite3_int64, int), void* a1, sqlite3_int64 a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_value_blob, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_double, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_int, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_int64, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_pointer, (sqlite3_value * a0, const char* a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_value_text, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_text16, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_text16le, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_text16be, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_bytes, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_bytes16, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_type, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_numeric_type, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_nochange, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_frombind, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_encoding, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_subtype, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_dup, (const sqlite3_value* a0), (a0))
LUMIVAR_FORWARD(sqlite3_value_free, (sqlite3_value * a0), (a0))
LUMIVAR_FORWARD(sqlite3_aggregate_context, (sqlite3_context * a0, int nBytes), (a0, nBytes))
LUMIVAR_FORWARD(sqlite3_user_data, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_context_db_handle, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_get_auxdata, (sqlite3_context * a0, int N), (a0, N))
LUMIVAR_FORWARD(sqlite3_set_auxdata, (sqlite3_context * a0, int N, void* a2, void (*a3)(void*)),
                (a0, N, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_blob,
                (sqlite3_context * a0, const void* a1, int a2, void (*a3)(void*)), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_blob64,
                (sqlite3_context * a0, const void* a1, sqlite3_uint64 a2, void (*a3)(void*)),
                (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_double, (sqlite3_context * a0, double a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_result_error, (sqlite3_context * a0, const char* a1, int a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_result_error16, (sqlite3_context * a0, const void* a1, int a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_result_error_toobig, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_result_error_nomem, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_result_error_code, (sqlite3_context * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_result_int, (sqlite3_context * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_result_int64, (sqlite3_context * a0, sqlite3_int64 a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_result_null, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_result_text,
                (sqlite3_context * a0, const char* a1, int a2, void (*a3)(void*)), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_text64,
                (sqlite3_context * a0, const char* a1, sqlite3_uint64 a2, void (*a3)(void*),
                 unsigned char encoding),
                (a0, a1, a2, a3, encoding))
LUMIVAR_FORWARD(sqlite3_result_text16,
                (sqlite3_context * a0, const void* a1, int a2, void (*a3)(void*)), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_text16le,
                (sqlite3_context * a0, const void* a1, int a2, void (*a3)(void*)), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_text16be,
                (sqlite3_context * a0, const void* a1, int a2, void (*a3)(void*)), (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_value, (sqlite3_context * a0, sqlite3_value* a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_result_pointer,
                (sqlite3_context * a0, void* a1, const char* a2, void (*a3)(void*)),
                (a0, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_result_zeroblob, (sqlite3_context * a0, int n), (a0, n))
LUMIVAR_FORWARD(sqlite3_result_zeroblob64, (sqlite3_context * a0, sqlite3_uint64 n), (a0, n))
LUMIVAR_FORWARD(sqlite3_result_subtype, (sqlite3_context * a0, unsigned int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_create_collation,
                (sqlite3 * a0, const char* zName, int eTextRep, void* pArg,
                 int (*xCompare)(void*, int, const void*, int, const void*)),
                (a0, zName, eTextRep, pArg, xCompare))
LUMIVAR_FORWARD(sqlite3_create_collation_v2,
                (sqlite3 * a0, const char* zName, int eTextRep, void* pArg,
                 int (*xCompare)(void*, int, const void*, int, const void*),
                 void (*xDestroy)(void*)),
                (a0, zName, eTextRep, pArg, xCompare, xDestroy))
LUMIVAR_FORWARD(sqlite3_create_collation16,
                (sqlite3 * a0, const void* zName, int eTextRep, void* pArg,
                 int (*xCompare)(void*, int, const void*, int, const void*)),
                (a0, zName, eTextRep, pArg, xCompare))
LUMIVAR_FORWARD(sqlite3_collation_needed,
                (sqlite3 * a0, void* a1, void (*a2)(void*, sqlite3*, int eTextRep, const char*)),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_collation_needed16,
                (sqlite3 * a0, void* a1, void (*a2)(void*, sqlite3*, int eTextRep, const void*)),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_sleep, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_win32_set_directory, (unsigned long type, void* zValue), (type, zValue))
LUMIVAR_FORWARD(sqlite3_win32_set_directory8, (unsigned long type, const char* zValue),
                (type, zValue))
LUMIVAR_FORWARD(sqlite3_win32_set_directory16, (unsigned long type, const void* zValue),
                (type, zValue))
LUMIVAR_FORWARD(sqlite3_get_autocommit, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_db_handle, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_db_name, (sqlite3 * db, int N), (db, N))
LUMIVAR_FORWARD(sqlite3_db_filename, (sqlite3 * db, const char* zDbName), (db, zDbName))
LUMIVAR_FORWARD(sqlite3_db_readonly, (sqlite3 * db, const char* zDbName), (db, zDbName))
LUMIVAR_FORWARD(sqlite3_txn_state, (sqlite3 * a0, const char* zSchema), (a0, zSchema))
LUMIVAR_FORWARD(sqlite3_next_stmt, (sqlite3 * pDb, sqlite3_stmt* pStmt), (pDb, pStmt))
LUMIVAR_FORWARD(sqlite3_commit_hook, (sqlite3 * a0, int (*a1)(void*), void* a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_rollback_hook, (sqlite3 * a0, void (*a1)(void*), void* a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_autovacuum_pages,
                (sqlite3 * db,
                 unsigned int (*a1)(void*, const char*, unsigned int, unsigned int, unsigned int),
                 void* a2, void (*a3)(void*)),
                (db, a1, a2, a3))
LUMIVAR_FORWARD(sqlite3_update_hook,
                (sqlite3 * a0, void (*a1)(void*, int, char const*, char const*, sqlite3_int64),
                 void* a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_enable_shared_cache, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_release_memory, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_db_release_memory, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_soft_heap_limit64, (sqlite3_int64 N), (N))
LUMIVAR_FORWARD(sqlite3_hard_heap_limit64, (sqlite3_int64 N), (N))
LUMIVAR_FORWARD(sqlite3_soft_heap_limit, (int N), (N))
LUMIVAR_FORWARD(sqlite3_table_column_metadata,
                (sqlite3 * db, const char* zDbName, const char* zTableName, const char* zColumnName,
                 char const** pzDataType, char const** pzCollSeq, int* pNotNull, int* pPrimaryKey,
                 int* pAutoinc),
                (db, zDbName, zTableName, zColumnName, pzDataType, pzCollSeq, pNotNull, pPrimaryKey,
                 pAutoinc))
LUMIVAR_FORWARD(sqlite3_load_extension,
                (sqlite3 * db, const char* zFile, const char* zProc, char** pzErrMsg),
                (db, zFile, zProc, pzErrMsg))
LUMIVAR_FORWARD(sqlite3_enable_load_extension, (sqlite3 * db, int onoff), (db, onoff))
LUMIVAR_FORWARD(sqlite3_auto_extension, (void (*xEntryPoint)(void)), (xEntryPoint))
LUMIVAR_FORWARD(sqlite3_cancel_auto_extension, (void (*xEntryPoint)(void)), (xEntryPoint))
LUMIVAR_FORWARD(sqlite3_reset_auto_extension, (), ())
LUMIVAR_FORWARD(sqlite3_create_module,
                (sqlite3 * db, const char* zName, const sqlite3_module* p, void* pClientData),
                (db, zName, p, pClientData))
LUMIVAR_FORWARD(sqlite3_create_module_v2,
                (sqlite3 * db, const char* zName, const sqlite3_module* p, void* pClientData,
                 void (*xDestroy)(void*)),
                (db, zName, p, pClientData, xDestroy))
LUMIVAR_FORWARD(sqlite3_drop_modules, (sqlite3 * db, const char** azKeep), (db, azKeep))
LUMIVAR_FORWARD(sqlite3_declare_vtab, (sqlite3 * a0, const char* zSQL), (a0, zSQL))
LUMIVAR_FORWARD(sqlite3_overload_function, (sqlite3 * a0, const char* zFuncName, int nArg),
                (a0, zFuncName, nArg))
LUMIVAR_FORWARD(sqlite3_blob_open,
                (sqlite3 * a0, const char* zDb, const char* zTable, const char* zColumn,
                 sqlite3_int64 iRow, int flags, sqlite3_blob** ppBlob),
                (a0, zDb, zTable, zColumn, iRow, flags, ppBlob))
LUMIVAR_FORWARD(sqlite3_blob_reopen, (sqlite3_blob * a0, sqlite3_int64 a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_blob_close, (sqlite3_blob * a0), (a0))
LUMIVAR_FORWARD(sqlite3_blob_bytes, (sqlite3_blob * a0), (a0))
LUMIVAR_FORWARD(sqlite3_blob_read, (sqlite3_blob * a0, void* Z, int N, int iOffset),
                (a0, Z, N, iOffset))
LUMIVAR_FORWARD(sqlite3_blob_write, (sqlite3_blob * a0, const void* z, int n, int iOffset),
                (a0, z, n, iOffset))
LUMIVAR_FORWARD(sqlite3_vfs_find, (const char* zVfsName), (zVfsName))
LUMIVAR_FORWARD(sqlite3_vfs_register, (sqlite3_vfs * a0, int makeDflt), (a0, makeDflt))
LUMIVAR_FORWARD(sqlite3_vfs_unregister, (sqlite3_vfs * a0), (a0))
LUMIVAR_FORWARD(sqlite3_mutex_alloc, (int a0), (a0))
LUMIVAR_FORWARD(sqlite3_mutex_free, (sqlite3_mutex * a0), (a0))
LUMIVAR_FORWARD(sqlite3_mutex_enter, (sqlite3_mutex * a0), (a0))
LUMIVAR_FORWARD(sqlite3_mutex_try, (sqlite3_mutex * a0), (a0))
LUMIVAR_FORWARD(sqlite3_mutex_leave, (sqlite3_mutex * a0), (a0))
LUMIVAR_FORWARD(sqlite3_db_mutex, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_file_control, (sqlite3 * a0, const char* zDbName, int op, void* a3),
                (a0, zDbName, op, a3))
LUMIVAR_FORWARD(sqlite3_keyword_count, (), ())
LUMIVAR_FORWARD(sqlite3_keyword_name, (int a0, const char** a1, int* a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_keyword_check, (const char* a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_str_new, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_str_finish, (sqlite3_str * a0), (a0))
LUMIVAR_FORWARD(sqlite3_str_vappendf, (sqlite3_str * a0, const char* zFormat, va_list a2),
                (a0, zFormat, a2))
LUMIVAR_FORWARD(sqlite3_str_append, (sqlite3_str * a0, const char* zIn, int N), (a0, zIn, N))
LUMIVAR_FORWARD(sqlite3_str_appendall, (sqlite3_str * a0, const char* zIn), (a0, zIn))
LUMIVAR_FORWARD(sqlite3_str_appendchar, (sqlite3_str * a0, int N, char C), (a0, N, C))
LUMIVAR_FORWARD(sqlite3_str_reset, (sqlite3_str * a0), (a0))
LUMIVAR_FORWARD(sqlite3_str_errcode, (sqlite3_str * a0), (a0))
LUMIVAR_FORWARD(sqlite3_str_length, (sqlite3_str * a0), (a0))
LUMIVAR_FORWARD(sqlite3_str_value, (sqlite3_str * a0), (a0))
LUMIVAR_FORWARD(sqlite3_status, (int op, int* pCurrent, int* pHighwater, int resetFlag),
                (op, pCurrent, pHighwater, resetFlag))
LUMIVAR_FORWARD(sqlite3_status64,
                (int op, sqlite3_int64* pCurrent, sqlite3_int64* pHighwater, int resetFlag),
                (op, pCurrent, pHighwater, resetFlag))
LUMIVAR_FORWARD(sqlite3_db_status, (sqlite3 * a0, int op, int* pCur, int* pHiwtr, int resetFlg),
                (a0, op, pCur, pHiwtr, resetFlg))
LUMIVAR_FORWARD(sqlite3_stmt_status, (sqlite3_stmt * a0, int op, int resetFlg), (a0, op, resetFlg))
LUMIVAR_FORWARD(sqlite3_backup_init,
                (sqlite3 * pDest, const char* zDestName, sqlite3* pSource, const char* zSourceName),
                (pDest, zDestName, pSource, zSourceName))
LUMIVAR_FORWARD(sqlite3_backup_step, (sqlite3_backup * p, int nPage), (p, nPage))
LUMIVAR_FORWARD(sqlite3_backup_finish, (sqlite3_backup * p), (p))
LUMIVAR_FORWARD(sqlite3_backup_remaining, (sqlite3_backup * p), (p))
LUMIVAR_FORWARD(sqlite3_backup_pagecount, (sqlite3_backup * p), (p))
LUMIVAR_FORWARD(sqlite3_unlock_notify,
                (sqlite3 * pBlocked, void (*xNotify)(void** apArg, int nArg), void* pNotifyArg),
                (pBlocked, xNotify, pNotifyArg))
LUMIVAR_FORWARD(sqlite3_stricmp, (const char* a0, const char* a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_strnicmp, (const char* a0, const char* a1, int a2), (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_strglob, (const char* zGlob, const char* zStr), (zGlob, zStr))
LUMIVAR_FORWARD(sqlite3_strlike, (const char* zGlob, const char* zStr, unsigned int cEsc),
                (zGlob, zStr, cEsc))
LUMIVAR_FORWARD(sqlite3_wal_hook,
                (sqlite3 * a0, int (*a1)(void*, sqlite3*, const char*, int), void* a2),
                (a0, a1, a2))
LUMIVAR_FORWARD(sqlite3_wal_autocheckpoint, (sqlite3 * db, int N), (db, N))
LUMIVAR_FORWARD(sqlite3_wal_checkpoint, (sqlite3 * db, const char* zDb), (db, zDb))
LUMIVAR_FORWARD(sqlite3_wal_checkpoint_v2,
                (sqlite3 * db, const char* zDb, int eMode, int* pnLog, int* pnCkpt),
                (db, zDb, eMode, pnLog, pnCkpt))
LUMIVAR_FORWARD(sqlite3_vtab_on_conflict, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_vtab_nochange, (sqlite3_context * a0), (a0))
LUMIVAR_FORWARD(sqlite3_vtab_collation, (sqlite3_index_info * a0, int a1), (a0, a1))
LUMIVAR_FORWARD(sqlite3_vtab_distinct, (sqlite3_index_info * a0), (a0))
LUMIVAR_FORWARD(sqlite3_vtab_in, (sqlite3_index_info * a0, int iCons, int bHandle),
                (a0, iCons, bHandle))
LUMIVAR_FORWARD(sqlite3_vtab_in_first, (sqlite3_value * pVal, sqlite3_value** ppOut), (pVal, ppOut))
LUMIVAR_FORWARD(sqlite3_vtab_in_next, (sqlite3_value * pVal, sqlite3_value** ppOut), (pVal, ppOut))
LUMIVAR_FORWARD(sqlite3_vtab_rhs_value, (sqlite3_index_info * a0, int a1, sqlite3_value** ppVal),
                (a0, a1, ppVal))
LUMIVAR_FORWARD(sqlite3_stmt_scanstatus,
                (sqlite3_stmt * pStmt, int idx, int iScanStatusOp, void* pOut),
                (pStmt, idx, iScanStatusOp, pOut))
LUMIVAR_FORWARD(sqlite3_stmt_scanstatus_reset, (sqlite3_stmt * a0), (a0))
LUMIVAR_FORWARD(sqlite3_db_cacheflush, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_system_errno, (sqlite3 * a0), (a0))
LUMIVAR_FORWARD(sqlite3_snapshot_get,
                (sqlite3 * db, const char* zSchema, sqlite3_snapshot** ppSnapshot),
                (db, zSchema, ppSnapshot))
LUMIVAR_FORWARD(sqlite3_snapshot_open,
                (sqlite3 * db, const char* zSchema, sqlite3_snapshot* pSnapshot),
                (db, zSchema, pSnapshot))
LUMIVAR_FORWARD(sqlite3_snapshot_free, (sqlite3_snapshot * a0), (a0))
LUMIVAR_FORWARD(sqlite3_snapshot_cmp, (sqlite3_snapshot * p1, sqlite3_snapshot* p2), (p1, p2))
LUMIVAR_FORWARD(sqlite3_snapshot_recover, (sqlite3 * db, const char* zDb), (db, zDb))
LUMIVAR_FORWARD(sqlite3_serialize,
                (sqlite3 * db, const char* zSchema, sqlite3_int64* piSize, unsigned int mFlags),
                (db, zSchema, piSize, mFlags))
LUMIVAR_FORWARD(sqlite3_deserialize,
                (sqlite3 * db, const char* zSchema, unsigned char* pData, sqlite3_int64 szDb,
                 sqlite3_int64 szBuf, unsigned mFlags),
                (db, zSchema, pData, szDb, szBuf, mFlags))
LUMIVAR_FORWARD(sqlite3_rtree_geometry_callback,
                (sqlite3 * db, const char* zGeom,
                 int (*xGeom)(sqlite3_rtree_geometry*, int, sqlite3_rtree_dbl*, int*),
                 void* pContext),
                (db, zGeom, xGeom, pContext))
LUMIVAR_FORWARD(sqlite3_rtree_query_callback,
                (sqlite3 * db, const char* zQueryFunc, int (*xQueryFunc)(sqlite3_rtree_query_info*),
                 void* pContext, void (*xDestructor)(void*)),
                (db, zQueryFunc, xQueryFunc, pContext, xDestructor))

char* sqlite3_mprintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* text = sqlite3_vmprintf(format, arguments);
    va_end(arguments);
    return text;
}

char* sqlite3_snprintf(int size, char* buffer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* text = sqlite3_vsnprintf(size, buffer, format, arguments);
    va_end(arguments);
    return text;
}

#undef LUMIVAR_LIBRARY
