/*
 * qelfiltl.cpp - QELFILTL: the status of every TXM subsystem that the agents
 * report, one row per data-sharing and shared-queue group built from its
 * members, and the heartbeat that keeps the groups' virtual nodes at the hub.
 *
 * The first process call of a query finds the agents' real nodes, sends each
 * the same SELECT on QEL.LTXM_SYSS, completes every fetched row in the work
 * area's row buffer and adds it to the group result list, followed by the
 * group rows it contributes to.  A heartbeat request (IDNAME "*NOFETCH")
 * also gathers the group node names found and ends with QELHeartBeat, which
 * sets those nodes on line at the hub and the vanished ones off line.
 */
#include "filtrow.h"
#include "qelask.h"
#include "qelfield.h"
#include "qelframe.h"
#include "qelmsql.h"

#include <cstring>
#include <iterator>
#include <string>

QEL_TRACE_UNIT("level220");
QEL_FRAME_BLOCKS(elfiltsr, elfiltpr, elfiltts);
QEL_TRACE_BLOCK(trk_collectELStatusdata, "collectELStatusdata");
QEL_TRACE_BLOCK(trk_summarizeELStatusData, "summarizeELStatusData");
QEL_TRACE_BLOCK(trk_summarizeELStatusData2, "summarizeELStatusData2");
QEL_TRACE_BLOCK(trk_updateELStatusData, "updateELStatusData");
QEL_TRACE_BLOCK(trk_QELHeartBeat, "QELHeartBeat");

