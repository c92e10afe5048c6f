/*
 * hxds.h - request-handle services, parameter list, index filter, view storage.
 *
 * The host passes a request handle reference to the start, process and
 * terminate routines.  Through its data-server table the plug-in gets the
 * query's parameter list and its index filters (slot 3), anchors its work
 * area and emits rows (slot 4).  View storage is obtained through slot 5 of
 * the view-storage reference that the parameter list carries.
 */
#ifndef HXDS_H
#define HXDS_H

#include "hxhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Service codes of the get (slot 3) and put (slot 4) services. */
enum {
    HX_GET_PARMLIST   = 23, /* arg: address of a parameter-list pointer, set to null first */
    HX_GET_NEXTFILTER = 28, /* arg: address of an index-filter pointer; status != 0 ends the loop */
    HX_PUT_ANCHOR     = 3,  /* arg: work-area pointer */
    HX_PUT_ROW        = 2   /* arg: pointer to one output row */
};

/* Index filter operator the plug-ins act on. */
#define HX_OP_EQUAL 1

typedef int (*HxGetService)(HxRef rh, int code, void *arg);
typedef int (*HxPutService)(HxRef rh, int code, void *arg);
typedef int (*HxGetViewStorage)(HxRef vs, int32_t size, void **storage);

typedef struct HxServiceOps {
    HxSlot            slot0;
    HxSlot            slot1;
    HxSlot            slot2;
    HxGetService      get;            /* slot 3 */
    HxPutService      put;            /* slot 4 */
    HxGetViewStorage  getViewStorage; /* slot 5 */
} HxServiceOps;

/* Parameter list (host-owned, read only to the plug-in). */
typedef struct HxParmList {
    char        reserved0[24];
    void       *workArea;        /* +24 anchored work area, null until anchored */
    char        reserved1[68];
    HxRef      *viewStorage;     /* +96 view-storage reference */
    char        reserved2[72];
    const char *tableName;       /* +172 zero-terminated, for the trace */
} HxParmList;

#define HX_FILTER_COLNAME_LEN 46

/* Index filter (host-owned, read only to the plug-in). */
typedef struct HxIndexFilter {
    int16_t     op;              /* +0  operator; 1 is equality */
    int16_t     valueLen;        /* +2  bytes at value */
    int16_t     reserved0;       /* +4  */
    int16_t     colType;         /* +6  column type, trace only */
    char        reserved1[22];   /* +8  */
    char        colName[HX_FILTER_COLNAME_LEN]; /* +30 column name, zero-terminated, compared by prefix */
    const void *value;           /* +76 */
} HxIndexFilter;

/* Calls through the request handle and the view-storage reference.  Each
 * makes the version check first and answers 2 on a mismatch. */
static inline int hxGet(HxRef rh, int code, void *arg)
{
    if (!hxRefOk(rh)) return HX_STATUS_VERSION;
    const HxServiceOps *t = (const HxServiceOps *)((const HxObject *)rh.obj)->ops->dsOps;
    return t->get(rh, code, arg);
}

static inline int hxPut(HxRef rh, int code, void *arg)
{
    if (!hxRefOk(rh)) return HX_STATUS_VERSION;
    const HxServiceOps *t = (const HxServiceOps *)((const HxObject *)rh.obj)->ops->dsOps;
    return t->put(rh, code, arg);
}

static inline int hxGetViewStorage(HxRef vs, int32_t size, void **storage)
{
    if (!hxRefOk(vs)) return HX_STATUS_VERSION;
    const HxServiceOps *t = (const HxServiceOps *)((const HxObject *)vs.obj)->ops->dsOps;
    return t->getViewStorage(vs, size, storage);
}

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HxServiceOps, get) == 12 && offsetof(HxServiceOps, put) == 16 &&
              offsetof(HxServiceOps, getViewStorage) == 20);
static_assert(offsetof(HxParmList, workArea) == 24 && offsetof(HxParmList, viewStorage) == 96 &&
              offsetof(HxParmList, tableName) == 172);
static_assert(offsetof(HxIndexFilter, valueLen) == 2 && offsetof(HxIndexFilter, colType) == 6 &&
              offsetof(HxIndexFilter, colName) == 30 && offsetof(HxIndexFilter, value) == 76);
#endif

#endif
