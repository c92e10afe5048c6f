/*
 * sqsfamily.h - the shared-queue summary family: QELSQS01 to QELSQS09.
 *
 * The nine modules run one implementation (sqsfamily.cpp).  What an agent
 * table gives - its statement pieces, its row layout, which column lands in
 * which field, the summarization keys and the roll-up - is constant data of
 * this header, one AgentTable per agent table; a module source names its
 * table, the shape of its answer (the agents' rows as they come, one row per
 * destination, or the destinations rolled up once more) and its own names.
 *
 * Rows are fixed layouts of blank-padded characters and 32-bit integers in
 * machine byte order, identical on every platform.  The family code reaches
 * their fields through the offsets and widths below, so the structs exist to
 * pin the layouts down (static_assert) and to give the offsets their names.
 */
#ifndef SQSFAMILY_H
#define SQSFAMILY_H

#include "qelframe.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace qel::sqs {

/* ---- row layouts ---- */

/* Cold-queue agent row, the SQCSUM record and the answer row of QELSQS06. */
struct ColdRow {
    char    originNode[32];
    int32_t qtype;          /* 7 APPC destination, 9 OTMA destination */
    char    qname[16];
    int32_t qcnt;
    char    oldTime[16];
    char    newTime[16];
    char    destName[8];
    char    otmaTmem[16];
    char    otmaTpipe[8];
    char    appcLuName[17];
    char    appcLuSide[3];
    char    appcTpName[64];
    char    qnameTime[16];
    char    qnameTxmid[4];
    char    strucTyp[4];
    char    idName[8];
    char    snexanm[8];
    char    timestamp[16];
};

/* SQCSMT record: the answer row of QELSQS05. */
struct ColdRollRow {
    char    originNode[32];
    int32_t qtype;
    int32_t qcnt;
    char    oldTime[16];
    char    newTime[16];
    char    strucTyp[4];
    char    idName[8];
    char    snexanm[8];
    char    timestamp[16];
    int32_t destCnt;
};

/* OTMA agent row, the SQOSUM record and the answer row of QELSQS04. */
struct OtmaRow {
    char    originNode[32];
    char    qnameTime[16];
    char    qnameTxmid[4];
    char    tmember[16];
    char    tpipe[8];
    int32_t qcnt;
    char    oldTime[16];
    char    newTime[16];
    char    strucTyp[4];
    int32_t qtype;
    char    idName[8];
    char    snexanm[8];
    char    timestamp[16];
};

/* SQOSMT record: the answer row of QELSQS03. */
struct OtmaRollRow {
    char    originNode[32];
    char    tmember[16];
    int32_t qcnt;
    int32_t tpipeCnt;
    char    oldTime[16];
    char    newTime[16];
    char    strucTyp[4];
    int32_t qtype;
    char    idName[8];
    char    snexanm[8];
    char    timestamp[16];
};

/* APPC agent row, the SQASUM record and the answer row of QELSQS08.  LUISSIDE
 * is selected seventh but lies after SNEXANM; the last two bytes stay zero. */
struct AppcRow {
    char    originNode[32];
    char    qnameTime[16];
    char    qnameTxmid[4];
    int32_t qtype;
    int32_t qcnt;
    char    luName[17];
    char    tpName[64];
    char    oldTime[16];
    char    newTime[16];
    char    modeName[8];
    char    convType;
    char    syncLvl;
    char    strucTyp[4];
    char    idName[8];
    char    snexanm[8];
    char    luisSide[3];
    char    timestamp[16];
    char    zero[2];
};

/* SQASMT record: the answer row of QELSQS07. */
struct AppcRollRow {
    char    originNode[32];
    int32_t qtype;
    int32_t qcnt;
    int32_t tpCnt;
    char    luName[17];
    char    oldTime[16];
    char    newTime[16];
    char    strucTyp[4];
    char    idName[8];
    char    snexanm[8];
    char    luisSide[3];
    char    timestamp[16];
};

/* Name summary row (SQTSUM, SQLSUM, SQFSUM): passed through as fetched. */
struct NameRow {
    char    originNode[32];
    char    qname[16];
    char    name[8];        /* TRANNAME, LTERM or PSBNAME */
    int32_t qcnt;
    char    oldTime[16];
    char    newTime[16];
    char    strucTyp[4];
    int32_t qtype;
    char    idName[8];
    char    snexanm[8];
    char    timestamp[16];
};

static_assert(sizeof(ColdRow) == 260 && offsetof(ColdRow, qtype) == 32 && offsetof(ColdRow, qname) == 36 &&
              offsetof(ColdRow, qcnt) == 52 && offsetof(ColdRow, oldTime) == 56 && offsetof(ColdRow, newTime) == 72 &&
              offsetof(ColdRow, destName) == 88 && offsetof(ColdRow, otmaTmem) == 96 &&
              offsetof(ColdRow, otmaTpipe) == 112 && offsetof(ColdRow, appcLuName) == 120 &&
              offsetof(ColdRow, appcLuSide) == 137 && offsetof(ColdRow, appcTpName) == 140 &&
              offsetof(ColdRow, qnameTime) == 204 && offsetof(ColdRow, qnameTxmid) == 220 &&
              offsetof(ColdRow, strucTyp) == 224 && offsetof(ColdRow, idName) == 228 &&
              offsetof(ColdRow, snexanm) == 236 && offsetof(ColdRow, timestamp) == 244);
