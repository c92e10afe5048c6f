/*
 * qelframe.h - the plug-in frame: registration, version, start, process and
 * terminate routines.
 *
 * Every plug-in is one shared library: its module source names a ModuleDef
 * and instantiates the frame with QEL_DEFINE_MODULE, which gives the module
 * descriptor, the entry list, the entry vector, the contents header, the entry
 * export plg1entd and the version routine.  The start, process and terminate
 * routines are the frame's (frameStart, frameProcess, frameTerminate); a
 * family gives only its first-call work and the order in which its tables are
 * destroyed.
 */
#ifndef QELFRAME_H
#define QELFRAME_H

#include "hxds.h"
#include "qelmutl.h"
#include "qeltrace.h"

#include <cstddef>
#include <cstdint>

/* The plug-in's two exports, plg1entd and vxbld00 (hxexport.h). */
#define QEL_EXPORT extern "C" HX_EXPORT

namespace qel {

/* Status codes of the query routines. */
enum : int {
    kOk = 0,          /* one row handed over, or success */
    kEndOfData = 62,
    kNoParmList = 60,
    kNoWorkArea = 71,
    kNoStorage = 64
};

/* The fields every work area begins with. */
struct WorkHead {
    char        eye[8];       /* module name or work-area word */
    RsltAnchor *emitList;     /* list handed to the host */
    RsltLink   *emitCursor;   /* element handed over last; null before the first and after the last */
    int32_t     rowCnt;       /* rows handed over; 0: the next process call collects */
};

/* The state of one process call, handed to the family's first-call work. */
struct Call {
    HxRef       rh;
    HxParmList *parm;
    WorkHead   *work;
    const Trk  &trk;          /* the process routine's trace */
};

struct ModuleDef;

/* First-call work: fills the work area and sets its emission list; returns
 * kOk to hand over the first row, or the status to return at once. */
using CollectFn = int (*)(const ModuleDef &m, const Call &c);
/* Destroys the work area's result tables that exist, in the module's order. */
using DestroyFn = void (*)(WorkHead *work);

struct ModuleDef {
    const char *name;          /* "QELSQS05": descriptor and version routine */
    const char *eyeCatcher;    /* 8 characters written at the head of the work area */
    const char *queryWord;     /* fills "%.4s" in the messages; "" when the module has none */
    int32_t     workSize;      /* bytes of view storage */
    TrkBlock   *trkStart;
    TrkBlock   *trkProcess;
    TrkBlock   *trkTerminate;
    const char *msgNoParmList; /* message format; "%.4s" takes the query word */
    const char *msgNoWorkArea;
    const char *msgNoStorage;  /* written whatever the level when view storage is refused; or null */
    int         invokedBit;    /* gate of "Invoked for table %s\n" */
    const char *anchorTrace;   /* "SQTA Anchor at %8X. SQTL link at %8x.\n", or null */
    const char *eodTrace;      /* "EOD with %i summary rows emitted\n", or null */
    CollectFn   collect;
    DestroyFn   destroy;
};

/* The frame values of a shared-queue module: its messages carry the query
 * word, the module name is its eye-catcher, and its rows are handed over
 * with the anchor trace of its list and the summary end-of-data line. */
constexpr ModuleDef shqModule(const char *name, const char *queryWord, int32_t workSize, TrkBlock *start,
                              TrkBlock *process, TrkBlock *terminate, const char *anchorTrace, CollectFn collect,
                              DestroyFn destroy)
{
    return ModuleDef{
        .name = name,
        .eyeCatcher = name,
        .queryWord = queryWord,
        .workSize = workSize,
        .trkStart = start,
        .trkProcess = process,
        .trkTerminate = terminate,
        .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
        .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
        .msgNoStorage = nullptr,
        .invokedBit = TRK_DETAIL,
        .anchorTrace = anchorTrace,
        .eodTrace = "EOD with %i summary rows emitted\n",
        .collect = collect,
        .destroy = destroy,
    };
}

int frameStart(const ModuleDef &m, HxRef rh);
int frameProcess(const ModuleDef &m, HxRef rh);
int frameTerminate(const ModuleDef &m, HxRef rh);

/* Destroys one result table when it exists; destroying clears the handle. */
inline void destroyTable(RsltHeader *&t)
{
    if (t) RSLTdestroy(&t);
}

/* First-call work of a module whose collection is not built yet: no data. */
int  collectNothing(const ModuleDef &m, const Call &c);
void destroyNothing(WorkHead *work);

/* Reads the next index filter; null at the end of the filter list. */
const HxIndexFilter *nextFilter(HxRef rh);

/* True when the filter's column name starts with `name`. */
bool filterIs(const HxIndexFilter *f, const char *name);

/* Length of a filter's value as the host passed it; no value, or a length
 * below 1, is an empty value. */
size_t filterValueLen(const HxIndexFilter *f);

/*
 * Sets `width` characters at `field` from a filter's value: the value
 * replaces the whole field, cut to the width and blank padded.  Filters are
 * read in the order the host hands them over, and a later filter on the same
 * column must leave nothing of an earlier, longer value behind: overlaying
 * one value on the other would make a third name that no filter gave.
 * Returns false when the value's significant length (trailing blanks and
 * zero bytes not counted) exceeds the width, so that it names nothing a
 * field of that width holds.
 */
bool setFromFilter(char *field, size_t width, const HxIndexFilter *f);

template <size_t N> bool setFromFilter(char (&field)[N], const HxIndexFilter *f)
{
    return setFromFilter(field, N, f);
}

/* ---- registration data, as the host reads it ---- */

struct EntryVector {
    intptr_t w0;                                   /* 23 */
    intptr_t w1;                                   /* 130 */
    intptr_t w2;
    int (*start)(HxRef);                           /* +12 */
    intptr_t w4, w5;
    int (*process)(HxRef);                         /* +24 */
    intptr_t w7, w8;
    int (*terminate)(HxRef);                       /* +36 */
    intptr_t w10, w11;
    void (*version)(const char **, const char **, const char **); /* +48 */
    intptr_t rest[11];
};

struct EntryListItem {
    char               name[36];
    const EntryVector *vector;
};

struct ModuleDescriptor {
    char                 name[256];
    const EntryListItem *entries;
    int32_t              count;
};

/* Build-identification values list read through vxbld00. */
struct BuildValues {
    int32_t      infoCount;     /* 18 */
    int32_t      commentCount;  /* 17 */
    const char **info;
    const char **comments;
};

} // namespace qel

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(qel::EntryVector) == 96 && offsetof(qel::EntryVector, start) == 12 &&
              offsetof(qel::EntryVector, process) == 24 && offsetof(qel::EntryVector, terminate) == 36 &&
              offsetof(qel::EntryVector, version) == 48);
