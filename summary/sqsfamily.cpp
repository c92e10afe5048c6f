/*
 * sqsfamily.cpp - first-call work, collector and summarizers of the
 * shared-queue summary modules QELSQS01 to QELSQS09.  The lists' indexes and
 * the ring of held rows are the summary index's (sqsindex.h); this file
 * calls them, and merges rows by the plain search where an index is not
 * kept.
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
 *
 * The summary list's index (SumIndex) also keeps each record's running
 * values (QCNT and the times a merge changes) in one dense entry, so that a
 * merge reads the record's key fields and writes that entry only; the
 * records take the running values over before the list is handed on
 * (summarizeFlush, at the end of every agent's rows).  summarizeSQS holds
 * the last rows it was given in a small ring and merges each a fixed number
 * of rows later, fetching its index slot and then its record's key fields
 * and running values into the cache meanwhile: with many destinations
 * nearly every merge would otherwise wait for memory twice, one row after
 * the other.  A traced merge, and the plain search,
 * take each row at once.
 */
#include "sqsfamily.h"
#include "sqsindex.h"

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

/* Counts are 32-bit: a sum beyond either end is held at that end. */
void addSaturated(char *p, int32_t add)
{
    int64_t s = static_cast<int64_t>(getInt(p)) + add;
    if (s > INT32_MAX) s = INT32_MAX;
    if (s < INT32_MIN) s = INT32_MIN;
    putInt(p, static_cast<int32_t>(s));
}

int timeCmp(const char *a, const char *b, Span s)
{
    return textCmp(a + s.off, b + s.off, static_cast<size_t>(s.width));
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
    /* The agent's last rows are merged before the next agent is asked. */
    if (at.summary && !summarizeFlush(m, w)) result = 0;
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

/* ---- merging a row into the summary list ---- */

/* The key kind of a row: by QTYPE where the table has several keys. */
int32_t rowKind(const SummaryRules &s, const char *row)
{
    if (!s.byQtype) return 0;
    int32_t qtype = getInt(row + s.qtype);
    return qtype == 7 ? 0 : qtype == 9 ? 1 : 2;
}

bool isDestination(const SummaryRules &s, int32_t kind)
{
    return !s.byQtype || kind != 2;  /* an APPC or OTMA destination row */
}

void mergeIntoRecord(const SummaryRules &s, char *rec, const char *row, bool destination)
{
    addSaturated(rec + s.qcnt, getInt(row + s.qcnt));
    if ((s.everyQnameTime || destination) && timeCmp(rec, row, s.qnameTime) > 0) {
        std::memcpy(rec + s.qnameTime.off, row + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width));
        std::memcpy(rec + s.qnameTxmid.off, row + s.qnameTxmid.off, static_cast<size_t>(s.qnameTxmid.width));
    }
    if (timeCmp(rec, row, s.oldTime) > 0)
        std::memcpy(rec + s.oldTime.off, row + s.oldTime.off, static_cast<size_t>(s.oldTime.width));
    if (timeCmp(rec, row, s.newTime) < 0)
        std::memcpy(rec + s.newTime.off, row + s.newTime.off, static_cast<size_t>(s.newTime.width));
}

/* A new record for the row at the front of the summary list; null (and the
 * message) when none can be obtained. */
char *addRecord(const Module &m, SqsWork *w, const Trk &t, const char *row)
{
    QTRC(t, TRK_DETAIL, "Adding New Record\n");
    char *rec = newRecord(w->sumTable);
    if (!rec) {
        QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
        return nullptr;
    }
    std::memcpy(rec, row, static_cast<size_t>(m.table->rowSize));
    return rec;
}