static_assert(sizeof(ColdRollRow) == 112 && offsetof(ColdRollRow, qtype) == 32 && offsetof(ColdRollRow, qcnt) == 36 &&
              offsetof(ColdRollRow, oldTime) == 40 && offsetof(ColdRollRow, newTime) == 56 &&
              offsetof(ColdRollRow, strucTyp) == 72 && offsetof(ColdRollRow, idName) == 76 &&
              offsetof(ColdRollRow, snexanm) == 84 && offsetof(ColdRollRow, timestamp) == 92 &&
              offsetof(ColdRollRow, destCnt) == 108);
static_assert(sizeof(OtmaRow) == 152 && offsetof(OtmaRow, qnameTime) == 32 && offsetof(OtmaRow, qnameTxmid) == 48 &&
              offsetof(OtmaRow, tmember) == 52 && offsetof(OtmaRow, tpipe) == 68 && offsetof(OtmaRow, qcnt) == 76 &&
              offsetof(OtmaRow, oldTime) == 80 && offsetof(OtmaRow, newTime) == 96 &&
              offsetof(OtmaRow, strucTyp) == 112 && offsetof(OtmaRow, qtype) == 116 &&
              offsetof(OtmaRow, idName) == 120 && offsetof(OtmaRow, snexanm) == 128 &&
              offsetof(OtmaRow, timestamp) == 136);
static_assert(sizeof(OtmaRollRow) == 128 && offsetof(OtmaRollRow, tmember) == 32 && offsetof(OtmaRollRow, qcnt) == 48 &&
              offsetof(OtmaRollRow, tpipeCnt) == 52 && offsetof(OtmaRollRow, oldTime) == 56 &&
              offsetof(OtmaRollRow, newTime) == 72 && offsetof(OtmaRollRow, strucTyp) == 88 &&
              offsetof(OtmaRollRow, qtype) == 92 && offsetof(OtmaRollRow, idName) == 96 &&
              offsetof(OtmaRollRow, snexanm) == 104 && offsetof(OtmaRollRow, timestamp) == 112);
static_assert(sizeof(AppcRow) == 224 && offsetof(AppcRow, qnameTime) == 32 && offsetof(AppcRow, qnameTxmid) == 48 &&
              offsetof(AppcRow, qtype) == 52 && offsetof(AppcRow, qcnt) == 56 && offsetof(AppcRow, luName) == 60 &&
              offsetof(AppcRow, tpName) == 77 && offsetof(AppcRow, oldTime) == 141 &&
              offsetof(AppcRow, newTime) == 157 && offsetof(AppcRow, modeName) == 173 &&
              offsetof(AppcRow, convType) == 181 && offsetof(AppcRow, syncLvl) == 182 &&
              offsetof(AppcRow, strucTyp) == 183 && offsetof(AppcRow, idName) == 187 &&
              offsetof(AppcRow, snexanm) == 195 && offsetof(AppcRow, luisSide) == 203 &&
              offsetof(AppcRow, timestamp) == 206 && offsetof(AppcRow, zero) == 222);
static_assert(sizeof(AppcRollRow) == 132 && offsetof(AppcRollRow, qtype) == 32 && offsetof(AppcRollRow, qcnt) == 36 &&
              offsetof(AppcRollRow, tpCnt) == 40 && offsetof(AppcRollRow, luName) == 44 &&
              offsetof(AppcRollRow, oldTime) == 61 && offsetof(AppcRollRow, newTime) == 77 &&
              offsetof(AppcRollRow, strucTyp) == 93 && offsetof(AppcRollRow, idName) == 97 &&
              offsetof(AppcRollRow, snexanm) == 105 && offsetof(AppcRollRow, luisSide) == 113 &&
              offsetof(AppcRollRow, timestamp) == 116);
static_assert(sizeof(NameRow) == 132 && offsetof(NameRow, qname) == 32 && offsetof(NameRow, name) == 48 &&
              offsetof(NameRow, qcnt) == 56 && offsetof(NameRow, oldTime) == 60 && offsetof(NameRow, newTime) == 76 &&
              offsetof(NameRow, strucTyp) == 92 && offsetof(NameRow, qtype) == 96 && offsetof(NameRow, idName) == 100 &&
              offsetof(NameRow, snexanm) == 108 && offsetof(NameRow, timestamp) == 116);

/* ---- descriptions ---- */

/* A place in a row: offset and width in bytes. */
struct Span {
    int16_t off;
    int16_t width;
};

/* Where a selected column lands: 'C' characters (cut to the field, blank
 * padded), 'I' a 32-bit integer. */
struct ColumnMap {
    Span span;
    char type;
};

/* One line of a row's detail trace: its format takes the field's value
 * ('C' "%.16s" and the like, 'I' "%i", '1' "%c"). */
struct TraceField {
    const char *format;
    Span        span;
    char        type;
};

/* One key field, compared byte by byte over its width: where it lies in the
 * row that is looked for (probe) and in the records of the list (rec). */
struct KeyField {
    int16_t probeOff;
    int16_t recOff;
    int16_t width;
};

struct Key {
    KeyField    fields[3];
    int32_t     count;
    const char *trace;      /* detail line written when this key is chosen */
};

