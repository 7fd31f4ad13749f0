// The functions of libpq that the program and its tests call, each a
// forwarder to the library's own, which is loaded at the first call
// (platform/LazyLibrary.h): only a command given a PostgreSQL store loads it,
// and with it TLS and Kerberos. There is one line for each function in use,
// not for all that <libpq-fe.h> declares, so a use of another fails to link
// until its line is added here. The compiler checks each line against the
// header.
#include "platform/LazyLibrary.h"

#include <libpq-fe.h>

namespace {

TLazyLibrary& pqLibrary()
{
    static TLazyLibrary library("libpq.so.5", "The PostgreSQL library");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY pqLibrary

// Connections.
LUMIVAR_FORWARD(PQconnectdb, (const char* conninfo), (conninfo))
LUMIVAR_FORWARD(PQconnectdbParams,
                (const char* const* keywords, const char* const* values, int expand_dbname),
                (keywords, values, expand_dbname))
LUMIVAR_FORWARD(PQpingParams,
                (const char* const* keywords, const char* const* values, int expand_dbname),
                (keywords, values, expand_dbname))
LUMIVAR_FORWARD(PQfinish, (PGconn * conn), (conn))
LUMIVAR_FORWARD(PQstatus, (const PGconn* conn), (conn))
LUMIVAR_FORWARD(PQtransactionStatus, (const PGconn* conn), (conn))
LUMIVAR_FORWARD(PQparameterStatus, (const PGconn* conn, const char* paramName), (conn, paramName))
LUMIVAR_FORWARD(PQerrorMessage, (const PGconn* conn), (conn))
LUMIVAR_FORWARD(PQsslInUse, (PGconn * conn), (conn))
LUMIVAR_FORWARD(PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
                (conn, proc, arg))
LUMIVAR_FORWARD(PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg))
LUMIVAR_FORWARD(PQconninfoFree, (PQconninfoOption * connOptions), (connOptions))
LUMIVAR_FORWARD(PQfreemem, (void* ptr), (ptr))
LUMIVAR_FORWARD(PQgetCancel, (PGconn * conn), (conn))
LUMIVAR_FORWARD(PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize),
                (cancel, errbuf, errbufsize))
LUMIVAR_FORWARD(PQfreeCancel, (PGcancel * cancel), (cancel))

// Statements and their results.
LUMIVAR_FORWARD(PQexec, (PGconn * conn, const char* query), (conn, query))
LUMIVAR_FORWARD(PQexecParams,
                (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                 const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                 int resultFormat),
                (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                 resultFormat))
LUMIVAR_FORWARD(PQsendQueryParams,
                (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                 const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                 int resultFormat),
                (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                 resultFormat))
LUMIVAR_FORWARD(PQsetSingleRowMode, (PGconn * conn), (conn))
LUMIVAR_FORWARD(PQgetResult, (PGconn * conn), (conn))
LUMIVAR_FORWARD(PQresultStatus, (const PGresult* res), (res))
LUMIVAR_FORWARD(PQresultErrorMessage, (const PGresult* res), (res))
LUMIVAR_FORWARD(PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))
LUMIVAR_FORWARD(PQntuples, (const PGresult* res), (res))
LUMIVAR_FORWARD(PQnfields, (const PGresult* res), (res))
LUMIVAR_FORWARD(PQcmdTuples, (PGresult * res), (res))
LUMIVAR_FORWARD(PQgetvalue, (const PGresult* res, int tup_num, int field_num),
                (res, tup_num, field_num))
LUMIVAR_FORWARD(PQgetlength, (const PGresult* res, int tup_num, int field_num),
                (res, tup_num, field_num))
LUMIVAR_FORWARD(PQgetisnull, (const PGresult* res, int tup_num, int field_num),
                (res, tup_num, field_num))
LUMIVAR_FORWARD(PQclear, (PGresult * res), (res))