/* Merges one row by searching the list from the front. */
int mergeSearched(const Module &m, SqsWork *w, const Trk &t, const char *row, int32_t kind)
{
    const SummaryRules &s = *m.table->summary;
    QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
    const RsltAnchor *a = &w->sumTable->anchor;
    for (RsltLink *e = rsltStep(a, nullptr); e; e = rsltStep(a, e)) {
        char *rec = static_cast<char *>(rsltRow(e));
        if (!keyEqual(s.keys[kind], row, true, rec, false)) continue;
        QTRC(t, TRK_DETAIL, "Group Record Found\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        mergeIntoRecord(s, rec, row, isDestination(s, kind));
        QTRC(t, TRK_DETAIL, "Group Record Updates\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        return 1;
    }
    char *rec = addRecord(m, w, t, row);
    if (!rec) return 0;
    QTRC(t, TRK_DETAIL, "New Record Values\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

/* Merges one row through the index (made on the first row): into the running
 * values of the record of its key, or into a new record.  `hash` is the row
 * key's keyHash.  With `now` the record takes its new values at once (a
 * traced merge shows them); else it is marked for writeBackAll.  When the
 * index cannot be made or grow it is given up and the row is merged by the
 * search.  1, or 0 when a new record could not be obtained (the row is lost). */
int mergeIndexed(const Module &m, SqsWork *w, const Trk &t, const char *row, int32_t kind, uint32_t hash, bool now)
{
    const SummaryRules &s = *m.table->summary;
    if (!w->sumIndex && !(w->sumIndex = newSumIndex(s))) {
        dropSumIndex(w, s);
        return mergeSearched(m, w, t, row, kind);
    }
    SumIndex *ix = w->sumIndex;
    int64_t id = sumFind(ix, s.keys[kind], kind, row, hash);
    if (id >= 0) {
        QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
        SumState &st = stateOf(ix, static_cast<size_t>(id));
        if (now) {
            /* Only here is the record itself read: the trace shows it. */
            QTRC(t, TRK_DETAIL, "Group Record Found\n");
            traceFields(t, m.table->fields, m.table->fieldCount, ix->recs[id]);
            mergeIntoState(s, st, row, isDestination(s, kind));
            writeBack(ix, s, static_cast<uint32_t>(id));
            QTRC(t, TRK_DETAIL, "Group Record Updates\n");
            traceFields(t, m.table->fields, m.table->fieldCount, ix->recs[id]);
            return 1;
        }
        mergeIntoState(s, st, row, isDestination(s, kind));
        if (!st.dirty) {
            st.dirty = 1;
            ix->dirty[ix->dirtyCount++] = static_cast<uint32_t>(id);
        }
        return 1;
    }
    if (ix->count == ix->capacity && !growSumIndex(ix)) {
        dropSumIndex(w, s);
        return mergeSearched(m, w, t, row, kind);
    }
    QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
    char *rec = addRecord(m, w, t, row);
    if (!rec) return 0;
    sumAdd(ix, s, rec, kind, hash);
    QTRC(t, TRK_DETAIL, "New Record Values\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

/* Third stage: the oldest row held is merged and leaves the ring. */
int mergeOldest(const Module &m, SqsWork *w, const Trk &t)
{
    SumBatch *b = w->sumBatch;
    int32_t at = b->first;
    b->first = (b->first + 1) & (kRingRows - 1);
    --b->count;
    if (w->sumIndexOff) return mergeSearched(m, w, t, batchRow(b, at), b->kind[at]);
    return mergeIndexed(m, w, t, batchRow(b, at), b->kind[at], b->hash[at], false);
}

} // namespace

/* ---- summarizers ---- */

int summarizeSQS(const Module &m, SqsWork *w, const char *row)
{
    Trk t(trk_summarizeSQS, __LINE__);
    const SummaryRules &s = *m.table->summary;
    const int32_t rowSize = m.table->rowSize;
    /* Rows are held in the ring only while the index is kept and nothing of
     * the merge is traced, so that a trace shows every row merged as it came. */
    bool ring = !gLinear && !w->sumIndexOff && !w->sumBatchOff && !t.on(TRK_DETAIL | TRK_FLOW);
    if (ring && !w->sumBatch) {
        void *mem = heapAlloc(sizeof(SumBatch) + static_cast<size_t>(kRingRows) * static_cast<size_t>(rowSize));
        if (mem) {
            w->sumBatch = static_cast<SumBatch *>(mem);
            w->sumBatch->first = w->sumBatch->count = 0;
            w->sumBatch->rowSize = rowSize;
        } else {
            w->sumBatchOff = 1;
            ring = false;
        }
    }
    const int32_t kind = rowKind(s, row);
    if (!ring) {
        int result = summarizeFlush(m, w);
        if (gLinear && w->sumIndex) dropSumIndex(w, s);
        if (w->sumIndexOff || gLinear) {
            if (!mergeSearched(m, w, t, row, kind)) result = 0;
        } else if (!mergeIndexed(m, w, t, row, kind, keyHash(s.keys[kind], row, true), true)) {
            result = 0;
        }
        return t.ret(__LINE__, result);
    }
    SumBatch *b = w->sumBatch;
    int32_t at = (b->first + b->count) & (kRingRows - 1);
    ++b->count;
    std::memcpy(batchRow(b, at), row, static_cast<size_t>(rowSize));
    b->kind[at] = kind;
    uint32_t h = b->hash[at] = keyHash(s.keys[kind], row, true);
    if (const SumIndex *ix = w->sumIndex; ix && ix->capacity) {
        __builtin_prefetch(&ix->slots[kind][h & ix->mask]);
        if (b->count > kPeekDelay) peekRecord(ix, s, b, ringAt(b, kPeekDelay));
    }
    int result = b->count > kMergeDelay ? mergeOldest(m, w, t) : 1;
    return t.ret(__LINE__, result);
}

int summarizeFlush(const Module &m, SqsWork *w)
{
    SumBatch *b = w->sumBatch;
    bool rows = b && b->count > 0;
    if (!rows && !(w->sumIndex && w->sumIndex->dirtyCount)) return 1;
    Trk t(trk_summarizeSQS, __LINE__);
    int result = 1;
    while (b && b->count > 0)
        if (!mergeOldest(m, w, t)) result = 0;
    if (w->sumIndex) writeBackAll(w->sumIndex, *m.table->summary);
    return t.ret(__LINE__, result);
}

int summarizeSQT(const Module &m, SqsWork *w)
{
    Trk t(trk_summarizeSQT, __LINE__);
    const SummaryRules &s = *m.table->summary;
    const RollRules &r = *m.table->roll;
    QTRC(t, TRK_DETAIL, "%s", r.key.trace);

    List list{w->rollTable, w->rollIndex, w->rollIndexOff, &r.key, 1};
    int result = summarizeFlush(m, w);
    w->sumCursor = nullptr;
    while (RsltLink *e = rsltStep(w->sumList, w->sumCursor)) {
        w->sumCursor = e;
        const char *sum = static_cast<const char *>(rsltRow(e));
        QTRC(t, TRK_DETAIL, "Record to be Summarized\n");
        traceFields(t, m.table->fields, m.table->fieldCount, sum);

        char *rec = const_cast<char *>(listFind(list, 0, sum, keyHash(r.key, sum, true)));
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
    w->sumBatch = nullptr;
    w->sumBatchOff = 0;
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
    freeSumIndex(w->sumIndex);
    heapFree(w->sumBatch);
    w->sumBatch = nullptr;
    destroyTable(w->rollTable);
    destroyTable(w->sumTable);
    destroyTable(w->atnodes);
    destroyTable(w->origins);
    destroyTable(w->agents);
    w->sumList = w->rollList = nullptr;
    w->sumCursor = nullptr;
}

} // namespace qel::sqs