/* How summarizeSQS merges agent rows into the summary list. */
struct SummaryRules {
    Key     keys[3];        /* byQtype: [0] QTYPE 7, [1] QTYPE 9, [2] any other; else [0] only */
    int32_t keyCount;
    bool    byQtype;        /* the key depends on the row's QTYPE */
    bool    everyQnameTime; /* QNAMETIME is kept smallest for every merged row, not only QTYPE 7 and 9 */
    int16_t qtype, qcnt;    /* offsets in the summary row */
    Span    oldTime, newTime, qnameTime, qnameTxmid;
};

/* A field a new roll-up record takes from the summary record that creates it. */
struct CopyField {
    int16_t from;
    int16_t to;
    int16_t width;
};

/* How summarizeSQT rolls the summary list up into the roll-up list. */
struct RollRules {
    int32_t           rowSize;
    Key               key;        /* probe: summary record, rec: roll-up record */
    const CopyField  *copy;
    int32_t           copyCount;
    int16_t           qcnt, counter;  /* offsets in the roll-up row */
    Span              oldTime, newTime;
    const TraceField *fields;     /* the roll-up row's detail lines */
    int32_t           fieldCount;
};

/* What one agent table gives. */
struct AgentTable {
    const char       *select;     /* "SELECT ORIGINNODE,..." */
    const char       *from;       /* " FROM QEL.SQACOLDS" */
    const char       *agent;      /* " WHERE SQACOLDS.ORIGINNODE = '" */
    const char       *group;      /* " AND SQACOLDS.IDNAME = '" */
    int32_t           columns;    /* selected columns; the count the column description must have */
    int32_t           rowSize;
    const ColumnMap  *map;        /* columns 2 to `columns`, in select order */
    int16_t           snexanm;    /* offset of SNEXANM in the row */
    const TraceField *fields;     /* the row's detail lines */
    int32_t           fieldCount;
    const SummaryRules *summary;  /* null: rows are passed through */
    const RollRules    *roll;     /* null: no roll-up */
};

/* The shape of a module's answer. */
enum class Shape {
    Names,         /* the agents' rows as they arrived */
    Destinations,  /* the summary list */
    RollUp         /* the roll-up list */
};

struct Module {
    const char       *name;        /* "QELSQS05" */
    const char       *queryWord;   /* "COLD" */
    Shape             shape;
    const AgentTable *table;
    const char       *sumName;     /* summary or result list: "SQCSUM", "SQTSUM" */
    const char       *rollName;    /* roll-up list: "SQCSMT", or null */
};

/* ---- per-query state ---- */

struct ListIndex;
struct SumIndex;
struct SumBatch;

/* The work area: the frame's head, the family's fields, then the row buffer
 * (the module's row width) directly after the struct. */
struct SqsWork {
    WorkHead    head;
    RsltAnchor *sumList;       /* summary (or result) list */
    RsltLink   *sumCursor;     /* summary record being rolled up */
    RsltAnchor *rollList;
    RsltHeader *sumTable;
    RsltHeader *rollTable;
    RsltHeader *origins;
    RsltHeader *atnodes;
    RsltHeader *agents;
    SumIndex   *sumIndex;      /* lookup and running values beside the summary list; heap, null when none */
    ListIndex  *rollIndex;
    SumBatch   *sumBatch;      /* rows summarizeSQS has not merged yet; heap, null when none */
    int32_t     sumIndexOff;   /* 1: the index could not be kept, the list is searched */
    int32_t     rollIndexOff;
    int32_t     sumBatchOff;   /* 1: no batch could be had, every row is merged as it comes */
    int32_t     groupFlag;     /* the query names a group */
    int32_t     clusterFlag;   /* ... and its cluster */
    int32_t     noOriginFlag;  /* no ORIGINNODE equality filter seen */
    char        originText[32];
    char        group[8];
    char        cluster[8];
};

inline char *rowBuffer(SqsWork *w)
{
    return reinterpret_cast<char *>(w) + sizeof(SqsWork);
}

constexpr int32_t workSize(const Module &m)
{
    return static_cast<int32_t>(sizeof(SqsWork)) + m.table->rowSize;
}

/* ---- routines ---- */

/* First-call work of every module of the family (Call from the frame). */
int firstCall(const Module &m, const Call &c);
/* Destroys the tables that exist (roll-up, summary, ATNODES, ORIGINS,
 * AGENTS) and the list indexes. */
void destroy(WorkHead *head);

/* Asks one agent per group until the group has answered; each good row goes
 * to summarizeSQS or, for a pass-through table, to the result list.  1 when
 * every step succeeded, else 0. */
int collectSHAREDQ(const Module &m, SqsWork *w, NodeListBlock *nl);
/* Adds `row` to the summary list or merges it into the record of its key.
 * While the list index is kept and the merge is not traced, rows are merged
 * a batch at a time (the batch holds copies): the list is complete only after
 * summarizeFlush.  1, or 0 when a new record could not be obtained for this
 * row or a batched one (that row is lost). */
int summarizeSQS(const Module &m, SqsWork *w, const char *row);
/* Merges the rows summarizeSQS still holds; 1, or 0 as summarizeSQS. */
int summarizeFlush(const Module &m, SqsWork *w);
/* Rolls the summary list up into the roll-up list (merging the rows still
 * batched first).  1, or 0 when a record could not be obtained. */
int summarizeSQT(const Module &m, SqsWork *w);

/* The summary and roll-up lists are found through an index beside each list;
 * with this set they are searched from the front instead (the two give the
 * same lists: kept for comparison). */
void setLinearSearch(bool on);

