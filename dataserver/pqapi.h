/*
 * pqapi.h - the libpq functions the host calls, loaded when it first meets
 * a PostgreSQL server rather than when a program starts: libpq brings the
 * TLS, Kerberos and LDAP libraries with it, and loading and relocating them
 * cost a command several times what the rest of its start does (about 5 ms
 * of CPU per process against 1.5 ms), whether or not it ever talks to a
 * server.
 *
 * Code that holds a PGconn or PGresult calls pq().PQxxx(...); pqLoad comes
 * first on every path that makes one (pgserver.cpp's parse does it).
 */
#ifndef SUBHOST_PQAPI_H
#define SUBHOST_PQAPI_H

#include <libpq-fe.h>

#include <string>

namespace dataserver::pg {

#define QEL_LIBPQ_FUNCTIONS(X)                                                                                   \
    X(PQclear) X(PQconnectdbParams) X(PQconninfoFree) X(PQconninfoParse) X(PQconsumeInput) X(PQdescribePrepared) \
    X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQexecPrepared) X(PQfinish) X(PQfname) X(PQfreemem)           \
    X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQisBusy) X(PQnfields) X(PQntuples)             \
    X(PQprepare) X(PQputCopyData) X(PQputCopyEnd) X(PQresultErrorMessage) X(PQresultStatus) X(PQsendDescribePrepared) \
    X(PQsendPrepare) X(PQsendQuery) X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsocket) X(PQstatus)

/* Pipeline mode (libpq 14 and later): null with an older libpq, which then
 * sends one command per round trip. */
#define QEL_LIBPQ_OPTIONAL(X) X(PQenterPipelineMode) X(PQexitPipelineMode) X(PQpipelineSync)

struct PqApi {
#define QEL_LIBPQ_MEMBER(f) decltype(&::f) f;
    QEL_LIBPQ_FUNCTIONS(QEL_LIBPQ_MEMBER)
    QEL_LIBPQ_OPTIONAL(QEL_LIBPQ_MEMBER)
#undef QEL_LIBPQ_MEMBER
};

/* Loads libpq once; false with the reason when it or one of its functions
 * cannot be had (every later call gives the same answer). */
bool pqLoad(std::string *why);

/* The functions; only after pqLoad succeeded. */
const PqApi &pq();

} // namespace dataserver::pg

#endif