namespace {

using qel::FiltRow;
using qel::OrigNode;
using qel::RsltAnchor;
using qel::RsltHeader;
using qel::RsltLink;

/* ---- constants ---- */

constexpr char kNodeListEye[] = "ELFILTAPI ";   /* 10 characters */
constexpr char kNoFetch[] = "*NOFETCH";         /* IDNAME of a heartbeat request */
constexpr char kNA[] = "N/A     ";

/* The virtual cluster node, parent of every group node. */
constexpr char kClusterNode[] = "TXMnexa:TXMnexa:Nexaview";
/* Affinity of the nodes the heartbeat registers: the product's prefix (the
 * first 33 characters that buildOrigList looks for), then "8". */
constexpr char kHeartBeatAffinity[] = "00G0000000000000000000000000000008000000000";
static_assert(sizeof kHeartBeatAffinity - 1 == 43 && kHeartBeatAffinity[33] == '8');
static_assert(std::char_traits<char>::compare(kHeartBeatAffinity, qel::kAffinity, 33) == 0);

constexpr int32_t kResultPrimary = 10;
constexpr int     kAgentColumns = 16;

/* The agent's columns, in the order of the SELECT list, and where each lands
 * in the row buffer.  ORIGINNODE is overwritten when the row is completed. */
struct AgentColumn {
    const char *name;
    size_t      offset;
    size_t      width;
    bool        integer;
};
constexpr AgentColumn kColumns[] = {
    {"ORIGINNODE", offsetof(FiltRow, originNode), 32, false},
    {"HOSID", offsetof(FiltRow, hosid), 4, false},
    {"TXMID", offsetof(FiltRow, txmid), 4, false},
    {"TXMTYPE", offsetof(FiltRow, txmtype), 1, false},
    {"MONSTAT", offsetof(FiltRow, monstat), 1, false},
    {"TRFSTAT", offsetof(FiltRow, trfstat), 1, false},
    {"RTASTAT", offsetof(FiltRow, rtastat), 1, false},
    {"LKMGVER", offsetof(FiltRow, lkmgver), 1, false},
    {"TXMVER", offsetof(FiltRow, txmver), 1, false},
    {"DSGROUP", offsetof(FiltRow, dsgroup), 8, false},
    {"SQGROUP", offsetof(FiltRow, sqgroup), 8, false},
    {"CSQACTIV", offsetof(FiltRow, csqactiv), 1, false},
    {"GRPCNT", offsetof(FiltRow, grpcnt), 4, true},
    {"TIMESTAMP", offsetof(FiltRow, timestamp), 16, false},
    {"NEXANAME", offsetof(FiltRow, nexaname), 8, false},
    {"LASTTIME", offsetof(FiltRow, lasttime), 16, false},
};
static_assert(std::size(kColumns) == kAgentColumns);

constexpr char kSelectList[] = "SELECT ORIGINNODE,HOSID,TXMID,TXMTYPE,MONSTAT,TRFSTAT,RTASTAT,LKMGVER,TXMVER,"
                               "DSGROUP,SQGROUP,CSQACTIV,GRPCNT,TIMESTAMP,NEXANAME,LASTTIME";

/* The index filters acted on, by their 10-character column names. */
enum class FilterKind { IdName, ReqType, OriginNode };
struct FilterDef {
    char       column[11];
    FilterKind kind;
};
constexpr FilterDef kFilters[] = {
    {"IDNAME    ", FilterKind::IdName},
    {"REQTYPE   ", FilterKind::ReqType},
    {"ORIGINNODE", FilterKind::OriginNode},
};

/* ---- work area ---- */

/* One entry of the group node list: a group node name, blank padded. */
struct GroupNode {
    char name[32];
};

struct FiltWork {
    qel::WorkHead head;              /* "FILTWORK"; emitList is the group result list */
    RsltLink     *realCursor;        /* real-node record being queried */
    RsltAnchor   *groupNodeList;     /* heartbeat requests only */
    RsltHeader   *realTable;         /* RealNodeRec, 32 per block */
    RsltHeader   *originTable;       /* OrigNode, 32 per block */
    RsltHeader   *groupNodeTable;    /* GroupNode, 32 per block; heartbeat requests only */
    RsltHeader   *resultTable;       /* FiltRow, 10 per block */
    FiltRow       row;               /* the fetched row being completed */
    int32_t       idnamePresent;
    int32_t       originPresent;
    int32_t       heartbeat;         /* IDNAME "*NOFETCH" */
    int32_t       collected;         /* some row was summarized */
    const void   *idnameValue;       /* as the host passed it, or idname when derived */
    char          idname[9];         /* 8 characters and a terminator */
    char          reqtype[9];
    const void   *originValue;
    char          origin[33];        /* 32 characters and a terminator */
};

/* ---- small field helpers ---- */

/* Length up to the first blank or zero byte, at most n. */
size_t firstBlank(const char *p, size_t n)
{
    size_t i = 0;
    while (i < n && p[i] != ' ' && p[i] != '\0') ++i;
    return i;
}

template <size_t N> bool begins(const char (&f)[N], const char *text)
{
    size_t n = std::strlen(text);
    return n <= N && std::memcmp(f, text, n) == 0;
}

/* A field copied into a zero-terminated buffer, for "%s" traces. */
template <size_t N> struct Terminated {
    char text[N + 1];
    explicit Terminated(const char (&f)[N])
    {
        std::memcpy(text, f, N);
        text[N] = '\0';
    }
};

/* Neither a data-sharing nor a shared-queue group name. */
bool noGroup(const char (&g)[8])
{
    return begins(g, "NONE") || begins(g, "UNKNOWN");
}

/* Group rows carry "DSGRP" or "SQGRP" in IDTYPE; subsystem rows "N/A". */
bool isGroupRow(const FiltRow &r)
{
    return begins(r.idtype, "DSGRP") || begins(r.idtype, "SQGRP");
}

/* The filter's column name read as a blank-padded 10-character field (a
 * zero byte ends the name, what follows counts as blanks) equals `column`;
 * a longer name is another column. */
bool columnIs(const HxIndexFilter *f, const char (&column)[11])
{
    bool ended = false;
    for (int i = 0; i <= 10; ++i) {
        char ch = ended ? ' ' : f->colName[i];
        if (ch == '\0') {
            ended = true;
            ch = ' ';
        }
        if (ch != (i < 10 ? column[i] : ' ')) return false;
    }
    return true;
}

/* Column i of the fetched row into its field of the row buffer: the length
 * the fetch reports, cut to the field; a character field is blank padded. */
void copyColumn(const qel::SqlRequest *req, int i, FiltRow &row)
{
    const AgentColumn &c = kColumns[i];
    char *field = reinterpret_cast<char *>(&row) + c.offset;
    if (c.integer) {
        int32_t v;
        qel::sqlCol(req, i, v);
        std::memcpy(field, &v, sizeof v);
        return;
    }
    size_t n = 0;
    const HxSqlda *d = req->output;
    if (d && i < d->count && d->var[i].data && d->var[i].len > 0) {
        n = static_cast<size_t>(d->var[i].len);
        if (n > c.width) n = c.width;
        std::memcpy(field, d->var[i].data, n);
    }
    std::memset(field + n, ' ', c.width - n);
}

/* ---- collection and summary ---- */

/* Creates or merges the group row of the group that the row buffer's IDNAME
 * and IDTYPE name; for heartbeat requests records a new group node name. */
void summarizeELStatusData2(FiltWork *w, FiltRow &row)
{
    qel::Trk t(trk_summarizeELStatusData2, __LINE__);

    /* group:cluster:DSGROUP or group:cluster:SQGROUP, at most 25 characters */
    char name[32] = {};
    size_t g = firstBlank(row.idname, sizeof row.idname);
    size_t x = firstBlank(row.nexaname, sizeof row.nexaname);
    std::memcpy(name, row.idname, g);
    name[g] = ':';
    std::memcpy(name + g + 1, row.nexaname, x);
    std::memcpy(name + g + 1 + x, row.idtype[0] == 'D' ? ":DSGROUP" : ":SQGROUP", 8);
    QTRC(t, TRK_STATUS, "New origin node is %s.\n", name);

    /* The group row's ORIGINNODE is the name, blank padded: the row handed to
     * the host carries no terminator and nothing of an earlier name. */
    qel::setPadded(row.originNode, name);

    /* The key is the whole node name (group, cluster and kind); subsystem
     * rows are never candidates, whatever their ORIGINNODE holds. */
    FiltRow *found = nullptr;
    for (FiltRow &r : qel::rsltRecords<FiltRow>(&w->resultTable->anchor))
        if (isGroupRow(r) && qel::sameField(r.originNode, row.originNode)) {
            found = &r;
            break;
        }

    if (found) {
        QTRC(t, TRK_STATUS, "Group entry found in results table.\n");
        if (begins(found->status, "OFFLINE")) {
            /* The first member on line replaces an off-line group row. */
            if (std::memcmp(row.status, "OFFLINE ", 8) != 0) *found = row;
        } else {
            QTRC(t, TRK_STATUS, "Found a matching IDNAME and NEXANAME entry.\n");
            if (!begins(row.status, "OFFLINE")) {
                /* Wraps rather than overflows; member counts are small. */
                found->grpcnt = static_cast<int32_t>(static_cast<uint32_t>(found->grpcnt) +
                                                     static_cast<uint32_t>(row.grpcnt));
                if (std::memcmp(found->timestamp, row.timestamp, sizeof row.timestamp) > 0)
                    std::memcpy(found->timestamp, row.timestamp, sizeof row.timestamp);
            }
        }
        t.done(__LINE__);
        return;
    }

    FiltRow *e = qel::rsltAdd<FiltRow>(w->resultTable);
    if (!e) {
        t.done(__LINE__);
        return;
    }
    QTRC(t, TRK_STATUS, "Adding new group to table\n");
    QTRC(t, TRK_STATUS, "Size of FILTER data is: %d", static_cast<int>(sizeof(FiltRow)));
    QTRC(t, TRK_STATUS, "IDNAME   = %8.8s\n", row.idname);
    QTRC(t, TRK_STATUS, "NEXANAME = %8.8s\n", row.nexaname);
    QTRC(t, TRK_STATUS, "TXMCOUNT = %d\n", row.grpcnt);
    QTRC(t, TRK_STATUS, "TIMESTAMP = %16.16s\n", row.timestamp);
    QTRC(t, TRK_STATUS, "REQTYPE = %8.8s\n", row.reqtype);
    *e = row;

    if (w->heartbeat && w->groupNodeTable) {
        for (GroupNode &n : qel::rsltRecords<GroupNode>(w->groupNodeList))
            if (qel::sameField(n.name, row.originNode)) {
                t.done(__LINE__);
                return;
            }
        GroupNode *n = qel::rsltAdd<GroupNode>(w->groupNodeTable);
        if (!n) {
            t.done(__LINE__);
            return;
        }
        qel::setPadded(n->name, name);
        QTRC(t, TRK_STATUS, "Detected new node: %s\n", name);
    }
    t.done(__LINE__);
}

/* Adds the completed subsystem row to the group result list and passes it on
 * once for each group it belongs to.  Changes the row buffer in place. */
void summarizeELStatusData(FiltWork *w, FiltRow &row)
{
    qel::Trk t(trk_summarizeELStatusData, __LINE__);
    w->collected = 1;
    QTRC(t, TRK_DETAIL, "New system to be added\n");
    QTRC(t, TRK_DETAIL, "TXMID:   \t\t\t%4.4s\n", row.txmid);
    QTRC(t, TRK_DETAIL, "HOSID:   \t\t\t%4.4s\n", row.hosid);
    QTRC(t, TRK_DETAIL, "SYSNEXA: \t\t\t%8.8s\n", row.nexaname);
    QTRC(t, TRK_DETAIL, "IDNAME:  \t\t\t%8.8s\n", row.idname);
    QTRC(t, TRK_DETAIL, "DSGRP:   \t\t\t%8.8s\n", row.dsgroup);
    QTRC(t, TRK_DETAIL, "SQGRP:   \t\t\t%8.8s\n", row.sqgroup);
    if (row.csqactiv == 'I')
        QTRC(t, TRK_DETAIL, "CSQACTIV:\t\t\tInactive\n");
    else
        QTRC(t, TRK_DETAIL, "CSQACTIV:\t\t\tActive\n");
    QTRC(t, TRK_DETAIL, "IDTYPE:  \t\t\t%6.6s\n", row.idtype);

    FiltRow *e = qel::rsltAdd<FiltRow>(w->resultTable);
    if (!e) {
        t.done(__LINE__);
        return;
    }
    *e = row;
    QTRC(t, TRK_STATUS, "Added new entry to results table.\n");

    const bool noDs = noGroup(row.dsgroup);
    const bool noSq = noGroup(row.sqgroup);
    if (noDs && noSq) {
        QTRC(t, TRK_STATUS, "New entry not part of a group.\n");
        t.done(__LINE__);
        return;
    }

    if (row.monstat != 'O') {
        row.grpcnt = 0;
        std::memcpy(row.status, "OFFLINE ", 8);
        QTRC(t, TRK_STATUS, "New entry is offline.\n");
    } else {
        std::memcpy(row.status, "ONLINE  ", 8);
    }

    if (!noDs) {
        std::memcpy(row.idname, row.dsgroup, 8);
        std::memcpy(row.idtype, "DSGRP", 5);
        QTRC(t, TRK_STATUS, "New entry is in DSGRP %8.8s.\n", row.dsgroup);
        summarizeELStatusData2(w, row);
    }
    /* A shared-queue group row only while the subsystem's shared queues are active. */
    if (row.csqactiv == 'A' && !noSq) {
        std::memcpy(row.idname, row.sqgroup, 8);
        std::memcpy(row.idtype, "SQGRP", 5);
        QTRC(t, TRK_STATUS, "New entry is in SQGRP %8.8s.\n", row.sqgroup);
        summarizeELStatusData2(w, row);
    }
    t.done(__LINE__);
}

/* Completes the fetched row in the row buffer and summarizes it; false when
 * the row does not have the agent table's columns (it is dropped). */
bool completeRow(FiltWork *w, const qel::SqlRequest *req, const qel::Trk &t)
{
    int described = qel::sqlColumns(req);
    if (described != kAgentColumns) {
        QTRC(t, TRK_ERROR, "Count of colums (%d) are not equal to SQLDA columns (%d)", kAgentColumns, described);
        return false;
    }
    FiltRow &row = w->row;
    std::memset(&row, 0, sizeof row);
    for (int i = 0; i < kAgentColumns; ++i) copyColumn(req, i, row);

    std::memcpy(row.reqtype, w->reqtype, 8);
    std::memcpy(row.idname, kNA, 8);
    std::memcpy(row.idtype, kNA, 6);
    std::memcpy(row.status, kNA, 8);

    if (w->originPresent) {
        std::memcpy(row.originNode, w->origin, 32);
    } else {
        /* TXMID:HOSID:TXM, each part ending at its first blank */
        qel::blankFill(row.originNode);
        std::memcpy(row.originNode, row.txmid, 4);
        /* Each part is at most 4 characters, so a blank lies within 5. */
        size_t colon = firstBlank(row.originNode, 5);
        row.originNode[colon] = ':';
        std::memcpy(row.originNode + colon + 1, row.hosid, 4);
        size_t end = colon + 1 + firstBlank(row.originNode + colon + 1, 5);
        std::memcpy(row.originNode + end, ":TXM", 4);
    }
    summarizeELStatusData(w, row);
    return true;
}

/* Sends the status SELECT to the agent of every real-node record and feeds
 * every fetched row to summarizeELStatusData.  1 when every agent answered
 * cleanly and some row came back, else 0; rows gathered stay either way. */
int collectELStatusdata(FiltWork *w, qel::NodeListBlock *nl)
{
    qel::Trk t(trk_collectELStatusdata, __LINE__);
    int result = 1;
    int nodes = 0;
    int rows = 0;

    for (w->realCursor = qel::rsltStep(nl->realList, nullptr); w->realCursor;
         w->realCursor = qel::rsltStep(nl->realList, w->realCursor)) {
        const qel::RealNodeRec &rn = *qel::rsltRec<qel::RealNodeRec>(w->realCursor);
        ++nodes;
        const Terminated<32> realName(rn.realNode);
        QTRC(t, TRK_DETAIL, "REALNODE=\\%32s\\ Node number %d\n", realName.text, nodes);

        char sql[1000] = {};
        qel::sqlAppend(sql, sizeof sql, kSelectList);
        qel::sqlAppend(sql, sizeof sql, " FROM QEL.LTXM_SYSS");
        qel::sqlAppend(sql, sizeof sql, " AT('");
        qel::sqlAppendLiteral(sql, sizeof sql, rn.realNode, firstBlank(rn.realNode, sizeof rn.realNode));
        qel::sqlAppend(sql, sizeof sql, "')");
        qel::sqlAppend(sql, sizeof sql, " WHERE ORIGINNODE ='");
        qel::sqlAppendLiteral(sql, sizeof sql, rn.originNode, qel::trimmedLen(rn.originNode, qel::boundedLen(rn.originNode, 32)));
        qel::sqlAppend(sql, sizeof sql, "'");
        qel::sqlAppend(sql, sizeof sql, ";");
        QTRC(t, TRK_DETAIL, "Vtable SQL= %s\n", sql);

        static constexpr qel::AskMessages kMsgs = {
            .create = nullptr,
            .open = "Unable to open request for input %d\n",
            .close = "Unable to close request for input %d\n",
            .drop = "Unable to drop request %d\n",
            .word = nullptr,
        };
        /* A request that cannot be created passes the node over unrecorded. */
        qel::AskResult asked = qel::askRequest(t, sql, kMsgs, [&](const qel::SqlRequest &req) {
            ++rows;
            if (!completeRow(w, &req, t)) result = 0;
        });
        if (asked.created && !asked.ok) result = 0;
        QTRC(t, TRK_DETAIL, "End getting data from REALNODE=\\%32s\\\n", realName.text);
    }

    QTRC(t, TRK_DETAIL, "Processed %d nodes, received %d rows\n", nodes, rows);
    if (rows == 0) result = 0;
    return t.ret(__LINE__, result);
}

void updateELStatusData(FiltWork *w, qel::NodeListBlock *)
{
    qel::Trk t(trk_updateELStatusData, __LINE__);
    w->collected = 1;
    t.done(__LINE__);
}

/* ---- heartbeat ---- */

void setNode(const qel::Trk &t, const char *node, const char *parent, bool online)
{
    QTRC(t, TRK_STATUS, online ? "Setting node %s online\n" : "Setting node %s offline\n", node);
    hxnodestat(node, parent, online ? "Y" : "N", "V", "EL", "04.01.00", kHeartBeatAffinity, "10");
}

/* Sets the virtual cluster node and every group node found on line, and the
 * group nodes that were not found off line; with no group found (or a failed
 * collection, `groupNodes` null) sets off line every node of the product that
 * the hub has on line, the virtual cluster node last.  0 when it ran, 3 when
 * its table could not be created, 4 when the hub could not be read. */
int QELHeartBeat(RsltAnchor *groupNodes)
{
    qel::Trk t(trk_QELHeartBeat, __LINE__);
    QTRC(t, TRK_STATUS, "TXMnexa HeartBeat entered\n");

    qel::NodeListBlock nl{};
    std::memcpy(nl.eye, kNodeListEye, 10);
    if (qel::rsltInit<OrigNode>(&nl.originsTable, qel::kNodePrimary) != 0) {
        QMSG_ALWAYS(t, "QELLOK53E Unable to allocate Storage for LIKE Node result\n");
        return t.ret(__LINE__, 3);
    }
    nl.originList = &nl.originsTable->anchor;
    if (qel::buildOrigList(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        qel::destroyTable(nl.originsTable);
        return t.ret(__LINE__, 4);
    }
    QTRC(t, TRK_STATUS, "Returned from buildOrigList for heartbeat.\n");

    int count = 0;
    if (groupNodes)
        for (GroupNode &g : qel::rsltRecords<GroupNode>(groupNodes)) {
            (void)g;
            ++count;
        }

    char name[33];
    if (count > 0) {
        setNode(t, kClusterNode, "*", true);
        for (GroupNode &g : qel::rsltRecords<GroupNode>(groupNodes)) {
            std::memcpy(name, g.name, 32);
            name[32] = '\0';
            setNode(t, name, kClusterNode, true);
        }
        for (OrigNode &o : qel::rsltRecords<OrigNode>(nl.originList)) {
            if (std::memcmp(o.type, "DSG", 3) != 0 && std::memcmp(o.type, "SQG", 3) != 0) continue;
            bool found = false;
            for (GroupNode &g : qel::rsltRecords<GroupNode>(groupNodes))
                if (qel::sameField(g.name, o.node)) {
                    found = true;
                    break;
                }
            if (found) continue;
            std::memcpy(name, o.node, 32);
            name[32] = '\0';
            setNode(t, name, kClusterNode, false);
        }
    } else {
        QTRC(t, TRK_STATUS, "No nodes online, disabling anything already registered \n");
        bool clusterSeen = false;
        for (OrigNode &o : qel::rsltRecords<OrigNode>(nl.originList)) {
            if (std::memcmp(o.node, "TXMnexa:", 8) == 0) {
                clusterSeen = true;
                continue;
            }
            std::memcpy(name, o.node, 32);
            name[32] = '\0';
            setNode(t, name, kClusterNode, false);
        }
        if (clusterSeen) setNode(t, kClusterNode, "*", false);
    }

    qel::destroyTable(nl.originsTable);
    return t.ret(__LINE__, 0);
}

/* ---- first process call ---- */

void readFilters(FiltWork *w, const qel::Call &c)
{
    while (const HxIndexFilter *f = qel::nextFilter(c.rh)) {
        if (f->op != HX_OP_EQUAL) continue;
        const FilterDef *def = nullptr;
        for (const FilterDef &d : kFilters)
            if (columnIs(f, d.column)) def = &d;
        if (!def) continue;
        switch (def->kind) {
        case FilterKind::IdName:
            w->idnamePresent = 1;
            qel::setFromFilter(w->idname, 8, f);
            w->idnameValue = f->value;
            if (std::memcmp(w->idname, kNoFetch, 8) == 0) {
                QTRC(c.trk, TRK_STATUS, "Handline Heartbeat Situation\n");
                w->heartbeat = 1;
            }
            break;
        case FilterKind::ReqType:
            qel::setFromFilter(w->reqtype, 8, f);
            break;
        case FilterKind::OriginNode:
            w->originPresent = 1;
            qel::setFromFilter(w->origin, 32, f);
            w->originValue = f->value;
            break;
        }
    }
}

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    FiltWork *w = reinterpret_cast<FiltWork *>(c.work);
    const qel::Trk &t = c.trk;

    w->collected = w->idnamePresent = w->originPresent = w->heartbeat = 0;
    w->idnameValue = w->originValue = nullptr;
    std::memcpy(w->idname, "        ", 9);
    std::memcpy(w->reqtype, "        ", 9);
    std::memset(w->origin, ' ', 32);
    w->origin[32] = '\0';
    w->realCursor = nullptr;
    w->groupNodeList = nullptr;

    readFilters(w, c);
    if (w->originPresent && !w->idnamePresent) {
        /* The group or subsystem part of the node name, up to its first colon. */
        std::memcpy(w->idname, w->origin, 8);
        if (char *colon = static_cast<char *>(std::memchr(w->idname, ':', 8)))
            std::memset(colon, ' ', static_cast<size_t>(w->idname + 8 - colon));
        w->idnamePresent = 1;
        w->idnameValue = w->idname;
    }
    if (w->idnamePresent) QTRC(t, TRK_DETAIL, "Filter for IDNAME set to %s\n", w->idname);
    if (w->originPresent) QTRC(t, TRK_DETAIL, "Filter for ORIGINNODE set to %s\n", w->origin);

    qel::NodeListBlock nl{};
    std::memcpy(nl.eye, kNodeListEye, 10);
    if (qel::rsltInit<OrigNode>(&w->originTable, qel::kNodePrimary) != 0) {
        QMSG_ALWAYS(t, "Unable to allocate Storage for LIKE Node result\n");
        return qel::kNoStorage;
    }
    nl.originsTable = w->originTable;
    nl.originList = &w->originTable->anchor;
    if (qel::rsltInit<qel::RealNodeRec>(&w->realTable, qel::kNodePrimary) != 0) {
        QMSG_ALWAYS(t, "Unable to allocate Storage for AtNode result\n");
        return qel::kNoStorage;
    }
    nl.realTable = w->realTable;
    nl.realList = &w->realTable->anchor;

    if (qel::buildOrigList(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return qel::kNoStorage;
    }
    /* Only the agents are asked; group and other virtual nodes are not resolved. */
    for (OrigNode &o : qel::rsltRecords<OrigNode>(nl.originList))
        if (std::memcmp(o.node, "HVTXM", 5) != 0) o.getRealNode = 0;
    if (qel::buildNodeList(&nl, 1) == 0) {
        QTRC(t, TRK_DETAIL, "buildNodeList returned no data\n");
        return qel::kNoStorage;
    }

    if (qel::rsltInit<FiltRow>(&w->resultTable, kResultPrimary) != 0) {
        QTRC(t, TRK_ERROR, "Unable to allocate Storage for Group result\n");
        return qel::kNoStorage;
    }
    w->head.emitList = &w->resultTable->anchor;
    if (w->heartbeat) {
        if (qel::rsltInit<GroupNode>(&w->groupNodeTable, qel::kNodePrimary) != 0) {
            QTRC(t, TRK_ERROR, "Unable to allocate Storage for TXMnexa group result\n");
            return qel::kNoStorage;
        }
        w->groupNodeList = &w->groupNodeTable->anchor;
    }

    if (collectELStatusdata(w, &nl) == 1) {
        updateELStatusData(w, &nl);
        if (w->heartbeat && w->collected) QELHeartBeat(w->groupNodeList);
    } else if (w->heartbeat) {
        QELHeartBeat(nullptr);
    }
    return qel::kOk;
}

/* Group result, group node, real node and origin node tables, in that order. */
void destroy(qel::WorkHead *head)
{
    FiltWork *w = reinterpret_cast<FiltWork *>(head);
    qel::destroyTable(w->resultTable);
    qel::destroyTable(w->groupNodeTable);
    qel::destroyTable(w->realTable);
    qel::destroyTable(w->originTable);
    w->groupNodeList = nullptr;
    w->realCursor = nullptr;
}

} // namespace

static constexpr qel::ModuleDef QELFILTL = {
    .name = "QELFILTL",
    .eyeCatcher = "FILTWORK",
    .queryWord = "",
    .workSize = sizeof(FiltWork),
    .trkStart = &trk_elfiltsr,
    .trkProcess = &trk_elfiltpr,
    .trkTerminate = &trk_elfiltts,
    .msgNoParmList = "Data server parameter list not found.\n",
    .msgNoWorkArea = "Unable to locate pWorkA work area.\n",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_SQL,
    .anchorTrace = nullptr,
    .eodTrace = nullptr,
    .collect = collect,
    .destroy = destroy,
};

QEL_DEFINE_MODULE(QELFILTL, elfiltsr, elfiltpr, elfiltts, QELFILTL__GCD)
