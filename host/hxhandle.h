/*
 * hxhandle.h - handle references and host objects.
 *
 * Every host object (request handle, view storage, SQL path, plan, request,
 * cursor) is reached through a handle reference passed by value: a 16-bit
 * version word in a 32-bit word, then the object pointer.  The object carries
 * its own version word at byte 4 and, at byte 8, a pointer to its operations
 * block; the block points to the data-server table (request handle, view
 * storage) or to the SQL table (path, plan, request, cursor).
 *
 * Before every call through a reference the caller compares the two version
 * words; on a mismatch the call is not made and the caller takes status 2.
 *
 * Offsets in the comments are those of a 32-bit build; pointer-sized words
 * take the platform's pointer size elsewhere.
 */
#ifndef HXHANDLE_H
#define HXHANDLE_H

#include "hxexport.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status a caller takes when a reference's version does not match. */
#define HX_STATUS_VERSION 2

typedef struct HxRef {
    uint16_t version;   /* +0  version word the caller was given */
    uint16_t spare;     /* +2  */
    void    *obj;       /* +4  host object */
} HxRef;

/* Any slot of an operations table; each table type below names its slots. */
typedef void (*HxSlot)(void);

typedef struct HxOpsBlock {
    void        *word0;    /* +0  */
    const void  *sqlOps;   /* +4  SQL table (path, plan, request, cursor) */
    void        *word2;    /* +8  */
    const void  *dsOps;    /* +12 data-server table (request handle, view storage) */
} HxOpsBlock;

typedef struct HxObject {
    uint32_t          word0;     /* +0 */
    uint16_t          version;   /* +4 version word of the object */
    uint16_t          spare;     /* +6 */
    const HxOpsBlock *ops;       /* +8 operations block */
} HxObject;

/* True when a call through `r` may be made. */
static inline int hxRefOk(HxRef r)
{
    const HxObject *o = (const HxObject *)r.obj;
    return o != NULL && o->version == r.version;
}

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HxRef) == 8 && offsetof(HxRef, obj) == 4);
static_assert(offsetof(HxObject, version) == 4 && offsetof(HxObject, ops) == 8);
static_assert(offsetof(HxOpsBlock, sqlOps) == 4 && offsetof(HxOpsBlock, dsOps) == 12);
#endif

#endif