/* ---- the agent tables ---- */

#define QEL_SPAN(Row, member) Span{static_cast<int16_t>(offsetof(Row, member)), static_cast<int16_t>(sizeof(Row::member))}
#define QEL_COL(Row, member, type) ColumnMap{QEL_SPAN(Row, member), type}
#define QEL_TF(format, Row, member, type) TraceField{format, QEL_SPAN(Row, member), type}
#define QEL_KEY(Row, member) KeyField{static_cast<int16_t>(offsetof(Row, member)), static_cast<int16_t>(offsetof(Row, member)), static_cast<int16_t>(sizeof(Row::member))}
#define QEL_RKEY(From, fm, To, tm) KeyField{static_cast<int16_t>(offsetof(From, fm)), static_cast<int16_t>(offsetof(To, tm)), static_cast<int16_t>(sizeof(To::tm))}
#define QEL_COPY(From, fm, To, tm) CopyField{static_cast<int16_t>(offsetof(From, fm)), static_cast<int16_t>(offsetof(To, tm)), static_cast<int16_t>(sizeof(To::tm))}
#define QEL_OFF(Row, member) static_cast<int16_t>(offsetof(Row, member))

/* QEL.SQACOLDS: cold queues, OTMA and APPC destinations among them. */
inline constexpr ColumnMap kColdMap[] = {
    QEL_COL(ColdRow, qtype, 'I'),      QEL_COL(ColdRow, qname, 'C'),      QEL_COL(ColdRow, qcnt, 'I'),
    QEL_COL(ColdRow, oldTime, 'C'),    QEL_COL(ColdRow, newTime, 'C'),    QEL_COL(ColdRow, destName, 'C'),
    QEL_COL(ColdRow, otmaTmem, 'C'),   QEL_COL(ColdRow, otmaTpipe, 'C'),  QEL_COL(ColdRow, appcLuName, 'C'),
    QEL_COL(ColdRow, appcLuSide, 'C'), QEL_COL(ColdRow, appcTpName, 'C'), QEL_COL(ColdRow, qnameTime, 'C'),
    QEL_COL(ColdRow, qnameTxmid, 'C'), QEL_COL(ColdRow, strucTyp, 'C'),   QEL_COL(ColdRow, idName, 'C'),
    QEL_COL(ColdRow, snexanm, 'C'),    QEL_COL(ColdRow, timestamp, 'C'),
};

inline constexpr TraceField kColdFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", ColdRow, originNode, 'C'), QEL_TF("QTYPE=%i\n", ColdRow, qtype, 'I'),
    QEL_TF("QNAME=%.16s\n", ColdRow, qname, 'C'),         QEL_TF("QCNT=%i\n", ColdRow, qcnt, 'I'),
    QEL_TF("OLDTIME=%.16s\n", ColdRow, oldTime, 'C'),     QEL_TF("NEWTIME=%.16s\n", ColdRow, newTime, 'C'),
    QEL_TF("DESTNAME=%.8s\n", ColdRow, destName, 'C'),    QEL_TF("OTMATMEM=%.16s\n", ColdRow, otmaTmem, 'C'),
    QEL_TF("OTMATPIPE=%.8s\n", ColdRow, otmaTpipe, 'C'),  QEL_TF("APPCLUNAME=%.17s\n", ColdRow, appcLuName, 'C'),
    QEL_TF("APPCLUSIDE=%.3s\n", ColdRow, appcLuSide, 'C'), QEL_TF("APPCTPNAME=%.64s\n", ColdRow, appcTpName, 'C'),
    QEL_TF("QNAMETIME=%.16s\n", ColdRow, qnameTime, 'C'), QEL_TF("QNAMETXMID=%.4s\n", ColdRow, qnameTxmid, 'C'),
    QEL_TF("STRUCTYP=%.4s\n", ColdRow, strucTyp, 'C'),    QEL_TF("IDNAME=%.8s\n", ColdRow, idName, 'C'),
    QEL_TF("SNEXANM=%.8s\n", ColdRow, snexanm, 'C'),      QEL_TF("TIMESTAMP=%.16s\n", ColdRow, timestamp, 'C'),
};

inline constexpr SummaryRules kColdSummary = {
    .keys = {
        {{QEL_KEY(ColdRow, idName), QEL_KEY(ColdRow, appcLuName), QEL_KEY(ColdRow, appcTpName)}, 3,
         "Summarize Queue Name data by APPC destination\n"},
        {{QEL_KEY(ColdRow, idName), QEL_KEY(ColdRow, otmaTmem), QEL_KEY(ColdRow, otmaTpipe)}, 3,
         "Summarize Queue Name data by OTMA destination\n"},
        {{QEL_KEY(ColdRow, idName), QEL_KEY(ColdRow, qtype), QEL_KEY(ColdRow, qname)}, 3,
         "Summarize Queue Name data by queue name\n"},
    },
    .keyCount = 3,
    .byQtype = true,
    .everyQnameTime = false,
    .qtype = QEL_OFF(ColdRow, qtype),
    .qcnt = QEL_OFF(ColdRow, qcnt),
    .oldTime = QEL_SPAN(ColdRow, oldTime),
    .newTime = QEL_SPAN(ColdRow, newTime),
    .qnameTime = QEL_SPAN(ColdRow, qnameTime),
    .qnameTxmid = QEL_SPAN(ColdRow, qnameTxmid),
};

