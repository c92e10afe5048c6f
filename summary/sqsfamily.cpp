/*
 * sqsfamily.cpp - first-call work, collector and summarizers of the
 * shared-queue summary modules QELSQS01 to QELSQS09.
 *
 * The first process call reads the IDNAME and ORIGINNODE filters, creates the
 * tables, lists the origin nodes, selects the groups to ask, resolves them
 * into group and agent records, and has collectSHAREDQ ask the agents of
 * every group in turn until one has answered for it.  Every row is merged
 * into the summary list (summarizeSQS) or, for the name tables, stored as it
 * came; the roll-up modules roll the summary list up once more
 * (summarizeSQT).  The frame then hands the answer over row by row.
 *
 * The summary and roll-up lists are searched for the first record (newest
 * first) whose key fields equal the row's.  An index beside each list keeps
 * that search independent of the list's length: for every key kind it maps
 * the key bytes of every record to the NEWEST record with those bytes, which
 * is exactly the record the walk from the front would find.  Records are
 * only added, and never change their key fields, so the index stays right by
 * overwriting on every insert.  Where a list has several key kinds (the
 * cold-queue keys chosen by QTYPE) every record is entered under every kind,
 * because an APPC or OTMA row's key also matches records of other queue
 * types.  When the index cannot get memory it is dropped and the list is
 * searched from the front for the rest of the query.
 */
#include "sqsfamily.h"

#include "qelask.h"
#include "qelorigin.h"

#include "qelfield.h"
#include "qelheap.h"
#include "qelmsql.h"

#include <climits>
#include <cstdio>
#include <cstring>

QEL_TRACE_UNIT("level200");

