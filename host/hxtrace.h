/*
 * hxtrace.h - the host trace facility, module registration and node status.
 *
 * Every traced function owns one static trace block; every source file owns
 * one trace unit block.  A routine takes its trace level on entry: when the
 * word that the block's sync pointer names still equals the block's cached
 * stamp, the cached level holds; otherwise TRK1_Sync() gives the level (and
 * refreshes the cache).
 */
#ifndef HXTRACE_H
#define HXTRACE_H

#include "hxexport.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrkText {
    const char *text;
    int32_t     len;
} TrkText;

typedef void (*VxBuildFn)(void **values);

/* One per source file. */
typedef struct TrkUnit {
    int32_t   word400;       /* 400 */
    int32_t   word32768;     /* 32768 */
    TrkText   file;          /* source file name with its extension */
    TrkText   date;          /* compile date "Mmm dd yyyy" */
    TrkText   time;          /* compile time "hh:mm:ss" */
    TrkText   level;         /* "level200" or "level220" */
    TrkText   cls;           /* "*" */
    int32_t   zero[2];
    VxBuildFn vxbld;         /* build identification export */
} TrkUnit;

/* One per traced function: 40 bytes on a 32-bit build. */
typedef struct TrkBlock {
    const TrkUnit    *unit;
    const char       *func;      /* function name */
    int32_t           nameLen;
    int32_t           firstLine;
    volatile int32_t *sync;      /* sync word; the unit's own word (1) at load */
    int32_t           kind;      /* 512 */
    int32_t           level;     /* cached trace level, 0 at load */
    int32_t           stamp;     /* sync word value when the level was cached, 0 at load */
    int32_t           reserved[2];
} TrkBlock;

/* Trace bits. */
enum {
    TRK_DETAIL = 0x01, /* detail lines */
    TRK_SQL    = 0x08, /* SQL texts */
    TRK_STATUS = 0x10, /* status plug-in detail lines */
    TRK_FLOW   = 0x40, /* entry and exit events */
    TRK_ERROR  = 0x80  /* error and warning messages */
};

/* Event kinds of TRK1_Event. */
enum { TRK_EV_ENTRY = 0, TRK_EV_EXIT_STATUS = 1, TRK_EV_EXIT = 2 };

HXAPI int  TRK1_Sync(TrkBlock *block);
HXAPI void TRK1_Event(TrkBlock *block, int line, int kind, ...);
HXAPI void TRK1_Printf(TrkBlock *block, int line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Registers a module descriptor with the host module base. */
HXAPI int  hxmodreg(const void *descriptor, int flags);
/* Address held by every plug-in's contents header; nothing calls it. */
HXAPI void hxmoddsp(void);

/* Sets a node's status at the hub: node name, parent node, "Y" or "N", node
 * type, product code, version, affinity string, a last value. */
HXAPI int  hxnodestat(const char *node, const char *parent, const char *online, const char *type,
                      const char *product, const char *version, const char *affinity, const char *last);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TrkBlock) == 40 && offsetof(TrkBlock, sync) == 16 && offsetof(TrkBlock, kind) == 20 &&
              offsetof(TrkBlock, level) == 24 && offsetof(TrkBlock, stamp) == 28);
#endif

#endif