inline constexpr CopyField kColdRollCopy[] = {
    QEL_COPY(ColdRow, originNode, ColdRollRow, originNode), QEL_COPY(ColdRow, qtype, ColdRollRow, qtype),
    QEL_COPY(ColdRow, qcnt, ColdRollRow, qcnt),             QEL_COPY(ColdRow, oldTime, ColdRollRow, oldTime),
    QEL_COPY(ColdRow, newTime, ColdRollRow, newTime),       QEL_COPY(ColdRow, strucTyp, ColdRollRow, strucTyp),
    QEL_COPY(ColdRow, idName, ColdRollRow, idName),         QEL_COPY(ColdRow, snexanm, ColdRollRow, snexanm),
    QEL_COPY(ColdRow, timestamp, ColdRollRow, timestamp),
};

inline constexpr TraceField kColdRollFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", ColdRollRow, originNode, 'C'), QEL_TF("QTYPE=%i\n", ColdRollRow, qtype, 'I'),
    QEL_TF("QCNT=%i\n", ColdRollRow, qcnt, 'I'),              QEL_TF("OLDTIME=%.16s\n", ColdRollRow, oldTime, 'C'),
    QEL_TF("NEWTIME=%.16s\n", ColdRollRow, newTime, 'C'),     QEL_TF("STRUCTYP=%.4s\n", ColdRollRow, strucTyp, 'C'),
    QEL_TF("IDNAME=%.8s\n", ColdRollRow, idName, 'C'),        QEL_TF("SNEXANM=%.8s\n", ColdRollRow, snexanm, 'C'),
    QEL_TF("TIMESTAMP=%.16s\n", ColdRollRow, timestamp, 'C'), QEL_TF("DESTCNT=%i\n", ColdRollRow, destCnt, 'I'),
};

inline constexpr RollRules kColdRoll = {
    .rowSize = sizeof(ColdRollRow),
    .key = {{QEL_RKEY(ColdRow, idName, ColdRollRow, idName), QEL_RKEY(ColdRow, qtype, ColdRollRow, qtype)}, 2,
            "Summarizing data by Queue Type\n"},
    .copy = kColdRollCopy,
    .copyCount = static_cast<int32_t>(std::size(kColdRollCopy)),
    .qcnt = QEL_OFF(ColdRollRow, qcnt),
    .counter = QEL_OFF(ColdRollRow, destCnt),
    .oldTime = QEL_SPAN(ColdRollRow, oldTime),
    .newTime = QEL_SPAN(ColdRollRow, newTime),
    .fields = kColdRollFields,
    .fieldCount = static_cast<int32_t>(std::size(kColdRollFields)),
};

inline constexpr AgentTable kColdTable = {
    .select = "SELECT ORIGINNODE,QTYPE,QNAME,QCNT,OLDTIME,NEWTIME,DESTNAME,OTMATMEM,OTMATPIPE,APPCLUNAME,"
              "APPCLUSIDE,APPCTPNAME,QNAMETIME,QNAMETXMID,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
    .from = " FROM QEL.SQACOLDS",
    .agent = " WHERE SQACOLDS.ORIGINNODE = '",
    .group = " AND SQACOLDS.IDNAME = '",
    .columns = 18,
    .rowSize = sizeof(ColdRow),
    .map = kColdMap,
    .snexanm = QEL_OFF(ColdRow, snexanm),
    .fields = kColdFields,
    .fieldCount = static_cast<int32_t>(std::size(kColdFields)),
    .summary = &kColdSummary,
    .roll = &kColdRoll,
};

/* QEL.SQAOTMAS: OTMA destinations by transaction member and pipe. */
inline constexpr ColumnMap kOtmaMap[] = {
    QEL_COL(OtmaRow, qnameTime, 'C'), QEL_COL(OtmaRow, qnameTxmid, 'C'), QEL_COL(OtmaRow, tmember, 'C'),
    QEL_COL(OtmaRow, tpipe, 'C'),     QEL_COL(OtmaRow, qcnt, 'I'),       QEL_COL(OtmaRow, oldTime, 'C'),
    QEL_COL(OtmaRow, newTime, 'C'),   QEL_COL(OtmaRow, strucTyp, 'C'),   QEL_COL(OtmaRow, qtype, 'I'),
    QEL_COL(OtmaRow, idName, 'C'),    QEL_COL(OtmaRow, snexanm, 'C'),    QEL_COL(OtmaRow, timestamp, 'C'),
};

inline constexpr TraceField kOtmaFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", OtmaRow, originNode, 'C'), QEL_TF("QNAMETIME=%.16s\n", OtmaRow, qnameTime, 'C'),
    QEL_TF("QNAMETXMID=%.4s\n", OtmaRow, qnameTxmid, 'C'), QEL_TF("TMEMBER=%.16s\n", OtmaRow, tmember, 'C'),
    QEL_TF("TPIPE=%.8s\n", OtmaRow, tpipe, 'C'),          QEL_TF("QCNT=%i\n", OtmaRow, qcnt, 'I'),
    QEL_TF("OLDTIME=%.16s\n", OtmaRow, oldTime, 'C'),     QEL_TF("NEWTIME=%.16s\n", OtmaRow, newTime, 'C'),
    QEL_TF("STRUCTYP=%.4s\n", OtmaRow, strucTyp, 'C'),    QEL_TF("QTYPE=%i\n", OtmaRow, qtype, 'I'),
    QEL_TF("IDNAME=%.8s\n", OtmaRow, idName, 'C'),        QEL_TF("SNEXANM=%.8s\n", OtmaRow, snexanm, 'C'),
    QEL_TF("TIMESTAMP=%.16s\n", OtmaRow, timestamp, 'C'),
};

