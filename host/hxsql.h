/*
 * hxsql.h - the data server's SQL path interface.
 *
 * dsxpcrt() creates a path to a data server.  On the path an access plan is
 * created from an SQL text and a request from the plan; the request yields a
 * cursor.  The request gives the input SQLDA and is opened and closed; the
 * cursor gives the output SQLDA and fetches rows into its column buffers.
 * Every handle is dropped through slot 1 of its SQL table.
 */
#ifndef HXSQL_H
#define HXSQL_H

#include "hxhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One column entry of an SQLDA: 68 bytes on a 32-bit build. */
typedef struct HxSqlVar {
    int16_t  type;          /* +0  */
    int16_t  len;           /* +2  data length */
    char     reserved0[12]; /* +4  */
    char    *data;          /* +16 column buffer */
    char     reserved1[48]; /* +20 */
} HxSqlVar;

/* SQLDA: host-owned, read only to the plug-in. */
typedef struct HxSqlda {
    char     reserved0[12]; /* +0  */
    int16_t  count;         /* +12 number of columns described */
    int16_t  spare;         /* +14 */
    HxSqlVar var[1];        /* +16 one entry per column */
} HxSqlda;

typedef int (*HxDropFn)(HxRef h);
typedef int (*HxCreatePlanFn)(HxRef path, const char *sql, HxRef *plan);
typedef int (*HxCreateRequestFn)(HxRef path, HxRef *req, int32_t a, int32_t b, int32_t c, int32_t d,
                                 int32_t cursorCount, HxRef *plan, HxRef **cursorList, int32_t e);
typedef int (*HxGetSqldaFn)(HxRef h, HxSqlda **sqlda);
typedef int (*HxOpenFn)(HxRef req, HxSqlda *input);
typedef int (*HxCloseFn)(HxRef req);
typedef int (*HxFetchFn)(HxRef cursor, HxSqlda *output);

/* The SQL table of a path. */
typedef struct HxPathOps {
    HxSlot            slot0;
    HxDropFn          drop;           /* slot 1 */
    HxSlot            slot2, slot3, slot4, slot5;
    HxCreateRequestFn createRequest;  /* slot 6 */
    HxCreatePlanFn    createPlan;     /* slot 7 Create Access Plan */
} HxPathOps;

/* The SQL table of a plan. */
typedef struct HxPlanOps {
    HxSlot   slot0;
    HxDropFn drop;                    /* slot 1 */
} HxPlanOps;

/* The SQL table of a request. */
typedef struct HxRequestOps {
    HxSlot       slot0;
    HxDropFn     drop;                /* slot 1 */
    HxSlot       slot2, slot3, slot4, slot5;
    HxOpenFn     open;                /* slot 6 OpenRequest */
    HxCloseFn    close;               /* slot 7 CloseRequest */
    HxGetSqldaFn getInputSqlda;       /* slot 8 GetInputSQLDA */
} HxRequestOps;

/* The SQL table of a cursor. */
typedef struct HxCursorOps {
    HxSlot       slot0;
    HxDropFn     drop;                /* slot 1 */
    HxSlot       slot2, slot3, slot4, slot5, slot6;
    HxFetchFn    fetch;               /* slot 7 Fetch */
    HxSlot       slot8;
    HxGetSqldaFn getOutputSqlda;      /* slot 9 GetOutputSQLDA */
} HxCursorOps;

/* The SQL table of the object behind `r`, typed by the caller. */
#define HX_SQL_OPS(type, r) ((const type *)((const HxObject *)(r).obj)->ops->sqlOps)

HXAPI void *dsxpinit(void);
HXAPI int   dsxpcrt(const char *server, void *init, HxRef *path);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HxSqlVar) == 68 && offsetof(HxSqlVar, len) == 2 && offsetof(HxSqlVar, data) == 16);
static_assert(offsetof(HxSqlda, count) == 12 && offsetof(HxSqlda, var) == 16);
static_assert(offsetof(HxPathOps, drop) == 4 && offsetof(HxPathOps, createRequest) == 24 &&
              offsetof(HxPathOps, createPlan) == 28);
static_assert(offsetof(HxRequestOps, open) == 24 && offsetof(HxRequestOps, close) == 28 &&
              offsetof(HxRequestOps, getInputSqlda) == 32);
static_assert(offsetof(HxCursorOps, fetch) == 28 && offsetof(HxCursorOps, getOutputSqlda) == 36);
#endif
#if defined(__cplusplus)
static_assert(offsetof(HxSqlda, var) == 16 && sizeof(HxSqlVar) % sizeof(void *) == 0);
#endif

#endif
