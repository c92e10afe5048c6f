/*
 * sqdfamily.cpp - first-call work and collector of the detail plug-ins.
 */
#include "sqdfamily.h"

#include "qelask.h"
#include "qelfield.h"
#include "qelmsql.h"
#include "qelorigin.h"

#include <bit>
#include <cstdio>
#include <cstring>

// Answers a detail query in two stages. collect turns the equality filters into fixed-width fields
// of the work area, refuses the query when group or queue is missing or unusable, and builds the
// tables of origins, nodes and agents. collectSHAREDQ then sends a statement per group and agent
// through askAgent and copies each accepted row into w.result, whose anchor collect has already
// set as the emit list. The table handles live in the work area, so they outlast the call until
// destroy releases them.
QEL_TRACE_UNIT("level200");
QEL_TRACE_BLOCK(trk_collectSHAREDQ, "collectSHAREDQ");

namespace sqd {

namespace {

using qel::Call;
using qel::Trk;

constexpr int kResultPrimary = 50;
// Must equal the number of columns in each selectList and one more than the highest index in
// readRow (16). A row with another count is left out by collectSHAREDQ.
constexpr int kColumns = 17;

/* The query as its filters give it. */
struct DetailQuery {
    const DetailModule &d;
    const char         *word;   /* query word for the messages */
    int32_t             qtype;  /* 1 (transaction ready queue) unless a QTYPE filter says otherwise */
};

// A text that fills its field has no terminator, so each precision must match the size of its
// member in DetailRow; a larger one could print bytes of the next member.
void traceRow(const Trk &t, const DetailModule &d, const char *title, const DetailRow &r)
{
    if (!t.on(TRK_DETAIL)) return;
    TRK1_Printf(t.b, __LINE__, "%s", title);
    TRK1_Printf(t.b, __LINE__, "ORIGNNODE =%.32s\n", r.originNode);
    TRK1_Printf(t.b, __LINE__, "QNAME     =%.16s\n", r.qname);
    TRK1_Printf(t.b, __LINE__, "ILTERM    =%.8s\n", r.ilterm);
    TRK1_Printf(t.b, __LINE__, "NETMNODE  =%.8s\n", r.netmnode);
    TRK1_Printf(t.b, __LINE__, "IQTIME    =%.16s\n", r.iqtime);
    TRK1_Printf(t.b, __LINE__, "MSGLEN    =%i\n", r.msglen);
    // The module's own name is padded to ten characters to line up with the fixed labels: "DRRN"
    // prints as "DRRN      =".
    TRK1_Printf(t.b, __LINE__, "%-10s=%.8s\n", d.col7, r.col7);
    TRK1_Printf(t.b, __LINE__, "%-10s=%.8s\n", d.col8, r.col8);
    TRK1_Printf(t.b, __LINE__, "%-10s=%.8s\n", d.col9, r.col9);
    TRK1_Printf(t.b, __LINE__, "QTYPE     =%i\n", r.qtype);
    TRK1_Printf(t.b, __LINE__, "IDEST     =%.8s\n", r.idest);
    TRK1_Printf(t.b, __LINE__, "APPCOTMA  =%c\n", r.appcotma);
    TRK1_Printf(t.b, __LINE__, "STRUCTYP  =%.4s\n", r.structyp);
    TRK1_Printf(t.b, __LINE__, "ORIGTXM   =%.4s\n", r.origtxm);
    TRK1_Printf(t.b, __LINE__, "IDNAME    =%.8s\n", r.idname);
    TRK1_Printf(t.b, __LINE__, "SNEXANM   =%.8s\n", r.snexanm);
    TRK1_Printf(t.b, __LINE__, "TIMESTAMP =%.16s\n", r.timestamp);
}

/* Columns 2 to 17 of the fetched row, each cut to its field. */
void readRow(const qel::SqlRequest &r, DetailRow &row)
{
    using qel::sqlCol;
    // Indexes count from 0, so 1 is QNAME. Column 0, ORIGINNODE, is skipped because the row keeps
    // the query's own text, which collectSHAREDQ copies in beforehand.
    sqlCol(&r, 1, row.qname);
    sqlCol(&r, 2, row.ilterm);
    sqlCol(&r, 3, row.netmnode);
    sqlCol(&r, 4, row.iqtime);
    sqlCol(&r, 5, row.msglen);
    sqlCol(&r, 6, row.col7);
    sqlCol(&r, 7, row.col8);
    sqlCol(&r, 8, row.col9);
    sqlCol(&r, 9, row.qtype);
    sqlCol(&r, 10, row.idest);
    sqlCol(&r, 11, row.appcotma);
    sqlCol(&r, 12, row.structyp);
    sqlCol(&r, 13, row.origtxm);
    sqlCol(&r, 14, row.idname);
    sqlCol(&r, 15, row.snexanm);
    sqlCol(&r, 16, row.timestamp);
}

/* The statement for one agent and one group.  Every value that goes inside
 * a quoted literal has its single quotes doubled. */
void buildStatement(char (&sql)[1000], const DetailQuery &q, const DetailWork &w, const qel::RealNode &g,
                    const qel::AgentNode &a)
{
    const char *tab = q.d.agentTable;
    const size_t cap = sizeof sql;
    std::memset(sql, 0, cap);
    // For QELSQD01 and queue type 1 the finished text is the select list, then FROM QEL.SQATRAND
    // AT('node') WHERE SQATRAND.ORIGINNODE = '...' AND SQATRAND.IDNAME = '...' AND SQATRAND.QNAME
    // = '...' AND SQATRAND.QTYPE = 1 ; with the agent's real node in the AT clause.
    qel::sqlAppend(sql, cap, q.d.selectList);
    qel::sqlAppend(sql, cap, " FROM QEL.");
    qel::sqlAppend(sql, cap, tab);
    qel::sqlAppend(sql, cap, " AT('");
    qel::sqlAppendLiteral(sql, cap, a.realNode, qel::trimmedLen(a.realNode, sizeof a.realNode));
    qel::sqlAppend(sql, cap, "') WHERE ");
    qel::sqlAppend(sql, cap, tab);
    qel::sqlAppend(sql, cap, ".ORIGINNODE = '");
    qel::sqlAppendLiteral(sql, cap, a.agentOrigin, qel::trimmedLen(a.agentOrigin, sizeof a.agentOrigin));
    qel::sqlAppend(sql, cap, "' AND ");
    qel::sqlAppend(sql, cap, tab);
    qel::sqlAppend(sql, cap, ".IDNAME = '");
    qel::sqlAppendLiteral(sql, cap, g.group, qel::boundedLen(g.group, sizeof g.group));
    qel::sqlAppend(sql, cap, "' AND ");
    qel::sqlAppend(sql, cap, tab);
    qel::sqlAppend(sql, cap, ".QNAME = '");
    // A name of 16 characters fills w.qname completely, so its length is bounded by the field size
    // and not looked for past its end.
    qel::sqlAppendLiteral(sql, cap, w.qname, qel::boundedLen(w.qname, sizeof w.qname));
    qel::sqlAppend(sql, cap, "'");
    if (q.d.hasQtype) {
        char num[24];
        // The longest value, -2147483648, needs 11 characters plus the blank and the terminator,
        // well within 24.
        std::snprintf(num, sizeof num, "%d ", q.qtype);
        qel::sqlAppend(sql, cap, " AND ");
        qel::sqlAppend(sql, cap, tab);
        qel::sqlAppend(sql, cap, ".QTYPE = ");
        qel::sqlAppend(sql, cap, num);
    }
    qel::sqlAppend(sql, cap, ";");
}

/*
 * collectSHAREDQ: asks, for every group record, the agents one after the
 * other until a row of the group's cluster has arrived, and links every row
 * with the right column count at the front of the answer list.  Returns 1
 * when every step succeeded; 0 when any failed (a group without agents, a
 * request step, a row that could not be stored), in which case the caller
 * returns no row at all.
 */
int collectSHAREDQ(const DetailQuery &q, DetailWork &w, qel::NodeListBlock &nl)
{
    Trk t(trk_collectSHAREDQ, __LINE__);
    const qel::AskMessages msgs = {
        "QELSHQ05E UNABLE TO CREATE REQUEST FOR %.4s QUERY - STATUS=%d",
        "QELSHQ03E UNABLE TO OPEN REQUEST FOR %.4s QUERY - STATUS=%d",
        "QELSHQ02E UNABLE TO CLOSE REQUEST FOR %.4s QUERY - STATUS=%d",
        "QELSHQ04E UNABLE TO DROP REQUEST FOR %.4s QUERY - STATUS=%d",
        q.word,
    };
    // A failure only lowers this flag and the loops go on, so the remaining groups and agents are
    // still asked; one failure is enough for collect to answer end of data.
    int result = 1;
    for (qel::RealNode &g : qel::rsltRecords<qel::RealNode>(nl.groupList)) {
        QTRC(t, TRK_DETAIL, "Processing SQGROUP %.8s SYSNEXA %.8s\n", g.group, g.cluster);
        // Serves as the test for an empty agent list. The list is the same for every group, so
        // when it is empty each group takes this branch and is reported again by the closing loop,
        // as its gotData stays 0.
        if (qel::rsltStep(nl.agentList, nullptr) == nullptr) {
            result = 0;
            QMSG(t, TRK_ERROR,
                 "QELSHQ08W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - NO AGENTS ONLINE", q.word,
                 g.group, g.cluster);
            continue;
        }
        // The agents are not sorted by group: each group starts again at the head of the one list,
        // and the IDNAME predicate narrows the answer to the group.
        for (const qel::AgentNode &a : qel::rsltRecords<qel::AgentNode>(nl.agentList)) {
            // The row callback below sets gotData in the group record itself, hence the non-const
            // reference g. Using continue and not break lets the trace name each agent passed
            // over.
            if (g.gotData) {
                QTRC(t, TRK_DETAIL,
                     "Got data for SQGROUP %.8s SYSNEXA %.8s - Not distributing query to AgentNode %.32s at "
                     "RealNode %.32s\n",
                     g.group, g.cluster, a.agentOrigin, a.realNode);
                continue;
            }
            QTRC(t, TRK_DETAIL, "Distributing query for SQGROUP %.8s SYSNEXA %.8s to AgentNode %.32s at RealNode %.32s\n",
                 g.group, g.cluster, a.agentOrigin, a.realNode);
            char sql[1000];
            buildStatement(sql, q, w, g, a);
            QTRC(t, TRK_DETAIL, "SQL=%s\n", sql);

            int ok = qel::askAgent(t, sql, msgs, [&](const qel::SqlRequest &req) {
                DetailRow &row = w.row;
                // w.row is reused for each row. Clearing it keeps the spare bytes at zero, since
                // readRow never writes them.
                std::memset(&row, 0, sizeof row);
                std::memcpy(row.originNode, w.originNode, sizeof row.originNode);
                readRow(req, row);
                traceRow(t, q.d, "Row returned from agent\n", row);
                // A row of another cluster is still stored but leaves gotData at 0, so the next
                // agent is asked too. The comparison comes before the column check, so a row left
                // out there also counts as an answer.
                if (qel::sameField(row.snexanm, g.cluster)) g.gotData = 1;
                int cols = qel::sqlColumns(&req);
                // A wrong count drops this row only and leaves result at 1, whereas a failed
                // rsltAdd below voids the whole answer.
                if (cols != kColumns) {
                    QMSG_ALWAYS(t, "QELSHQ12E COLUMN COUNT OF %d DOES NOT EQUAL SQLDA COLUMNS OF %d", kColumns, cols);
                    return;
                }
                DetailRow *stored = qel::rsltAdd<DetailRow>(w.result);
                if (!stored) {
                    result = 0;
                    QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", q.word);
                    return;
                }
                std::memcpy(stored, &row, sizeof row);
                traceRow(t, q.d, "Adding row to result list\n", *stored);
            });
            if (!ok) result = 0;
        }
    }
    // Waits until all agents have been tried, because a later one may still answer for a group.
    // The message does not touch result: a queue without rows is a success with an empty list.
    for (const qel::RealNode &g : qel::rsltRecords<qel::RealNode>(nl.groupList))
        if (!g.gotData)
            QMSG(t, TRK_ERROR, "QELSHQ11I NO %.4s QUEUE DATA AVAILABLE FOR SQGROUP %.8s SYSNEXA %.8s", q.word, g.group,
                 g.cluster);
    return t.ret(__LINE__, result);
}

/* Creates one table of the query; reports and answers false when it cannot. */
template <class Rec> bool createTable(const Call &c, qel::RsltHeader **handle, int32_t primary, const char *name)
{
    // rsltInit answers 0 on success, which becomes true here.
    if (qel::rsltInit<Rec>(handle, primary) == 0) return true;
    QMSG_ALWAYS(c.trk, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", name);
    return false;
}

} // namespace

bool readQtype(const void *value, int len, int32_t *out)
{
    if (!value || len <= 0) {
        *out = 0;
        return true;
    }
    if (len > 8) return false;
    const unsigned char *b = static_cast<const unsigned char *>(value);
    const size_t n = static_cast<size_t>(len);
    uint64_t u = 0;
    // Takes the most significant byte first on either kind of machine. The bytes 05 01 give 0x0105
    // = 261 on a little-endian machine, where b[1] comes first, and 0x0501 = 1281 on a big-endian
    // one.
    for (size_t i = 0; i < n; ++i)
        u = (u << 8) | (std::endian::native == std::endian::little ? b[n - 1 - i] : b[i]);
    // Extends the sign of a short value: the single byte FF has bit 7 set, so all higher bits are
    // filled and the result is -1. Eight bytes need no extension, and shifting by 64 would be
    // undefined.
    if (n < 8 && ((u >> (8 * n - 1)) & 1)) u |= ~uint64_t{0} << (8 * n);
    int64_t s = static_cast<int64_t>(u);
    // The range test sees the extended value, so four bytes or fewer always pass, while 2147483648
    // sent in eight bytes is refused.
    if (s < INT32_MIN || s > INT32_MAX) return false;
    *out = static_cast<int32_t>(s);
    return true;
}

int collect(const DetailModule &d, const qel::ModuleDef &m, const Call &c)
{
    const Trk &t = c.trk;
    // c.work must be at least workSize(d) bytes. w and wq view the same memory, as base is the
    // first member of DetailWorkQ; wq stays null where the area ends with DetailWork.
    DetailWork &w = *reinterpret_cast<DetailWork *>(c.work);
    DetailWorkQ *wq = d.hasQtype ? reinterpret_cast<DetailWorkQ *>(c.work) : nullptr;
    const char *word = m.queryWord;

    w.groupFlag = 0;
    qel::blankFill(w.group);
    w.clusterFlag = 0;
    qel::blankFill(w.cluster);
    w.qnameFlag = 0;
    qel::blankFill(w.qname);
    qel::blankFill(w.originNode);
    if (wq) {
        wq->qtypeFlag = 0;
        wq->qtype = 0;
    }

    /* A value longer than its field cannot be cut without asking for
     * another queue or group: such a query is refused below. */
    bool qnameTooLong = false;
    bool qtypeBad = false;
    // The last equality filter on a column wins, along with its verdict: a QNAME that fits after
    // one that was too long clears qnameTooLong.
    while (const HxIndexFilter *f = qel::nextFilter(c.rh)) {
        const int len = static_cast<int>(qel::filterValueLen(f));
        const char *val = static_cast<const char *>(f->value);
        if (d.hasQtype)
            QTRC(t, TRK_DETAIL, "Index Filter Op=%d Col=%.*s Typ=%d Value=%.*s Length=%d\n", f->op,
                 HX_FILTER_COLNAME_LEN, f->colName, f->colType, len, val ? val : "", f->valueLen);
        else
            QTRC(t, TRK_DETAIL, "Index Filter Op %d Col %.*s Value %.*s Length %d\n", f->op, HX_FILTER_COLNAME_LEN,
                 f->colName, len, val ? val : "", f->valueLen);
        // Filters with other operators are traced but not used, so a QNAME given only in that way
        // counts as missing.
        if (f->op != HX_OP_EQUAL) continue;

        if (qel::filterIs(f, "QNAME")) {
            QTRC(t, TRK_DETAIL, "QNAME match Index Filter %d %.*s %.*s \n", f->op, HX_FILTER_COLNAME_LEN, f->colName,
                 len, val ? val : "");
            qnameTooLong = !qel::setFromFilter(w.qname, f);
            // Set even when the value was too long, so that the query is refused with QELSHQ17E
            // and not as a missing QNAME.
            w.qnameFlag = 1;
        } else if (wq && qel::filterIs(f, "QTYPE")) {
            int32_t v = 0;
            qtypeBad = !readQtype(val, len, &v);
            QTRC(t, TRK_DETAIL, "QTYPE match Index Filter %d %.*s %8X \n", f->op, HX_FILTER_COLNAME_LEN, f->colName,
                 static_cast<unsigned>(v));
            QTRC(t, TRK_DETAIL, "Valptr=%8X Valdata=%d\n", qel::hexAddr(val), len > 0 ? val[0] : 0);
            wq->qtype = v;
            wq->qtypeFlag = 1;
        } else if (qel::filterIs(f, "ORIGINNODE")) {
            QTRC(t, TRK_DETAIL, "ORIGINNODE = Index Filter %d %.*s %.*s \n", f->op, HX_FILTER_COLNAME_LEN,
                 f->colName, len, val ? val : "");
            /* A longer value names no node: every row would carry a cut
             * ORIGINNODE that differs from the query's. */
            const bool fits = qel::setFromFilter(w.originNode, f);
            qel::GroupNodeParts p = qel::splitGroupNode(w.originNode);
            // Clears what an earlier ORIGINNODE filter left, so that its cluster cannot be
            // combined with the group of this one.
            w.groupFlag = 0;
            w.clusterFlag = 0;
            qel::blankFill(w.group);
            qel::blankFill(w.cluster);
            // "GRP1:CLU1:SQGROUP" fills both group and cluster, "GRP1:SQGROUP" the group alone. A
            // text of another kind, or one that was too long, leaves both flags at 0 and is
            // refused below.
            if (fits && qel::isGroupKind(p, "SQGROUP")) {
                qel::setPadded(w.group, p.group, p.groupLen);
                w.groupFlag = 1;
                if (p.hasCluster) {
                    qel::setPadded(w.cluster, p.cluster, p.clusterLen);
                    w.clusterFlag = 1;
                }
            }
        }
    }

    // clusterFlag is set only along with groupFlag, so this holds exactly when no usable group was
    // named. A group without its cluster passes.
    if (!w.groupFlag && !w.clusterFlag) {
        QMSG_ALWAYS(t, "QELSHQ14E UNABLE TO RETRIEVE %.4s DETAIL - ORIGINNODE INVALID OR MISSING", word);
        return qel::kNoParmList;
    }
    if (!w.qnameFlag) {
        QMSG_ALWAYS(t, "QELSHQ15E UNABLE TO RETRIEVE %.4s DETAIL - QNAME MISSING", word);
        return qel::kNoParmList;
    }
    if (qnameTooLong) {
        QMSG_ALWAYS(t, "QELSHQ17E UNABLE TO RETRIEVE %.4s DETAIL - QNAME LONGER THAN %d CHARACTERS", word,
                    static_cast<int>(sizeof w.qname));
        return qel::kNoParmList;
    }
    if (qtypeBad) {
        QMSG_ALWAYS(t, "QELSHQ18E UNABLE TO RETRIEVE %.4s DETAIL - QTYPE VALUE NOT A 32-BIT INTEGER", word);
        return qel::kNoParmList;
    }
    // Applies only when the filter is absent. A QTYPE filter with an empty value sets the flag and
    // keeps type 0.
    if (wq && !wq->qtypeFlag) {
        QMSG_ALWAYS(t, "QELSHQ16W QTYPE MISSING FOR %.4s DETAIL - ASSUMING TRANRDYQ", word);
        wq->qtype = 1;
    }
    QTRC(t, TRK_DETAIL, "Data is being collected for SQGROUP=%.8s SYSNEXA=%.8s QNAME=%.16s\n", w.group, w.cluster,
         w.qname);

    if (!createTable<DetailRow>(c, &w.result, kResultPrimary, d.outTable)) return qel::kNoStorage;
    // Must follow createTable, which creates the table. Pointing at the anchor and not at a first
    // record lets the list take rows that collectSHAREDQ adds later.
    w.head.emitList = &w.result->anchor;

    qel::NodeListBlock nl{};
    if (const char *failed = qel::initNodeTables(nl, "SQSNODEAPI", w.origins, w.atnodes, w.agents)) {
        QMSG_ALWAYS(t, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", failed);
        return qel::kNoStorage;
    }

    // The order of these steps matters: the origin list must be filled before selectGroupNodes
    // searches it, and collectSHAREDQ needs the group and agent lists in place. An empty outcome
    // of any step ends the query without rows, not as an error code.
    if (qel::buildOrigList(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return qel::kEndOfData;
    }

    qel::GroupSelect sel{};
    sel.types = "SQG";
    sel.byGroup = true;
    std::memcpy(sel.group, w.group, sizeof sel.group);
    // Without a cluster in the query this is false and sel.cluster holds only blanks, so the
    // selection goes by group name alone.
    sel.byCluster = w.clusterFlag != 0;
    std::memcpy(sel.cluster, w.cluster, sizeof sel.cluster);
    if (qel::selectGroupNodes(nl.originList, sel) == 0) {
        QMSG(t, TRK_ERROR,
             "QELSHQ09W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - SQGROUP NOT ONLINE", word,
             w.group, w.cluster);
        return qel::kEndOfData;
    }

    if (qel::buildNodeList2(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildNodeList2 returned no data\n");
        return qel::kEndOfData;
    }

    // The 0 for modules without a queue type is never used, since buildStatement reads qtype only
    // under hasQtype.
    DetailQuery q{d, word, wq ? wq->qtype : 0};
    if (collectSHAREDQ(q, w, nl) == 0) {
        QTRC(t, TRK_DETAIL, "collectSHAREDQ returned FALSE, EOD no data\n");
        return qel::kEndOfData;
    }
    return qel::kOk;
}

void destroy(qel::WorkHead *work)
{
    // Valid for DetailWorkQ as well, which begins with a DetailWork; its two extra integers own
    // nothing.
    DetailWork *w = reinterpret_cast<DetailWork *>(work);
    qel::destroyTable(w->result);
    qel::destroyTable(w->atnodes);
    qel::destroyTable(w->origins);
    qel::destroyTable(w->agents);
}

} // namespace sqd
