/*
 * qellokml.cpp - QELLOKML: global lock conflicts.
 *
 * The first process call of a query reads the IDNAME and ORIGINNODE filters,
 * finds the on-line data-sharing groups and the agents at the hub, asks every
 * agent about every selected group for its rows of QEL.LCLOCKCNFL, keeps
 * owner and waiter rows apart, completes the waiters from their owners and
 * hands the waiter list (owners first, then waiters) to the host.
 */
#include "lokdata.h"

#include "qelask.h"
#include "qelfield.h"
#include "qelmsql.h"

#include <cstring>

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(ellokmsr, ellokmpr, ellokmts);
QEL_TRACE_BLOCK(trk_getLockData, "getLockData");

namespace lok {
namespace {

constexpr char kSelectList[] =
    "SELECT ORIGINNODE,ET_SYNCPOI,LK_ET,UPDATES,LK_HELD,PSTNR,TXMID,HOSID,JOBNAME,PSBNAME,TRANCODE,PST_STATUS,"
    "DCB_NO,LK_INTENT,LK_STATUS,SUBSYS,DB_AREA,TOKEN,REGIONTYP,IDNAME,TIMESTAMP,CTASKNUM,CTERMID,OPSTNR,OJOBNAME,"
    "OPSBNAME,OTRANCODE,OTXMID,OHOSID,IDENT,NEXANAME,LONGTOKN,CJOBNAME,TPMXNODE,TXMNODE,SEGDSPNA,SEGDSPID";

constexpr size_t kSqlCap = 1000;

LokWork *lokWork(qel::WorkHead *head)
{
    return reinterpret_cast<LokWork *>(head);
}

/* Length of a 32-character node name without trailing blanks and zero bytes,
 * at least one character. */
size_t nodeLen(const char (&name)[32])
{
    size_t n = qel::trimmedLen(name, sizeof name);
    return n ? n : 1;
}

/* Builds the statement that asks agent `a` for its conflicts of group `g`.
 * Every literal has its single quotes doubled. */
void lockStatement(char (&sql)[kSqlCap], const qel::AgentNode &a, const qel::RealNode &g)
{
    std::memset(sql, 0, sizeof sql);
    qel::sqlAppend(sql, sizeof sql, kSelectList);
    qel::sqlAppend(sql, sizeof sql, " FROM QEL.LCLOCKCNFL");
    qel::sqlAppend(sql, sizeof sql, " AT('");
    qel::sqlAppendLiteral(sql, sizeof sql, a.realNode, nodeLen(a.realNode));
    qel::sqlAppend(sql, sizeof sql, "')");
    qel::sqlAppend(sql, sizeof sql, " WHERE LCLOCKCNFL.ORIGINNODE = '");
    qel::sqlAppendLiteral(sql, sizeof sql, a.agentOrigin, nodeLen(a.agentOrigin));
    qel::sqlAppend(sql, sizeof sql, "'");
    qel::sqlAppend(sql, sizeof sql, " AND LCLOCKCNFL.IDNAME   = '");
    qel::sqlAppendLiteral(sql, sizeof sql, g.group, qel::boundedLen(g.group, sizeof g.group));
    qel::sqlAppend(sql, sizeof sql, "'");
    qel::sqlAppend(sql, sizeof sql, ";");
}

/* Assembles the fetched row in the row buffer: ORIGINNODE from the filter or
 * the group record, columns 1 to 36 at their offsets, each cut to its field. */
void assembleRow(LokWork *w, const qel::SqlRequest &req, const qel::RealNode &g)
{
    LockRow &r = w->rowBuf;
    std::memset(&r, 0, sizeof r); /* the unfilled bytes stay zero in every row */
    if (w->originFlag)
        std::memcpy(r.originNode, w->originNode, sizeof r.originNode);
    else
        std::memcpy(r.originNode, g.originNode, sizeof r.originNode);
    char *bytes = reinterpret_cast<char *>(&r);
    const HxSqlda *d = req.output;
    for (int k = 1; k < kColumns; ++k) {
        const RowField &f = kFields[k];
        const HxSqlVar &v = d->var[k];
        size_t n = v.data && v.len > 0 ? static_cast<size_t>(v.len) : 0;
        if (f.type == 'I') {
            int32_t x = 0;
            if (n) std::memcpy(&x, v.data, n < sizeof x ? n : sizeof x);
            std::memcpy(bytes + f.offset, &x, sizeof x);
        } else {
            size_t width = static_cast<size_t>(f.width);
            if (n > width) n = width;
            if (n) std::memcpy(bytes + f.offset, v.data, n);
            std::memset(bytes + f.offset + n, ' ', width - n);
        }
    }
}

/* Asks one agent about one group; false when a request step failed or a row
 * had the wrong number of columns. */
bool askAgent(const qel::Trk &t, LokWork *w, const qel::AgentNode &a, const qel::RealNode &g)
{
    char sql[kSqlCap];
    lockStatement(sql, a, g);
    QTRC(t, TRK_DETAIL, "SQL= %s\n", sql);

    static constexpr qel::AskMessages kMsgs = {
        .create = "QELLOK59E Unable to create select request path %d",
        .open = "QELLOK57E Unable to open request for input %d",
        .close = "QELLOK56E Unable to close request for input %d",
        .drop = "QELLOK58E Unable to drop request %d",
        .word = nullptr,
    };
    bool ok = true;
    if (!qel::askAgent(t, sql, kMsgs, [&](const qel::SqlRequest &req) {
            int described = qel::sqlColumns(&req);
            if (described != kColumns) {
                QMSG_ALWAYS(t, "Count of colums (%d) are not equal to SQLDA columns (%d)", kColumns, described);
                ok = false;
                return;
            }
            assembleRow(w, req, g);
            bool owner = w->rowBuf.lkStatus[0] == 'O';
            LockRow *row = qel::rsltAdd<LockRow>(owner ? w->owners : w->waiters);
            if (!row) {
                QMSG(t, TRK_ERROR, "QELLOK55E Unable to obtain lock result record ");
                return;
            }
            std::memcpy(row, &w->rowBuf, sizeof *row);
            QTRC(t, TRK_DETAIL, owner ? "Owner Result Row\n" : "Waiter Result Row\n");
            traceFields(t, __LINE__, *row);
        }))
        ok = false;
    return ok;
}

/* Asks every agent about every group record and fills the owner and waiter
 * tables.  Returns 1, or 0 when any agent failed; a failing agent does not
 * stop the others. */
int getLockData(LokWork *w, qel::NodeListBlock *nl)
{
    qel::Trk t(trk_getLockData, __LINE__);
    int result = 1;
    for (nl->groupCursor = qel::rsltStep(nl->groupList, nullptr); nl->groupCursor;
         nl->groupCursor = qel::rsltStep(nl->groupList, nl->groupCursor)) {
        const qel::RealNode &g = *qel::rsltRec<qel::RealNode>(nl->groupCursor);
        QTRC(t, TRK_DETAIL, "Processing DSGROUP %.8s SYSNEXA %.8s\n", g.group, g.cluster);

        int agents = 0;
        for (nl->agentCursor = qel::rsltStep(nl->agentList, nullptr); nl->agentCursor;
             nl->agentCursor = qel::rsltStep(nl->agentList, nl->agentCursor))
            ++agents;
        if (agents == 0) {
            QMSG(t, TRK_ERROR,
                 "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP %.8s SYSNEXA %.8s - DSGROUP NOT ONLINE",
                 g.group, g.cluster);
            continue;
        }
        /* Every agent is asked about every group: an agent sees only its own
         * subsystem's conflicts. */
        for (nl->agentCursor = qel::rsltStep(nl->agentList, nullptr); nl->agentCursor;
             nl->agentCursor = qel::rsltStep(nl->agentList, nl->agentCursor)) {
            const qel::AgentNode &a = *qel::rsltRec<qel::AgentNode>(nl->agentCursor);
            QTRC(t, TRK_DETAIL,
                 "Distributing query for DSGROUP %.8s SYSNEXA %.8s to AgentNode %.32s at RealNode %.32s\n", g.group,
                 g.cluster, a.agentOrigin, a.realNode);
            if (!askAgent(t, w, a, g)) result = 0;
        }
    }
    return t.ret(__LINE__, result);
}

/* Reads the index filters into the work area.  Only equality counts; a later
 * value replaces what an earlier filter set. */
void readFilters(const qel::Call &c, LokWork *w)
{
    const qel::Trk &t = c.trk;
    while (const HxIndexFilter *f = qel::nextFilter(c.rh)) {
        const size_t len = qel::filterValueLen(f);
        const char *value = static_cast<const char *>(f->value);
        /* The value is not terminated; the trace gets a terminated copy. */
        char shown[256];
        size_t sn = len < sizeof shown - 1 ? len : sizeof shown - 1;
        if (sn) std::memcpy(shown, value, sn);
        shown[sn] = '\0';
        QTRC(t, TRK_DETAIL, "Index Filter Op %d Col %s Value %s Length %d\n", f->op, f->colName, shown,
             static_cast<int>(f->valueLen));
        if (f->op != HX_OP_EQUAL) continue;

        if (qel::filterIs(f, "IDNAME")) {
            QTRC(t, TRK_DETAIL, "IDNAME matches Index Filter %d %s %s \n", f->op, f->colName, shown);
            w->groupFlag = 1;
            qel::setFromFilter(w->groupName, f);
            w->filterValue = f->value;
        } else if (qel::filterIs(f, "ORIGINNODE")) {
            QTRC(t, TRK_DETAIL, "ORIGINNODE = Index Filter %d %s %s \n", f->op, f->colName, shown);
            w->originFlag = 1;
            qel::setFromFilter(w->originNode, f);
            const char *text = w->originNode;
            int last = -1;
            for (int i = 31; i >= 0; --i)
                if (text[i] == ':') {
                    last = i;
                    break;
                }
            /* GROUP:CLUSTER:DSGROUP or GROUP:DSGROUP selects a group; any
             * other value only names the rows' ORIGINNODE. */
            if (last < 0 || last + 7 > 31 || std::memcmp(text + last + 1, "DSGROUP", 7) != 0) continue;
            int first = 9;
            for (int i = 0; i <= 8; ++i)
                if (text[i] == ':') {
                    first = i;
                    break;
                }
            qel::setPadded(w->groupName, text, static_cast<size_t>(first < 8 ? first : 8));
            w->filterValue = f->value;
            w->groupFlag = 1;
            int next = first + 1;
            while (next < 32 && text[next] != ':') ++next;
            int partLen = next - (first + 1);
            if (partLen >= 1 && partLen <= 8) {
                qel::setPadded(w->clusterName, text + first + 1, static_cast<size_t>(partLen));
                w->clusterFlag = 1;
            }
        }
    }
}

/* Marks the origin nodes to resolve: every agent node, and the data-sharing
 * groups the filters select.  Returns the number of selected groups. */
int selectGroups(LokWork *w, qel::NodeListBlock *nl)
{
    int count = 0;
    for (qel::OrigNode &o : qel::rsltRecords<qel::OrigNode>(nl->originList)) {
        o.getRealNode = std::memcmp(o.type, "HOS", 3) == 0 ? 1 : 0;
        if (std::memcmp(o.type, "DSG", 3) != 0) continue;
        if (w->groupFlag) {
            if (!qel::sameField(o.idname, w->groupName)) continue;
            if (w->clusterFlag && !qel::sameField(o.cluster, w->clusterName)) continue;
        }
        o.getRealNode = 1;
        ++count;
    }
    return count;
}

/* First-call work: collect, merge and leave the waiter list to be emitted. */
int collect(const qel::ModuleDef &, const qel::Call &c)
{
    const qel::Trk &t = c.trk;
    LokWork *w = lokWork(c.work);
    w->groupFlag = w->clusterFlag = w->originFlag = 0;
    qel::blankFill(w->groupName);
    qel::blankFill(w->clusterName);
    qel::blankFill(w->originNode);

    readFilters(c, w);
    if (w->groupFlag)
        QTRC(t, TRK_DETAIL, "Data is being collected for DSGROUP %.8s SYSNEXA %.8s\n", w->groupName, w->clusterName);
    else
        QTRC(t, TRK_DETAIL, "Data is being collected for all DSGROUPs\n");

    if (qel::rsltInit<LockRow>(&w->waiters, kRowPrimary) != 0) {
        QMSG_ALWAYS(t, "QELLOK52E Unable to allocate Storage for LOKA result");
        return qel::kNoStorage;
    }
    w->head.emitList = &w->waiters->anchor;
    if (qel::rsltInit<LockRow>(&w->owners, kRowPrimary) != 0) {
        QMSG_ALWAYS(t, "QELLOK52E Unable to allocate Storage for LOKA result");
        return qel::kNoStorage;
    }
    w->ownerList = &w->owners->anchor;

    qel::NodeListBlock nl{};
    if (const char *failed = qel::initNodeTables(nl, "LOKNODEAPI", w->origins, w->atnodes, w->agents)) {
        QMSG_ALWAYS(t, "QELLOK10E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", failed);
        return qel::kNoStorage;
    }

    if (qel::buildOrigList(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return qel::kEndOfData;
    }
    if (selectGroups(w, &nl) == 0) {
        if (w->groupFlag)
            QMSG(t, TRK_ERROR,
                 "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP %.8s SYSNEXA %.8s - DSGROUP NOT ONLINE",
                 w->groupName, w->clusterName);
        else
            QMSG(t, TRK_ERROR, "QELLOK22W UNABLE TO PROCESS Global Lock QUERY - NO DSGROUPS ONLINE");
        return qel::kEndOfData;
    }
    if (qel::buildNodeList2(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildNodeList2 returned no data\n");
        return qel::kEndOfData;
    }
    if (getLockData(w, &nl) == 0) {
        QTRC(t, TRK_DETAIL, "getLockData returned FALSE, EOD no data\n");
        return qel::kEndOfData;
    }
    mergeLKResourceData(w);
    return qel::kOk;
}

/* Terminate order: waiters, ATNODES, ORIGINS, AGENTS, owners; then the
 * merge's token index. */
void destroy(qel::WorkHead *head)
{
    LokWork *w = lokWork(head);
    qel::destroyTable(w->waiters);
    qel::destroyTable(w->atnodes);
    qel::destroyTable(w->origins);
    qel::destroyTable(w->agents);
    qel::destroyTable(w->owners);
    freeTokenIndex(w);
    w->ownerList = nullptr;
}

} // namespace
} // namespace lok

static constexpr qel::ModuleDef QELLOKML = {
    .name = "QELLOKML",
    .eyeCatcher = "LOKAWORK",
    .queryWord = "",
    .workSize = sizeof(lok::LokWork),
    .trkStart = &trk_ellokmsr,
    .trkProcess = &trk_ellokmpr,
    .trkTerminate = &trk_ellokmts,
    .msgNoParmList = "QELLOK50E DATA SERVER PARAMETER LIST NOT FOUND FOR GLOABL LOCK QUERY",
    .msgNoWorkArea = "QELLOK51E Unable to locate pWorkA work area",
    .msgNoStorage = "QELLOK07E UNABLE TO GetViewStorage - STATUS=%d",
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "LOKA Anchor at %8X. LOKL link at %8x.\n",
    .eodTrace = "EOD with %i rows emitted\n",
    .collect = lok::collect,
    .destroy = lok::destroy,
};

QEL_DEFINE_MODULE(QELLOKML, ellokmsr, ellokmpr, ellokmts, QELLOKML__GCD)
