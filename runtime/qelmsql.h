/*
 * qelmsql.h - the SQL request layer.
 *
 * One caller-owned SqlRequest carries one statement through create (qelsqlp),
 * open and describe (qelsqli), fetch (qelsqlf), close (qelsqlc) and drop
 * (qelsqld).  Create drops what it made itself when it fails; after any later
 * failure the caller still drops.  Every call through a handle reference makes
 * the version check and takes status 2 on a mismatch.
 *
 * Calling order:
 *   req.sql = text; rc = qelsqlp(&req); if (rc) { report; done }
 *   if (qelsqli(&req) == 0) { while (qelsqlf(&req) == 0) read row; qelsqlc(&req); }
 *   qelsqld(&req);
 */
#ifndef QELMSQL_H
#define QELMSQL_H

#include "hxsql.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

struct SqlRequest {
    char        eye[8];          /* "QELSQLAP" */
    int32_t     state;           /* 1 once create has succeeded */
    int32_t     openFlag;        /* 1 while the request is open */
    HxRef       path;
    const char *dataServer;      /* "VX/DS:{SERVER=SRVR01}" for the hub callers; not read here */
    HxRef       plan;
    HxRef       req;
    HxRef       cursor;
    int32_t     cursorCount;
    const char *sql;
    HxRef      *cursorList;
    HxSqlda    *input;
    HxSqlda    *output;
};

int qelsqlp(SqlRequest *r);
int qelsqli(SqlRequest *r);
int qelsqlf(SqlRequest *r);
int qelsqlc(SqlRequest *r);
int qelsqld(SqlRequest *r);
int qelsqlo(SqlRequest *r);

/* Columns described by the open request. */
inline int sqlColumns(const SqlRequest *r)
{
    return r->output ? r->output->count : 0;
}

/* Copies column `i` of the fetched row into a character field: the length the
 * SQLDA gives, cut to the field, the rest of the field blank.  A column beyond
 * the described count leaves the field blank. */
template <size_t N> void sqlCol(const SqlRequest *r, int i, char (&field)[N])
{
    size_t n = 0;
    const HxSqlda *d = r->output;
    if (d && i >= 0 && i < d->count && d->var[i].data && d->var[i].len > 0) {
        n = static_cast<size_t>(d->var[i].len);
        if (n > N) n = N;
        std::memcpy(field, d->var[i].data, n);
    }
    std::memset(field + n, ' ', N - n);
}

/* One character column (CONVTYPE, APPCOTMA, ...). */
inline void sqlCol(const SqlRequest *r, int i, char &field)
{
    char f[1];
    sqlCol(r, i, f);
    field = f[0];
}

/* Copies a 32-bit integer column (machine byte order); 0 when it is missing. */
inline void sqlCol(const SqlRequest *r, int i, int32_t &field)
{
    field = 0;
    const HxSqlda *d = r->output;
    if (d && i >= 0 && i < d->count && d->var[i].data && d->var[i].len > 0) {
        size_t n = static_cast<size_t>(d->var[i].len);
        std::memcpy(&field, d->var[i].data, n < sizeof field ? n : sizeof field);
    }
}

} // namespace qel

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(qel::SqlRequest, path) == 16 && offsetof(qel::SqlRequest, dataServer) == 24 &&
              offsetof(qel::SqlRequest, cursorCount) == 52 && sizeof(qel::SqlRequest) == 72);
#endif

#endif
