/*
 * lokdata.h - QELLOKML's row, work area and owner/waiter merge.
 *
 * One lock conflict row is 320 bytes, laid out as the host table wants it.
 * Every fetched agent row is assembled in the work area's row buffer and
 * copied into the owner table (LK_STATUS beginning with "O") or the waiter
 * table.  mergeLKResourceData then completes the waiters whose owner the agent
 * did not know and appends the owners to the waiter list, which is the list
 * handed to the host.
 */
#ifndef LOKDATA_H
#define LOKDATA_H

#include "qelframe.h"

#include <cstddef>
#include <cstdint>

namespace lok {

/* One lock conflict row: characters blank padded, integers 32-bit in the
 * machine's byte order. */
struct LockRow {
    char    originNode[32];
    char    txmid[4];
    char    hosid[4];
    int32_t etSyncpoi;
    int32_t lkEt;
    int32_t updates;
    int32_t lkHeld;
    int32_t pstnr;
    char    jobname[8];
    char    psbname[8];
    char    trancode[8];
    char    pstStatus[8];
    char    dcbNo[2];
    char    lkIntent[2];
    char    lkStatus[6];      /* first character "O": an owner row */
    char    subsys[8];
    char    dbArea[8];
    char    token[8];         /* joins waiters to owners */
    char    regiontyp[8];
    char    idname[8];        /* the DSGROUP name */
    char    timestamp[16];
    char    ctasknum[8];
    char    ctermid[4];
    char    unfilled[2];      /* no column; zero in every row */
    int32_t opstnr;
    char    ojobname[8];      /* "UNKNOWN": the agent did not know the owner */
    char    opsbname[8];
    char    otrancode[8];
    char    otxmid[4];
    char    ohosid[4];
    char    ident[4];
    char    nexaname[8];
    char    longtokn[16];
    char    cjobname[8];
    char    tpmxnode[32];
    char    txmnode[32];
    char    segdspna[8];
    int32_t segdspid;
};

static_assert(sizeof(LockRow) == 320);
static_assert(offsetof(LockRow, txmid) == 32 && offsetof(LockRow, hosid) == 36 &&
              offsetof(LockRow, etSyncpoi) == 40 && offsetof(LockRow, lkEt) == 44 &&
              offsetof(LockRow, updates) == 48 && offsetof(LockRow, lkHeld) == 52 &&
              offsetof(LockRow, pstnr) == 56 && offsetof(LockRow, jobname) == 60 &&
              offsetof(LockRow, psbname) == 68 && offsetof(LockRow, trancode) == 76 &&
              offsetof(LockRow, pstStatus) == 84 && offsetof(LockRow, dcbNo) == 92 &&
              offsetof(LockRow, lkIntent) == 94 && offsetof(LockRow, lkStatus) == 96 &&
              offsetof(LockRow, subsys) == 102 && offsetof(LockRow, dbArea) == 110 &&
              offsetof(LockRow, token) == 118 && offsetof(LockRow, regiontyp) == 126 &&
              offsetof(LockRow, idname) == 134 && offsetof(LockRow, timestamp) == 142 &&
              offsetof(LockRow, ctasknum) == 158 && offsetof(LockRow, ctermid) == 166 &&
              offsetof(LockRow, unfilled) == 170 && offsetof(LockRow, opstnr) == 172 &&
              offsetof(LockRow, ojobname) == 176 && offsetof(LockRow, opsbname) == 184 &&
              offsetof(LockRow, otrancode) == 192 && offsetof(LockRow, otxmid) == 200 &&
              offsetof(LockRow, ohosid) == 204 && offsetof(LockRow, ident) == 208 &&
              offsetof(LockRow, nexaname) == 212 && offsetof(LockRow, longtokn) == 220 &&
              offsetof(LockRow, cjobname) == 236 && offsetof(LockRow, tpmxnode) == 244 &&
              offsetof(LockRow, txmnode) == 276 && offsetof(LockRow, segdspna) == 308 &&
              offsetof(LockRow, segdspid) == 316);

/* One column of the agent's SELECT list and where it lands in the row. */
struct RowField {
    const char *name;     /* column name, also the name of the NAME=value trace lines */
    int         offset;
    int         width;
    char        type;     /* 'C' characters, 'I' 32-bit integer */
};

#define LOK_C(f, n) RowField{n, static_cast<int>(offsetof(LockRow, f)), static_cast<int>(sizeof(LockRow::f)), 'C'}
#define LOK_I(f, n) RowField{n, static_cast<int>(offsetof(LockRow, f)), 4, 'I'}

/* The 37 columns in SELECT-list order: kFields[k] is column k. */
inline constexpr RowField kFields[] = {
    LOK_C(originNode, "ORIGINNODE"), LOK_I(etSyncpoi, "ET_SYNCPOI"), LOK_I(lkEt, "LK_ET"),
    LOK_I(updates, "UPDATES"),       LOK_I(lkHeld, "LK_HELD"),       LOK_I(pstnr, "PSTNR"),
    LOK_C(txmid, "TXMID"),           LOK_C(hosid, "HOSID"),          LOK_C(jobname, "JOBNAME"),
    LOK_C(psbname, "PSBNAME"),       LOK_C(trancode, "TRANCODE"),    LOK_C(pstStatus, "PST_STATUS"),
    LOK_C(dcbNo, "DCB_NO"),          LOK_C(lkIntent, "LK_INTENT"),   LOK_C(lkStatus, "LK_STATUS"),
    LOK_C(subsys, "SUBSYS"),         LOK_C(dbArea, "DB_AREA"),       LOK_C(token, "TOKEN"),
    LOK_C(regiontyp, "REGIONTYP"),   LOK_C(idname, "IDNAME"),        LOK_C(timestamp, "TIMESTAMP"),
    LOK_C(ctasknum, "CTASKNUM"),     LOK_C(ctermid, "CTERMID"),      LOK_I(opstnr, "OPSTNR"),
    LOK_C(ojobname, "OJOBNAME"),     LOK_C(opsbname, "OPSBNAME"),    LOK_C(otrancode, "OTRANCODE"),
    LOK_C(otxmid, "OTXMID"),         LOK_C(ohosid, "OHOSID"),        LOK_C(ident, "IDENT"),
    LOK_C(nexaname, "NEXANAME"),     LOK_C(longtokn, "LONGTOKN"),    LOK_C(cjobname, "CJOBNAME"),
    LOK_C(tpmxnode, "TPMXNODE"),     LOK_C(txmnode, "TXMNODE"),      LOK_C(segdspna, "SEGDSPNA"),
    LOK_I(segdspid, "SEGDSPID"),
};

#undef LOK_C
#undef LOK_I

inline constexpr int kColumns = 37;
static_assert(sizeof kFields / sizeof kFields[0] == kColumns);

/* Every byte of the row is one field's, but the two unfilled ones. */
constexpr bool fieldsCoverRow()
{
    int sum = 0;
    for (const RowField &f : kFields) {
        if (f.offset < 0 || f.offset + f.width > static_cast<int>(sizeof(LockRow))) return false;
        sum += f.width;
    }
    return sum == static_cast<int>(sizeof(LockRow)) - 2;
}
static_assert(fieldsCoverRow());

/* The field of a column name; null when there is none. */
const RowField *fieldNamed(const char *name);

/* Writes the NAME=value trace line of each named field of `row`
 * ("LK_STATUS =%.6s\n", "LK_ET     =%i\n"); null ends `names`, and a null
 * `names` writes every field. */
void traceFields(const qel::Trk &t, int line, const LockRow &row, const char *const *names = nullptr);

/* Elements per block of the owner and waiter tables. */
inline constexpr int32_t kRowPrimary = 50;

/* One slot of the merge's token index, one cache line: a copy of the token,
 * the owner row, and copies of the owner fields a waiter takes, so that
 * finding and completing a waiter reads the slot and not the owner row.
 * Empty while owner is null. */
struct alignas(64) TokenSlot {
    char           token[8];
    const LockRow *owner;
    char           jobname[8];
    char           psbname[8];
    char           trancode[8];
    char           txmid[4];
    char           hosid[4];
    int32_t        pstnr;
};
static_assert(sizeof(TokenSlot) == 64);

/* The query's work area in view storage. */
struct LokWork {
    qel::WorkHead    head;           /* "LOKAWORK"; emission list: the waiter list */
    qel::RsltAnchor *ownerList;
    void            *reserved;
    qel::RsltHeader *waiters;        /* "LOKA result": waiter rows, then the owner rows */
    qel::RsltHeader *atnodes;
    qel::RsltHeader *origins;
    qel::RsltHeader *owners;
    qel::RsltHeader *agents;
    LockRow          rowBuf;         /* the row being assembled from one fetched agent row */
    int32_t          groupFlag;      /* 1: a filter set the DSGROUP name */
    int32_t          clusterFlag;    /* 1: ORIGINNODE gave a SYSNEXA name */
    int32_t          originFlag;     /* 1: an ORIGINNODE equality filter was seen */
    const void      *filterValue;    /* value of the filter that set the group name; not read */
    char             groupName[8];
    char             groupSpare[8];
    char             clusterName[8];
    char             clusterSpare[8];
    char             originNode[32]; /* ORIGINNODE filter value over blanks */
    char             originSpare[4];
    /* Token index of the merge: open-addressed slots, each empty or the
     * newest owner row of one TOKEN.  Heap owned by the query. */
    TokenSlot       *tokenSlots;     /* in tokenMem, on a cache line boundary */
    void            *tokenMem;
    uint32_t         tokenMask;      /* slot count - 1 */
};

/* How the merge finds a waiter's owner. */
enum class Join {
    Index,        /* token index; the owner list is searched when it cannot be allocated */
    NestedLoop    /* the owner list searched for every waiter */
};

/* Completes the "UNKNOWN" waiters from the newest owner with the same TOKEN,
 * then links a copy of every owner row at the front of the waiter list, so
 * the host gets the owners in fetch order, then the waiters, newest first.
 * Both joins give byte-identical lists. */
void mergeLKResourceData(LokWork *w, Join join = Join::Index);

/* Frees the token index when there is one. */
void freeTokenIndex(LokWork *w);

} // namespace lok

#endif