static_assert(sizeof(qel::EntryListItem) == 40 && offsetof(qel::EntryListItem, vector) == 36);
static_assert(sizeof(qel::ModuleDescriptor) == 264 && offsetof(qel::ModuleDescriptor, entries) == 256 &&
              offsetof(qel::ModuleDescriptor, count) == 260);
#endif

/*
 * Defines a module's registration data, its entry export and its query and
 * version routines.  `def` is the module's ModuleDef; sr, pr, ts and gcd are
 * the routine names.  The three trace blocks must be declared before, named
 * trk_<routine>.
 */
#define QEL_FRAME_BLOCKS(sr, pr, ts)                                                               \
    QEL_TRACE_BLOCK(trk_##sr, #sr);                                                                \
    QEL_TRACE_BLOCK(trk_##pr, #pr);                                                                \
    QEL_TRACE_BLOCK(trk_##ts, #ts)

#define QEL_DEFINE_MODULE(def, sr, pr, ts, gcd)                                                    \
    static int sr(HxRef rh) { return ::qel::frameStart(def, rh); }                                 \
    static int pr(HxRef rh) { return ::qel::frameProcess(def, rh); }                               \
    static int ts(HxRef rh) { return ::qel::frameTerminate(def, rh); }                             \
    static void gcd(const char **version, const char **date, const char **time)                   \
    {                                                                                              \
        *version = "V130";                                                                         \
        *date = __DATE__;                                                                          \
        *time = __TIME__;                                                                          \
    }                                                                                              \
    static const ::qel::EntryVector qelEntryVector = {                                             \
        23, 130, 0, sr, 0, 0, pr, 0, 0, ts, 0, 0, gcd, {0}};                                       \
    static const ::qel::EntryListItem qelEntryList[1] = {{#def, &qelEntryVector}};                 \
    static const ::qel::ModuleDescriptor qelDescriptor = {#def, qelEntryList, 1};                  \
    extern "C" __attribute__((used)) void (*const qelContentsHeader)(void) = hxmoddsp;             \
    QEL_EXPORT void plg1entd(void) { hxmodreg(&qelDescriptor, 0); }

#endif