inline constexpr SummaryRules kOtmaSummary = {
    .keys = {{{QEL_KEY(OtmaRow, idName), QEL_KEY(OtmaRow, tmember), QEL_KEY(OtmaRow, tpipe)}, 3,
              "Summarize Queue Name data by Tmember and Tpipe\n"}},
    .keyCount = 1,
    .byQtype = false,
    .everyQnameTime = true,
    .qtype = QEL_OFF(OtmaRow, qtype),
    .qcnt = QEL_OFF(OtmaRow, qcnt),
    .oldTime = QEL_SPAN(OtmaRow, oldTime),
    .newTime = QEL_SPAN(OtmaRow, newTime),
    .qnameTime = QEL_SPAN(OtmaRow, qnameTime),
    .qnameTxmid = QEL_SPAN(OtmaRow, qnameTxmid),
};

inline constexpr CopyField kOtmaRollCopy[] = {
    QEL_COPY(OtmaRow, originNode, OtmaRollRow, originNode), QEL_COPY(OtmaRow, tmember, OtmaRollRow, tmember),
    QEL_COPY(OtmaRow, qcnt, OtmaRollRow, qcnt),             QEL_COPY(OtmaRow, oldTime, OtmaRollRow, oldTime),
    QEL_COPY(OtmaRow, newTime, OtmaRollRow, newTime),       QEL_COPY(OtmaRow, strucTyp, OtmaRollRow, strucTyp),
    QEL_COPY(OtmaRow, qtype, OtmaRollRow, qtype),           QEL_COPY(OtmaRow, idName, OtmaRollRow, idName),
    QEL_COPY(OtmaRow, snexanm, OtmaRollRow, snexanm),       QEL_COPY(OtmaRow, timestamp, OtmaRollRow, timestamp),
};

inline constexpr TraceField kOtmaRollFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", OtmaRollRow, originNode, 'C'), QEL_TF("TMEMBER=%.16s\n", OtmaRollRow, tmember, 'C'),
    QEL_TF("QCNT=%i\n", OtmaRollRow, qcnt, 'I'),              QEL_TF("TPIPECNT=%i\n", OtmaRollRow, tpipeCnt, 'I'),
    QEL_TF("OLDTIME=%.16s\n", OtmaRollRow, oldTime, 'C'),     QEL_TF("NEWTIME=%.16s\n", OtmaRollRow, newTime, 'C'),
    QEL_TF("STRUCTYP=%.4s\n", OtmaRollRow, strucTyp, 'C'),    QEL_TF("QTYPE=%i\n", OtmaRollRow, qtype, 'I'),
    QEL_TF("IDNAME=%.8s\n", OtmaRollRow, idName, 'C'),        QEL_TF("SNEXANM=%.8s\n", OtmaRollRow, snexanm, 'C'),
    QEL_TF("TIMESTAMP=%.16s\n", OtmaRollRow, timestamp, 'C'),
};

inline constexpr RollRules kOtmaRoll = {
    .rowSize = sizeof(OtmaRollRow),
    .key = {{QEL_RKEY(OtmaRow, idName, OtmaRollRow, idName), QEL_RKEY(OtmaRow, tmember, OtmaRollRow, tmember)}, 2,
            "Summarizing data by Tmember\n"},
    .copy = kOtmaRollCopy,
    .copyCount = static_cast<int32_t>(std::size(kOtmaRollCopy)),
    .qcnt = QEL_OFF(OtmaRollRow, qcnt),
    .counter = QEL_OFF(OtmaRollRow, tpipeCnt),
    .oldTime = QEL_SPAN(OtmaRollRow, oldTime),
    .newTime = QEL_SPAN(OtmaRollRow, newTime),
    .fields = kOtmaRollFields,
    .fieldCount = static_cast<int32_t>(std::size(kOtmaRollFields)),
};

inline constexpr AgentTable kOtmaTable = {
    .select = "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,TMEMBER,TPIPE,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,"
              "SNEXANM,TIMESTAMP",
    .from = " FROM QEL.SQAOTMAS",
    .agent = " WHERE SQAOTMAS.ORIGINNODE = '",
    .group = " AND SQAOTMAS.IDNAME = '",
    .columns = 13,
    .rowSize = sizeof(OtmaRow),
    .map = kOtmaMap,
    .snexanm = QEL_OFF(OtmaRow, snexanm),
    .fields = kOtmaFields,
    .fieldCount = static_cast<int32_t>(std::size(kOtmaFields)),
    .summary = &kOtmaSummary,
    .roll = &kOtmaRoll,
};

/* QEL.SQAAPPCS: APPC destinations by LU and TP name. */
inline constexpr ColumnMap kAppcMap[] = {
    QEL_COL(AppcRow, qnameTime, 'C'), QEL_COL(AppcRow, qnameTxmid, 'C'), QEL_COL(AppcRow, qtype, 'I'),
    QEL_COL(AppcRow, qcnt, 'I'),      QEL_COL(AppcRow, luName, 'C'),     QEL_COL(AppcRow, luisSide, 'C'),
    QEL_COL(AppcRow, tpName, 'C'),    QEL_COL(AppcRow, oldTime, 'C'),    QEL_COL(AppcRow, newTime, 'C'),
    QEL_COL(AppcRow, modeName, 'C'),  QEL_COL(AppcRow, convType, 'C'),   QEL_COL(AppcRow, syncLvl, 'C'),
    QEL_COL(AppcRow, strucTyp, 'C'),  QEL_COL(AppcRow, idName, 'C'),     QEL_COL(AppcRow, snexanm, 'C'),
    QEL_COL(AppcRow, timestamp, 'C'),
};