namespace qel::sqs {

QEL_TRACE_BLOCK(trk_collectSHAREDQ, "collectSHAREDQ");
QEL_TRACE_BLOCK(trk_summarizeSQS, "summarizeSQS");
QEL_TRACE_BLOCK(trk_summarizeSQT, "summarizeSQT");

namespace {

constexpr int32_t kRowPrimary = 50;   /* answer rows per result-table block */
constexpr size_t  kSqlSize = 1000;

bool gLinear = false;

int32_t getInt(const char *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void putInt(char *p, int32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

/* Counts are 32-bit: a sum beyond either end is held at that end. */
void addSaturated(char *p, int32_t add)
{
    int64_t s = static_cast<int64_t>(getInt(p)) + add;
    if (s > INT32_MAX) s = INT32_MAX;
    if (s < INT32_MIN) s = INT32_MIN;
    putInt(p, static_cast<int32_t>(s));
}

/* Times are texts of one format: byte order is time order. */
int timeCmp(const char *a, const char *b, Span s)
{
    return std::memcmp(a + s.off, b + s.off, static_cast<size_t>(s.width));
}

void traceFields(const Trk &t, const TraceField *f, int32_t n, const char *row)
{
    if (!t.on(TRK_DETAIL)) return;
    for (int32_t i = 0; i < n; ++i) {
        const char *p = row + f[i].span.off;
        if (f[i].type == 'I')
            TRK1_Printf(t.b, __LINE__, f[i].format, getInt(p));
        else if (f[i].type == '1')
            TRK1_Printf(t.b, __LINE__, f[i].format, *p);
        else
            TRK1_Printf(t.b, __LINE__, f[i].format, p);
    }
}

/* ---- key comparison and the list index ---- */

/* probe: the fields are read at their probe offsets, else at their record
 * offsets. */
bool keyEqual(const Key &k, const char *a, bool aProbe, const char *b, bool bProbe)
{
    for (int32_t i = 0; i < k.count; ++i) {
        const KeyField &f = k.fields[i];
        if (std::memcmp(a + (aProbe ? f.probeOff : f.recOff), b + (bProbe ? f.probeOff : f.recOff),
                        static_cast<size_t>(f.width)) != 0)
            return false;
    }
    return true;
}

uint32_t keyHash(const Key &k, const char *row, bool probe)
{
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t i = 0; i < k.count; ++i) {
        const KeyField &f = k.fields[i];
        const unsigned char *p = reinterpret_cast<const unsigned char *>(row + (probe ? f.probeOff : f.recOff));
        size_t n = static_cast<size_t>(f.width);
        while (n >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            h = (h ^ v) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
            p += 8;
            n -= 8;
        }
        uint64_t v = 0;
        for (size_t j = 0; j < n; ++j) v = (v << 8) | p[j];
        h = (h ^ v ^ (static_cast<uint64_t>(n) << 56)) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

struct Slot {
    const char *rec;    /* null: empty */
    uint32_t    hash;
};

struct KindIndex {
    Slot    *slots;
    uint32_t mask;      /* slot count - 1 */
    uint32_t used;
};

} // namespace

struct ListIndex {
    KindIndex kinds[3];
    int32_t   count;
};

namespace {

constexpr uint32_t kFirstSlots = 64;

Slot *newSlots(uint32_t n)
{
    void *p = heapAlloc(sizeof(Slot) * n);
    if (p) std::memset(p, 0, sizeof(Slot) * n);
    return static_cast<Slot *>(p);
}

void freeIndex(ListIndex *&ix)
{
    if (!ix) return;
    for (int32_t i = 0; i < ix->count; ++i) heapFree(ix->kinds[i].slots);
    heapFree(ix);
    ix = nullptr;
}

ListIndex *newIndex(int32_t kinds)
{
    auto *ix = static_cast<ListIndex *>(heapAlloc(sizeof(ListIndex)));
    if (!ix) return nullptr;
    std::memset(ix, 0, sizeof *ix);
    for (int32_t i = 0; i < kinds; ++i) {
        ix->kinds[i].slots = newSlots(kFirstSlots);
        if (!ix->kinds[i].slots) {
            freeIndex(ix);
            return nullptr;
        }
        ix->kinds[i].mask = kFirstSlots - 1;
        ix->count = i + 1;
    }
    return ix;
}

const char *indexFind(const KindIndex &ki, const Key &k, const char *probe)
{
    uint32_t h = keyHash(k, probe, true);
    for (uint32_t i = h & ki.mask;; i = (i + 1) & ki.mask) {
        const Slot &s = ki.slots[i];
        if (!s.rec) return nullptr;
        if (s.hash == h && keyEqual(k, probe, true, s.rec, false)) return s.rec;
    }
}

bool grow(KindIndex &ki)
{
    uint32_t n = (ki.mask + 1) * 2;
    if (n == 0 || n > (UINT32_MAX / 2) || n > SIZE_MAX / sizeof(Slot)) return false;
    Slot *slots = newSlots(n);
    if (!slots) return false;
    for (uint32_t i = 0; i <= ki.mask; ++i) {
        const Slot &s = ki.slots[i];
        if (!s.rec) continue;
        uint32_t j = s.hash & (n - 1);
        while (slots[j].rec) j = (j + 1) & (n - 1);
        slots[j] = s;
    }
    heapFree(ki.slots);
    ki.slots = slots;
    ki.mask = n - 1;
    return true;
}

/* Enters a new record under its key; it replaces an older record with the
 * same key bytes, because the newer one comes first in the list.  False when
 * the index cannot grow. */
bool indexAdd(KindIndex &ki, const Key &k, const char *rec)
{
    if ((ki.used + 1) * 2 > ki.mask + 1 && !grow(ki)) return false;
    uint32_t h = keyHash(k, rec, false);
    for (uint32_t i = h & ki.mask;; i = (i + 1) & ki.mask) {
        Slot &s = ki.slots[i];
        if (!s.rec) {
            s.rec = rec;
            s.hash = h;
            ++ki.used;
            return true;
        }
        if (s.hash == h && keyEqual(k, rec, false, s.rec, false)) {
            s.rec = rec;
            return true;
        }
    }
}

/* One searchable list: its table, its index and what its keys are. */
struct List {
    RsltHeader *table;
    ListIndex *&index;
    int32_t    &indexOff;
    const Key  *keys;
    int32_t     keyCount;
};

/* The first record of the list whose `kind` key equals the probe's. */
const char *listFind(List &l, int32_t kind, const char *probe)
{
    const Key &k = l.keys[kind];
    if (!gLinear && !l.indexOff && l.index) return indexFind(l.index->kinds[kind], k, probe);
    const RsltAnchor *a = &l.table->anchor;
    for (RsltLink *e = rsltStep(a, nullptr); e; e = rsltStep(a, e)) {
        const char *rec = static_cast<const char *>(rsltRow(e));
        if (keyEqual(k, probe, true, rec, false)) return rec;
    }
    return nullptr;
}

/* A new record (already linked at the front) goes into the index under every
 * key kind.  Without memory the index is given up for the rest of the query. */
void listAdded(List &l, const char *rec)
{
    if (gLinear || l.indexOff) return;
    if (!l.index) l.index = newIndex(l.keyCount);
    bool ok = l.index != nullptr;
    for (int32_t i = 0; ok && i < l.keyCount; ++i) ok = indexAdd(l.index->kinds[i], l.keys[i], rec);
    if (!ok) {
        freeIndex(l.index);
        l.indexOff = 1;
    }
}

/* A new element of the table, linked at the front of its list; null when
 * none can be obtained. */
char *newRecord(RsltHeader *table)
{
    void *e = nullptr;
    if (RSLTget(table, &e) != 0) return nullptr;
    rsltLink(&table->anchor, static_cast<RsltLink *>(e));
    return static_cast<char *>(rsltRow(static_cast<RsltLink *>(e)));
}

/* ---- collection ---- */

/* Copies column i (0-based) of the fetched row into its field: the described
 * length, cut to the field, the rest blank; nothing beyond the described
 * columns is read. */
void copyColumn(const SqlRequest *r, int i, const ColumnMap &c, char *row)
{
    char *dst = row + c.span.off;
    if (c.type == 'I') {
        int32_t v;
        sqlCol(r, i, v);
        putInt(dst, v);
        return;
    }
    size_t width = static_cast<size_t>(c.span.width);
    size_t n = 0;
    const HxSqlda *d = r->output;
    if (d && i >= 0 && i < d->count && d->var[i].data && d->var[i].len > 0) {
        n = static_cast<size_t>(d->var[i].len);
        if (n > width) n = width;
        std::memcpy(dst, d->var[i].data, n);
    }
    std::memset(dst + n, ' ', width - n);
}

/* Builds the statement for one agent and one group. Every literal has its
 * single quotes doubled. */
void buildStatement(const AgentTable &at, const RealNode &g, const AgentNode &a, char (&sql)[kSqlSize])
{
    std::memset(sql, 0, sizeof sql);
    sqlAppend(sql, sizeof sql, at.select);
    sqlAppend(sql, sizeof sql, at.from);
    sqlAppend(sql, sizeof sql, " AT('");
    sqlAppendLiteral(sql, sizeof sql, a.realNode, trimmedLen(a.realNode, sizeof a.realNode));
    sqlAppend(sql, sizeof sql, "')");
    sqlAppend(sql, sizeof sql, at.agent);
    sqlAppendLiteral(sql, sizeof sql, a.agentOrigin, trimmedLen(a.agentOrigin, sizeof a.agentOrigin));
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, at.group);
    sqlAppendLiteral(sql, sizeof sql, g.group, boundedLen(g.group, sizeof g.group));
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, ";");
}

/* Stores a name-table row as it came, in front of the rows stored before. */
int storeRow(const Module &m, SqsWork *w, const Trk &t, const char *row)
{
    char *rec = newRecord(w->sumTable);
    if (!rec) {
        QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
        return 0;
    }
    std::memcpy(rec, row, static_cast<size_t>(m.table->rowSize));
    QTRC(t, TRK_DETAIL, "Adding row to result list\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

/* Asks one agent for the rows of one group.  1 when every step succeeded. */
int askAgent(const Module &m, SqsWork *w, const Trk &t, RealNode &g, const AgentNode &a)
{
    const AgentTable &at = *m.table;
    char sql[kSqlSize];
    buildStatement(at, g, a, sql);
    QTRC(t, TRK_DETAIL, "SQL=%s\n", sql);

    const AskMessages msgs = {
        .create = "QELSHQ05E UNABLE TO CREATE REQUEST FOR %.4s QUERY - STATUS=%d",
        .open = "QELSHQ03E UNABLE TO OPEN REQUEST FOR %.4s QUERY - STATUS=%d",
        .close = "QELSHQ02E UNABLE TO CLOSE REQUEST FOR %.4s QUERY - STATUS=%d",
        .drop = "QELSHQ04E UNABLE TO DROP REQUEST FOR %.4s QUERY - STATUS=%d",
        .word = m.queryWord,
    };
    int result = 1;
    char *row = rowBuffer(w);
    if (!qel::askAgent(t, sql, msgs, [&](const SqlRequest &req) {
            std::memcpy(row, w->noOriginFlag ? g.originNode : w->originText, 32);
            for (int32_t i = 1; i < at.columns; ++i) copyColumn(&req, i, at.map[i - 1], row);
            /* A row of the group's own cluster ends the asking for the group,
             * also when its column count refuses it below. */
            if (std::memcmp(row + at.snexanm, g.cluster, sizeof g.cluster) == 0) g.gotData = 1;
            int described = sqlColumns(&req);
            if (!at.summary) {
                QTRC(t, TRK_DETAIL, "Row returned from agent\n");
                traceFields(t, at.fields, at.fieldCount, row);
            }
            if (described != at.columns) {
                QMSG_ALWAYS(t, "QELSHQ12E COLUMN COUNT OF %d DOES NOT EQUAL SQLDA COLUMNS OF %d", at.columns,
                            described);
                return;
            }
            if (at.summary) {
                QTRC(t, TRK_DETAIL, "Detail Row Passed to summarizeSQS\n");
                traceFields(t, at.fields, at.fieldCount, row);
                if (!summarizeSQS(m, w, row)) result = 0;
            } else if (!storeRow(m, w, t, row)) {
                result = 0;
            }
        }))
        result = 0;
    return result;
}

/* ---- filters ---- */

/* Takes the group, and the cluster when it has one, from an ORIGINNODE text
 * of the form group:cluster:SQGROUP or group:SQGROUP; any other text names
 * no group.  Nothing beyond the 32 characters is read. */
void parseOriginNode(SqsWork *w)
{
    GroupNodeParts p = splitGroupNode(w->originText);
    if (!isGroupKind(p, "SQGROUP")) return;
    setPadded(w->group, p.group, p.groupLen);
    w->groupFlag = 1;
    if (p.hasCluster) {
        setPadded(w->cluster, p.cluster, p.clusterLen);
        w->clusterFlag = 1;
    }
}

/* Reads the index filters in the order the host hands them over.  A later
 * value replaces what an earlier filter set, cut to its field. */
void readFilters(SqsWork *w, const Call &c)
{
    const Trk &t = c.trk;
    while (const HxIndexFilter *f = nextFilter(c.rh)) {
        const size_t len = filterValueLen(f);
        const char *value = static_cast<const char *>(f->value);
        char col[HX_FILTER_COLNAME_LEN + 1];
        size_t colLen = boundedLen(f->colName, HX_FILTER_COLNAME_LEN);
        std::memcpy(col, f->colName, colLen);
        col[colLen] = '\0';
        char text[256];
        size_t textLen = len < sizeof text - 1 ? len : sizeof text - 1;
        if (textLen) std::memcpy(text, value, textLen);
        text[textLen] = '\0';
        QTRC(t, TRK_DETAIL, "Index Filter Op %d Col %s Value %s Length %d\n", f->op, col, text, f->valueLen);
        if (f->op != HX_OP_EQUAL) continue;
        if (filterIs(f, "IDNAME")) {
            QTRC(t, TRK_DETAIL, "IDNAME match Index Filter %d %s %s \n", f->op, col, text);
            setFromFilter(w->group, f);
            w->groupFlag = 1;
        } else if (filterIs(f, "ORIGINNODE")) {
            QTRC(t, TRK_DETAIL, "ORIGINNODE = Index Filter %d %s %s \n", f->op, col, text);
            w->noOriginFlag = 0;
            setFromFilter(w->originText, f);
            parseOriginNode(w);
        }
    }
}

/* Marks the group origin nodes to resolve (and every host-system node, whose
 * agents buildNodeList2 lists); returns how many groups are selected. */
int selectGroups(SqsWork *w)
{
    GroupSelect sel{};
    sel.types = "SQG";
    sel.byGroup = w->groupFlag != 0;
    std::memcpy(sel.group, w->group, sizeof sel.group);
    sel.byCluster = w->clusterFlag != 0;
    std::memcpy(sel.cluster, w->cluster, sizeof sel.cluster);
    return selectGroupNodes(&w->origins->anchor, sel);
}

int createTable(const Trk &t, RsltHeader **h, size_t recSize, int32_t primary, const char *name)
{
    if (RSLTinit(h, static_cast<int32_t>(sizeof(RsltLink) + recSize), primary) != 0) {
        QMSG_ALWAYS(t, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", name);
        return 0;
    }
    return 1;
}

} // namespace

void setLinearSearch(bool on)
{
    gLinear = on;
}

/* ---- summarizers ---- */

int summarizeSQS(const Module &m, SqsWork *w, const char *row)
{
    Trk t(trk_summarizeSQS, __LINE__);
    const SummaryRules &s = *m.table->summary;
    int32_t kind = 0;
    bool destination = true;  /* an APPC or OTMA destination row */
    if (s.byQtype) {
        int32_t qtype = getInt(row + s.qtype);
        kind = qtype == 7 ? 0 : qtype == 9 ? 1 : 2;
        destination = kind != 2;
    }
    QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);

    List list{w->sumTable, w->sumIndex, w->sumIndexOff, s.keys, s.keyCount};
    char *rec = const_cast<char *>(listFind(list, kind, row));
    if (rec) {
        QTRC(t, TRK_DETAIL, "Group Record Found\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        addSaturated(rec + s.qcnt, getInt(row + s.qcnt));
        if ((s.everyQnameTime || destination) && timeCmp(rec, row, s.qnameTime) > 0) {
            std::memcpy(rec + s.qnameTime.off, row + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width));
            std::memcpy(rec + s.qnameTxmid.off, row + s.qnameTxmid.off, static_cast<size_t>(s.qnameTxmid.width));
        }
        if (timeCmp(rec, row, s.oldTime) > 0)
            std::memcpy(rec + s.oldTime.off, row + s.oldTime.off, static_cast<size_t>(s.oldTime.width));
        if (timeCmp(rec, row, s.newTime) < 0)
            std::memcpy(rec + s.newTime.off, row + s.newTime.off, static_cast<size_t>(s.newTime.width));
        QTRC(t, TRK_DETAIL, "Group Record Updates\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        return t.ret(__LINE__, 1);
    }

    QTRC(t, TRK_DETAIL, "Adding New Record\n");
    rec = newRecord(w->sumTable);
    if (!rec) {
        QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
        return t.ret(__LINE__, 0);
    }
    std::memcpy(rec, row, static_cast<size_t>(m.table->rowSize));
    listAdded(list, rec);
    QTRC(t, TRK_DETAIL, "New Record Values\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return t.ret(__LINE__, 1);
}

int summarizeSQT(const Module &m, SqsWork *w)
{
    Trk t(trk_summarizeSQT, __LINE__);
    const SummaryRules &s = *m.table->summary;
    const RollRules &r = *m.table->roll;
    QTRC(t, TRK_DETAIL, "%s", r.key.trace);

    List list{w->rollTable, w->rollIndex, w->rollIndexOff, &r.key, 1};
    int result = 1;
    w->sumCursor = nullptr;
    while (RsltLink *e = rsltStep(w->sumList, w->sumCursor)) {
        w->sumCursor = e;
        const char *sum = static_cast<const char *>(rsltRow(e));
        QTRC(t, TRK_DETAIL, "Record to be Summarized\n");
        traceFields(t, m.table->fields, m.table->fieldCount, sum);

        char *rec = const_cast<char *>(listFind(list, 0, sum));
        if (rec) {
            QTRC(t, TRK_DETAIL, "Summarizing Row into Group Record\n");
            addSaturated(rec + r.qcnt, getInt(sum + s.qcnt));
            addSaturated(rec + r.counter, 1);
            if (std::memcmp(rec + r.oldTime.off, sum + s.oldTime.off, static_cast<size_t>(r.oldTime.width)) > 0)
                std::memcpy(rec + r.oldTime.off, sum + s.oldTime.off, static_cast<size_t>(r.oldTime.width));
            if (std::memcmp(rec + r.newTime.off, sum + s.newTime.off, static_cast<size_t>(r.newTime.width)) < 0)
                std::memcpy(rec + r.newTime.off, sum + s.newTime.off, static_cast<size_t>(r.newTime.width));
            QTRC(t, TRK_DETAIL, "Group Record Updates\n");
            traceFields(t, r.fields, r.fieldCount, rec);
            continue;
        }

        QTRC(t, TRK_DETAIL, "Adding New Record\n");
        rec = newRecord(w->rollTable);
        if (!rec) {
            QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
            result = 0;
            break;
        }
        std::memset(rec, 0, static_cast<size_t>(r.rowSize));
        for (int32_t i = 0; i < r.copyCount; ++i)
            std::memcpy(rec + r.copy[i].to, sum + r.copy[i].from, static_cast<size_t>(r.copy[i].width));
        putInt(rec + r.counter, 1);
        listAdded(list, rec);
        QTRC(t, TRK_DETAIL, "New Record Values\n");
        traceFields(t, r.fields, r.fieldCount, rec);
    }
    w->sumCursor = nullptr;
    return t.ret(__LINE__, result);
}

/* ---- collector ---- */

int collectSHAREDQ(const Module &m, SqsWork *w, NodeListBlock *nl)
{
    Trk t(trk_collectSHAREDQ, __LINE__);
    int result = 1;
    int agents = 0;
    for (nl->agentCursor = rsltStep(nl->agentList, nullptr); nl->agentCursor;
         nl->agentCursor = rsltStep(nl->agentList, nl->agentCursor))
        ++agents;

    for (nl->groupCursor = rsltStep(nl->groupList, nullptr); nl->groupCursor;
         nl->groupCursor = rsltStep(nl->groupList, nl->groupCursor)) {
        RealNode &g = *rsltRec<RealNode>(nl->groupCursor);
        QTRC(t, TRK_DETAIL, "Processing SQGROUP %.8s SYSNEXA %.8s\n", g.group, g.cluster);
        if (agents == 0) {
            result = 0;
            QMSG(t, TRK_ERROR, "QELSHQ08W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - NO AGENTS ONLINE",
                 m.queryWord, g.group, g.cluster);
            continue;
        }
        for (nl->agentCursor = rsltStep(nl->agentList, nullptr); nl->agentCursor;
             nl->agentCursor = rsltStep(nl->agentList, nl->agentCursor)) {
            const AgentNode &a = *rsltRec<AgentNode>(nl->agentCursor);
            if (g.gotData) {
                QTRC(t, TRK_DETAIL,
                     "Got data for SQGROUP %.8s SYSNEXA %.8s - Not distributing query to AgentNode %.32s at RealNode "
                     "%.32s\n",
                     g.group, g.cluster, a.agentOrigin, a.realNode);
                continue;
            }
            QTRC(t, TRK_DETAIL, "Distributing query for SQGROUP %.8s SYSNEXA %.8s to AgentNode %.32s at RealNode %.32s\n",
                 g.group, g.cluster, a.agentOrigin, a.realNode);
            if (!askAgent(m, w, t, g, a)) result = 0;
        }
    }

    for (const RealNode &g : rsltRecords<RealNode>(nl->groupList))
        if (!g.gotData)
            QMSG(t, TRK_ERROR, "QELSHQ11I NO %.4s QUEUE DATA AVAILABLE FOR SQGROUP %.8s SYSNEXA %.8s", m.queryWord,
                 g.group, g.cluster);
    return t.ret(__LINE__, result);
}

/* ---- first call and clean-up ---- */

int firstCall(const Module &m, const Call &c)
{
    const Trk &t = c.trk;
    SqsWork *w = reinterpret_cast<SqsWork *>(c.work);

    w->sumList = w->rollList = nullptr;
    w->sumCursor = nullptr;
    w->sumIndexOff = w->rollIndexOff = 0;
    w->groupFlag = 0;
    blankFill(w->group);
    w->clusterFlag = 0;
    blankFill(w->cluster);
    w->noOriginFlag = 1;
    blankFill(w->originText);
    std::memset(rowBuffer(w), 0, static_cast<size_t>(m.table->rowSize));

    readFilters(w, c);
    if (w->groupFlag)
        QTRC(t, TRK_DETAIL, "Data is being collected for SQGROUP %.8s SYSNEXA %.8s\n", w->group, w->cluster);
    else
        QTRC(t, TRK_DETAIL, "Data is being collected for all SQGROUPs\n");

    if (!createTable(t, &w->sumTable, static_cast<size_t>(m.table->rowSize), kRowPrimary, m.sumName))
        return kNoStorage;
    w->sumList = &w->sumTable->anchor;

    NodeListBlock nl;
    std::memset(&nl, 0, sizeof nl);
    if (const char *failed = initNodeTables(nl, "SQSNODEAPI", w->origins, w->atnodes, w->agents)) {
        QMSG_ALWAYS(t, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", failed);
        return kNoStorage;
    }

    if (!buildOrigList(&nl)) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return kEndOfData;
    }
    if (selectGroups(w) == 0) {
        if (w->groupFlag)
            QMSG(t, TRK_ERROR,
                 "QELSHQ09W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - SQGROUP NOT ONLINE",
                 m.queryWord, w->group, w->cluster);
        else
            QMSG(t, TRK_ERROR, "QELSHQ10W UNABLE TO PROCESS %.4s QUERY - NO SQGROUPS ONLINE", m.queryWord);
        return kEndOfData;
    }
    if (!buildNodeList2(&nl)) {
        QTRC(t, TRK_DETAIL, "buildNodeList2 returned no data\n");
        return kEndOfData;
    }
    if (!collectSHAREDQ(m, w, &nl)) {
        QTRC(t, TRK_DETAIL, "collectSHAREDQ returned FALSE, EOD no data\n");
        return kEndOfData;
    }

    if (m.shape == Shape::RollUp) {
        if (!createTable(t, &w->rollTable, static_cast<size_t>(m.table->roll->rowSize), kRowPrimary, m.rollName))
            return kNoStorage;
        w->rollList = &w->rollTable->anchor;
        if (!summarizeSQT(m, w)) {
            QTRC(t, TRK_DETAIL, "summarizeSQT returned FALSE, EOD no data\n");
            return kEndOfData;
        }
        w->head.emitList = w->rollList;
    } else {
        w->head.emitList = w->sumList;
    }
    return kOk;
}

void destroy(WorkHead *head)
{
    SqsWork *w = reinterpret_cast<SqsWork *>(head);
    freeIndex(w->rollIndex);
    freeIndex(w->sumIndex);
    destroyTable(w->rollTable);
    destroyTable(w->sumTable);
    destroyTable(w->atnodes);
    destroyTable(w->origins);
    destroyTable(w->agents);
    w->sumList = w->rollList = nullptr;
    w->sumCursor = nullptr;
}

} // namespace qel::sqs