inline constexpr TraceField kAppcFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", AppcRow, originNode, 'C'), QEL_TF("QNAMETIME=%.16s\n", AppcRow, qnameTime, 'C'),
    QEL_TF("QNAMETXMID=%.4s\n", AppcRow, qnameTxmid, 'C'), QEL_TF("QTYPE=%i\n", AppcRow, qtype, 'I'),
    QEL_TF("QCNT=%i\n", AppcRow, qcnt, 'I'),              QEL_TF("LUNAME=%.17s\n", AppcRow, luName, 'C'),
    QEL_TF("TPNAME=%.64s\n", AppcRow, tpName, 'C'),       QEL_TF("OLDTIME=%.16s\n", AppcRow, oldTime, 'C'),
    QEL_TF("NEWTIME=%.16s\n", AppcRow, newTime, 'C'),     QEL_TF("MODENAME=%.8s\n", AppcRow, modeName, 'C'),
    QEL_TF("CONVTYPE=%c\n", AppcRow, convType, '1'),      QEL_TF("SYNCLVL=%c\n", AppcRow, syncLvl, '1'),
    QEL_TF("STRUCTYP=%.4s\n", AppcRow, strucTyp, 'C'),    QEL_TF("IDNAME=%.8s\n", AppcRow, idName, 'C'),
    QEL_TF("SNEXANM=%.8s\n", AppcRow, snexanm, 'C'),      QEL_TF("LUISSIDE=%.3s\n", AppcRow, luisSide, 'C'),
    QEL_TF("TIMESTAMP=%.16s\n", AppcRow, timestamp, 'C'),
};

inline constexpr SummaryRules kAppcSummary = {
    .keys = {{{QEL_KEY(AppcRow, idName), QEL_KEY(AppcRow, luName), QEL_KEY(AppcRow, tpName)}, 3,
              "Summarize Queue Name data by LUname and TPname\n"}},
    .keyCount = 1,
    .byQtype = false,
    .everyQnameTime = true,
    .qtype = QEL_OFF(AppcRow, qtype),
    .qcnt = QEL_OFF(AppcRow, qcnt),
    .oldTime = QEL_SPAN(AppcRow, oldTime),
    .newTime = QEL_SPAN(AppcRow, newTime),
    .qnameTime = QEL_SPAN(AppcRow, qnameTime),
    .qnameTxmid = QEL_SPAN(AppcRow, qnameTxmid),
};

inline constexpr CopyField kAppcRollCopy[] = {
    QEL_COPY(AppcRow, originNode, AppcRollRow, originNode), QEL_COPY(AppcRow, qtype, AppcRollRow, qtype),
    QEL_COPY(AppcRow, qcnt, AppcRollRow, qcnt),             QEL_COPY(AppcRow, luName, AppcRollRow, luName),
    QEL_COPY(AppcRow, oldTime, AppcRollRow, oldTime),       QEL_COPY(AppcRow, newTime, AppcRollRow, newTime),
    QEL_COPY(AppcRow, strucTyp, AppcRollRow, strucTyp),     QEL_COPY(AppcRow, idName, AppcRollRow, idName),
    QEL_COPY(AppcRow, snexanm, AppcRollRow, snexanm),       QEL_COPY(AppcRow, luisSide, AppcRollRow, luisSide),
    QEL_COPY(AppcRow, timestamp, AppcRollRow, timestamp),
};

inline constexpr TraceField kAppcRollFields[] = {
    QEL_TF("ORIGNODE=%.32s\n", AppcRollRow, originNode, 'C'), QEL_TF("QTYPE=%i\n", AppcRollRow, qtype, 'I'),
    QEL_TF("QCNT=%i\n", AppcRollRow, qcnt, 'I'),              QEL_TF("TPCNT=%i\n", AppcRollRow, tpCnt, 'I'),
    QEL_TF("LUNAME=%.17s\n", AppcRollRow, luName, 'C'),       QEL_TF("OLDTIME=%.16s\n", AppcRollRow, oldTime, 'C'),
    QEL_TF("NEWTIME=%.16s\n", AppcRollRow, newTime, 'C'),     QEL_TF("STRUCTYP=%.4s\n", AppcRollRow, strucTyp, 'C'),
    QEL_TF("IDNAME=%.8s\n", AppcRollRow, idName, 'C'),        QEL_TF("SNEXANM=%.8s\n", AppcRollRow, snexanm, 'C'),
    QEL_TF("LUISSIDE=%.3s\n", AppcRollRow, luisSide, 'C'),    QEL_TF("TIMESTAMP=%.16s\n", AppcRollRow, timestamp, 'C'),
};

inline constexpr RollRules kAppcRoll = {
    .rowSize = sizeof(AppcRollRow),
    .key = {{QEL_RKEY(AppcRow, idName, AppcRollRow, idName), QEL_RKEY(AppcRow, luName, AppcRollRow, luName),
             QEL_RKEY(AppcRow, luisSide, AppcRollRow, luisSide)},
            3,
            "Summarizing data by LUname\n"},
    .copy = kAppcRollCopy,
    .copyCount = static_cast<int32_t>(std::size(kAppcRollCopy)),
    .qcnt = QEL_OFF(AppcRollRow, qcnt),
    .counter = QEL_OFF(AppcRollRow, tpCnt),
    .oldTime = QEL_SPAN(AppcRollRow, oldTime),
    .newTime = QEL_SPAN(AppcRollRow, newTime),
    .fields = kAppcRollFields,
    .fieldCount = static_cast<int32_t>(std::size(kAppcRollFields)),
};

inline constexpr AgentTable kAppcTable = {
    .select = "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,QTYPE,QCNT,LUNAME,LUISSIDE,TPNAME,OLDTIME,NEWTIME,MODENAME,"
              "CONVTYPE,SYNCLVL,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
    .from = " FROM QEL.SQAAPPCS",
    .agent = " WHERE SQAAPPCS.ORIGINNODE = '",
    .group = " AND SQAAPPCS.IDNAME = '",
    .columns = 17,
    .rowSize = sizeof(AppcRow),
    .map = kAppcMap,
    .snexanm = QEL_OFF(AppcRow, snexanm),
    .fields = kAppcFields,
    .fieldCount = static_cast<int32_t>(std::size(kAppcFields)),
    .summary = &kAppcSummary,
    .roll = &kAppcRoll,
};

/* QEL.SQATRANS, QEL.SQALTRMS, QEL.SQAFPPGS: counts by queue name and a second
 * name, passed through. */
inline constexpr ColumnMap kNameMap[] = {
    QEL_COL(NameRow, qname, 'C'),   QEL_COL(NameRow, name, 'C'),     QEL_COL(NameRow, qcnt, 'I'),
    QEL_COL(NameRow, oldTime, 'C'), QEL_COL(NameRow, newTime, 'C'),  QEL_COL(NameRow, strucTyp, 'C'),
    QEL_COL(NameRow, qtype, 'I'),   QEL_COL(NameRow, idName, 'C'),   QEL_COL(NameRow, snexanm, 'C'),
    QEL_COL(NameRow, timestamp, 'C'),
};

#define QEL_NAME_FIELDS(secondFormat)                                                                          \
    {                                                                                                          \
        QEL_TF("ORIGNNODE =%.32s\n", NameRow, originNode, 'C'), QEL_TF("QNAME     =%.16s\n", NameRow, qname, 'C'), \
            QEL_TF(secondFormat, NameRow, name, 'C'), QEL_TF("QCNT      =%i\n", NameRow, qcnt, 'I'),             \
            QEL_TF("OLDTIME   =%.16s\n", NameRow, oldTime, 'C'),                                                 \
            QEL_TF("NEWTIME   =%.16s\n", NameRow, newTime, 'C'),                                                 \
            QEL_TF("STRUCTYP  =%.4s\n", NameRow, strucTyp, 'C'), QEL_TF("QTYPE     =%i\n", NameRow, qtype, 'I'), \
            QEL_TF("IDNAME    =%.8s\n", NameRow, idName, 'C'), QEL_TF("SNEXANM   =%.8s\n", NameRow, snexanm, 'C'), \
            QEL_TF("TIMESTAMP =%.16s\n", NameRow, timestamp, 'C'),                                               \
    }
inline constexpr TraceField kTranFields[] = QEL_NAME_FIELDS("TRANNAME  =%.8s\n");
inline constexpr TraceField kLtrmFields[] = QEL_NAME_FIELDS("LTERM     =%.8s\n");
inline constexpr TraceField kFppgFields[] = QEL_NAME_FIELDS("PSBNAME   =%.8s\n");
#undef QEL_NAME_FIELDS

#define QEL_NAME_TABLE(second, table, fieldList)                                                               \
    AgentTable                                                                                                 \
    {                                                                                                          \
        .select = "SELECT ORIGINNODE,QNAME," second ",QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,TIMESTAMP", \
        .from = " FROM QEL." table, .agent = " WHERE " table ".ORIGINNODE = '",                                \
        .group = " AND " table ".IDNAME = '", .columns = 11, .rowSize = sizeof(NameRow), .map = kNameMap,       \
        .snexanm = QEL_OFF(NameRow, snexanm), .fields = fieldList,                                             \
        .fieldCount = static_cast<int32_t>(std::size(fieldList)), .summary = nullptr, .roll = nullptr,          \
    }
inline constexpr AgentTable kTranTable = QEL_NAME_TABLE("TRANNAME", "SQATRANS", kTranFields);
inline constexpr AgentTable kLtrmTable = QEL_NAME_TABLE("LTERM", "SQALTRMS", kLtrmFields);
inline constexpr AgentTable kFppgTable = QEL_NAME_TABLE("PSBNAME", "SQAFPPGS", kFppgFields);
#undef QEL_NAME_TABLE

#undef QEL_SPAN
#undef QEL_COL
#undef QEL_TF
#undef QEL_KEY
#undef QEL_RKEY
#undef QEL_COPY
#undef QEL_OFF

static_assert(std::size(kColdMap) == 17 && std::size(kOtmaMap) == 12 && std::size(kAppcMap) == 16 &&
              std::size(kNameMap) == 10, "every selected column but the first has a field");

} // namespace qel::sqs

#endif
