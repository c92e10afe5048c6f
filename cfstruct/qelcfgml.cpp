/*
 * qelcfgml.cpp - QELCFGML: CF structures of the data-sharing and shared-queue
 * groups (table CFGDATA).
 *
 * The first process call selects the on-line group nodes that the query's
 * DSGROUP, GROUPTYP and ORIGINNODE filters allow, asks every agent about
 * every group record with one SELECT on QEL.CF_GROUP, and keeps every row
 * the agents return, with its ORIGINNODE set to the group node (or to the
 * query's ORIGINNODE).  Rows are neither merged nor summed; the frame hands
 * them over one per call, newest first.
 */
#include "qelask.h"
#include "qelfield.h"
#include "qelframe.h"
#include "qelmsql.h"
#include "qelorigin.h"

#include <cstddef>
#include <cstring>

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elcfgmsr, elcfgmpr, elcfgmts);
QEL_TRACE_BLOCK(trk_collectCFGData, "collectCFGData");

namespace {

using qel::Call;
using qel::Trk;

/* One CFGDATA row: 216 bytes, integers in machine order. */
struct CfgRow {
    char    originNode[32];
    int32_t recorda;
    int32_t recordu;
    int32_t globalc;
    int32_t falseco;
    int32_t structs;
    char    rcxid[4];
    char    txmid[4];
    char    structn[16];
    char    conname[16];
    char    connjob[8];
    char    dsgroup[8];
    char    cfname[8];
    int32_t falsecr;
    int32_t globalr;
    int32_t recordp;
    int32_t elementp;
    int32_t elementa;
    int32_t elementu;
    int32_t emcp;
    int32_t emca;
    int32_t emcu;
    int32_t lockentp;
    int32_t lockenta;
    int32_t lockentu;
    int32_t lockreqdp;
    int32_t lockreqc;
    int32_t lockreqdc;
    char    timestamp[16];
    char    structt[5];
    char    constat[8];
    char    grouptyp[3];
    char    nexaname[8];
};

static_assert(sizeof(CfgRow) == 216);
static_assert(offsetof(CfgRow, recorda) == 32 && offsetof(CfgRow, recordu) == 36 && offsetof(CfgRow, globalc) == 40 &&
              offsetof(CfgRow, falseco) == 44 && offsetof(CfgRow, structs) == 48 && offsetof(CfgRow, rcxid) == 52 &&
              offsetof(CfgRow, txmid) == 56 && offsetof(CfgRow, structn) == 60 && offsetof(CfgRow, conname) == 76 &&
              offsetof(CfgRow, connjob) == 92 && offsetof(CfgRow, dsgroup) == 100 && offsetof(CfgRow, cfname) == 108 &&
              offsetof(CfgRow, falsecr) == 116 && offsetof(CfgRow, globalr) == 120 &&
              offsetof(CfgRow, recordp) == 124 && offsetof(CfgRow, elementp) == 128 &&
              offsetof(CfgRow, elementa) == 132 && offsetof(CfgRow, elementu) == 136 && offsetof(CfgRow, emcp) == 140 &&
              offsetof(CfgRow, emca) == 144 && offsetof(CfgRow, emcu) == 148 && offsetof(CfgRow, lockentp) == 152 &&
              offsetof(CfgRow, lockenta) == 156 && offsetof(CfgRow, lockentu) == 160 &&
              offsetof(CfgRow, lockreqdp) == 164 && offsetof(CfgRow, lockreqc) == 168 &&
              offsetof(CfgRow, lockreqdc) == 172 && offsetof(CfgRow, timestamp) == 176 &&
              offsetof(CfgRow, structt) == 192 && offsetof(CfgRow, constat) == 197 &&
              offsetof(CfgRow, grouptyp) == 205 && offsetof(CfgRow, nexaname) == 208);

/* Columns the agent answers with: ORIGINNODE and the 32 row fields. */
constexpr int kColumns = 33;
constexpr int kResultPrimary = 50;

struct CfgWork {
    qel::WorkHead    head;
    qel::RsltHeader *result;       /* CFGDATA rows */
    qel::RsltHeader *origins;      /* OrigNode records */
    qel::RsltHeader *atnodes;      /* RealNode records of the selected groups */
    qel::RsltHeader *agents;       /* AgentNode records */
    CfgRow           row;          /* the row being completed */
    int32_t          dsgroupFlag;  /* a group name to select by */
    int32_t          clusterFlag;  /* a cluster to select by (from ORIGINNODE only) */
    int32_t          grouptypFlag; /* a group kind to select by */
    int32_t          noOriginNode; /* 1 unless the query has an ORIGINNODE filter */
    char             originNode[33];
    char             dsgroup[9];
    char             cluster[8];
    char             grouptyp[8];
};

void traceRow(const Trk &t, const char *title, const CfgRow &r)
{
    if (!t.on(TRK_DETAIL)) return;
    TRK1_Printf(t.b, __LINE__, "%s", title);
    TRK1_Printf(t.b, __LINE__, "DSGROUP   =%.8s\n", r.dsgroup);
    TRK1_Printf(t.b, __LINE__, "GROUPTYP  =%.3s\n", r.grouptyp);
    TRK1_Printf(t.b, __LINE__, "STRUCTN   =%.16s\n", r.structn);
    TRK1_Printf(t.b, __LINE__, "STRUCTT   =%.5s\n", r.structt);
    TRK1_Printf(t.b, __LINE__, "CONNAME   =%.16s\n", r.conname);
    TRK1_Printf(t.b, __LINE__, "CONNJOB   =%.8s\n", r.connjob);
    TRK1_Printf(t.b, __LINE__, "CONSTAT   =%.8s\n", r.constat);
    TRK1_Printf(t.b, __LINE__, "CFNAME    =%.8s\n", r.cfname);
    TRK1_Printf(t.b, __LINE__, "RECORDA   =%i\n", r.recorda);
    TRK1_Printf(t.b, __LINE__, "RECORDU   =%i\n", r.recordu);
    TRK1_Printf(t.b, __LINE__, "RECORDP   =%i\n", r.recordp);
    TRK1_Printf(t.b, __LINE__, "ELEMENTA  =%i\n", r.elementa);
    TRK1_Printf(t.b, __LINE__, "ELEMENTU  =%i\n", r.elementu);
    TRK1_Printf(t.b, __LINE__, "ELEMENTP  =%i\n", r.elementp);
    TRK1_Printf(t.b, __LINE__, "EMCA      =%i\n", r.emca);
    TRK1_Printf(t.b, __LINE__, "EMCU      =%i\n", r.emcu);
    TRK1_Printf(t.b, __LINE__, "EMCP      =%i\n", r.emcp);
    TRK1_Printf(t.b, __LINE__, "LOCKENTA  =%i\n", r.lockenta);
    TRK1_Printf(t.b, __LINE__, "LOCKENTU  =%i\n", r.lockentu);
    TRK1_Printf(t.b, __LINE__, "LOCKENTP  =%i\n", r.lockentp);
    TRK1_Printf(t.b, __LINE__, "LOCKREQDP =%i\n", r.lockreqdp);
    TRK1_Printf(t.b, __LINE__, "LOCKREQC  =%i\n", r.lockreqc);
    TRK1_Printf(t.b, __LINE__, "LOCKREQDC =%i\n", r.lockreqdc);
    TRK1_Printf(t.b, __LINE__, "GLOBALC   =%i\n", r.globalc);
    TRK1_Printf(t.b, __LINE__, "GLOBALR   =%i\n", r.globalr);
    TRK1_Printf(t.b, __LINE__, "FALSECO   =%i\n", r.falseco);
    TRK1_Printf(t.b, __LINE__, "FALSECR   =%i\n", r.falsecr);
    TRK1_Printf(t.b, __LINE__, "STRUCTS   =%i\n", r.structs);
    TRK1_Printf(t.b, __LINE__, "RCXID     =%.4s\n", r.rcxid);
    TRK1_Printf(t.b, __LINE__, "TXMID     =%.4s\n", r.txmid);
    TRK1_Printf(t.b, __LINE__, "NEXANAME  =%.8s\n", r.nexaname);
    TRK1_Printf(t.b, __LINE__, "ORIGNNODE =%.32s\n", r.originNode);
    TRK1_Printf(t.b, __LINE__, "TIMESTAMP =%.16s\n", r.timestamp);
}

/* Columns 2 to 33, in the agent's order, each into its field, cut to it. */
void readRow(const qel::SqlRequest &r, CfgRow &row)
{
    using qel::sqlCol;
    sqlCol(&r, 1, row.recorda);
    sqlCol(&r, 2, row.recordu);
    sqlCol(&r, 3, row.globalc);
    sqlCol(&r, 4, row.falseco);
    sqlCol(&r, 5, row.structs);
    sqlCol(&r, 6, row.rcxid);
    sqlCol(&r, 7, row.txmid);
    sqlCol(&r, 8, row.structn);
    sqlCol(&r, 9, row.conname);
    sqlCol(&r, 10, row.connjob);
    sqlCol(&r, 11, row.dsgroup);
    sqlCol(&r, 12, row.cfname);
    sqlCol(&r, 13, row.falsecr);
    sqlCol(&r, 14, row.globalr);
    sqlCol(&r, 15, row.recordp);
    sqlCol(&r, 16, row.elementp);
    sqlCol(&r, 17, row.elementa);
    sqlCol(&r, 18, row.elementu);
    sqlCol(&r, 19, row.emcp);
    sqlCol(&r, 20, row.emca);
    sqlCol(&r, 21, row.emcu);
    sqlCol(&r, 22, row.lockentp);
    sqlCol(&r, 23, row.lockenta);
    sqlCol(&r, 24, row.lockentu);
    sqlCol(&r, 25, row.lockreqdp);
    sqlCol(&r, 26, row.lockreqc);
    sqlCol(&r, 27, row.lockreqdc);
    sqlCol(&r, 28, row.structt);
    sqlCol(&r, 29, row.constat);
    sqlCol(&r, 30, row.grouptyp);
    sqlCol(&r, 31, row.nexaname);
    sqlCol(&r, 32, row.timestamp);
}

/* The group kind word of a record: the 7 characters after the last colon of
 * its group node name; a name without a colon leaves the word as it was. */
void kindWord(const qel::RealNode &g, char (&kind)[8])
{
    for (size_t i = sizeof g.originNode; i-- > 0;)
        if (g.originNode[i] == ':') {
            size_t n = sizeof g.originNode - (i + 1);
            if (n > qel::kKindLen) n = qel::kKindLen;
            std::memset(kind, 0, sizeof kind);
            std::memcpy(kind, g.originNode + i + 1, n);
            return;
        }
}

void buildStatement(char (&sql)[1000], const qel::RealNode &g, const qel::AgentNode &a, const char (&kind)[8])
{
    const size_t cap = sizeof sql;
    std::memset(sql, 0, cap);
    qel::sqlAppend(sql, cap,
                   "SELECT ORIGINNODE,RECORDA,RECORDU,GLOBALC,FALSECO,STRUCTS,RCXID,TXMID,STRUCTN,CONNAME,CONNJOB,"
                   "DSGROUP,CFNAME,FALSECR,GLOBALR,RECORDP,ELEMENTP,ELEMENTA,ELEMENTU,EMCP,EMCA,EMCU,LOCKENTP,"
                   "LOCKENTA,LOCKENTU,LOCKREQDP,LOCKREQC,LOCKREQDC,STRUCTT,CONSTAT,GROUPTYP,NEXANAME,TIMESTAMP");
    qel::sqlAppend(sql, cap, " FROM QEL.CF_GROUP AT('");
    qel::sqlAppendLiteral(sql, cap, a.realNode, qel::trimmedLen(a.realNode, sizeof a.realNode));
    qel::sqlAppend(sql, cap, "') WHERE CF_GROUP.ORIGINNODE = '");
    qel::sqlAppendLiteral(sql, cap, a.agentOrigin, qel::trimmedLen(a.agentOrigin, sizeof a.agentOrigin));
    qel::sqlAppend(sql, cap, "' AND CF_GROUP.DSGROUP = '");
    qel::sqlAppendLiteral(sql, cap, g.group, qel::boundedLen(g.group, sizeof g.group));
    qel::sqlAppend(sql, cap, "' AND CF_GROUP.GROUPTYP = '");
    qel::sqlAppendLiteral(sql, cap, kind, qel::boundedLen(kind, 3));
    qel::sqlAppend(sql, cap, "';");
}

/*
 * collectCFGData: asks every agent about every group record and links
 * every row with the right column count at the front of the answer list.
 * Returns 1 when nothing failed; 0 when a group had no agents, a request
 * step failed or a row could not be stored, in which case the caller
 * returns no row at all.
 */
int collectCFGData(CfgWork &w, qel::NodeListBlock &nl)
{
    Trk t(trk_collectCFGData, __LINE__);
    static constexpr qel::AskMessages kMsgs = {
        "QELCFG05E UNABLE TO CREATE REQUEST FOR CF STRUCTURE QUERY - STATUS=%d",
        "QELCFG03E UNABLE TO OPEN REQUEST FOR CF STRUCTURE QUERY - STATUS=%d",
        "QELCFG02E UNABLE TO CLOSE REQUEST FOR CF STRUCTURE QUERY - STATUS=%d",
        "QELCFG04E UNABLE TO DROP REQUEST FOR CF STRUCTURE QUERY - STATUS=%d",
        nullptr,
    };
    int result = 1;
    char kind[8] = {};
    for (qel::RealNode &g : qel::rsltRecords<qel::RealNode>(nl.groupList)) {
        kindWord(g, kind);
        QTRC(t, TRK_DETAIL, "Processing %.3s %.8s SYSNEXA %.8s\n", kind, g.group, g.cluster);
        if (qel::rsltStep(nl.agentList, nullptr) == nullptr) {
            result = 0;
            QMSG(t, TRK_ERROR, "QELCFG08W UNABLE TO PROCESS CF STRUCTURE QUERY - NO AGENTS ONLINE FOR %.7s %.8s", kind,
                 g.group);
            continue;
        }
        for (const qel::AgentNode &a : qel::rsltRecords<qel::AgentNode>(nl.agentList)) {
            QTRC(t, TRK_DETAIL, "Distributing query for %.7s %.8s SYSNEXA %.8s to AgentNode %.32s at RealNode %.32s\n",
                 kind, g.group, g.cluster, a.agentOrigin, a.realNode);
            char sql[1000];
            buildStatement(sql, g, a, kind);
            QTRC(t, TRK_DETAIL, "SQL=%s\n", sql);

            int ok = qel::askAgent(t, sql, kMsgs, [&](const qel::SqlRequest &req) {
                CfgRow &row = w.row;
                std::memcpy(row.originNode, w.noOriginNode ? g.originNode : w.originNode, sizeof row.originNode);
                readRow(req, row);
                if (qel::sameField(row.nexaname, g.cluster)) g.gotData = 1;
                int cols = qel::sqlColumns(&req);
                if (cols != kColumns) {
                    QMSG_ALWAYS(t, "QELCFG12W COLUMN COUNT OF %d DOES NOT EQUAL SQLDA COLUMNS OF %d", kColumns, cols);
                    return;
                }
                traceRow(t, "Row returned from agent\n", row);
                CfgRow *stored = qel::rsltAdd<CfgRow>(w.result);
                if (!stored) {
                    result = 0;
                    QMSG(t, TRK_ERROR, "QELCFG01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR CF STRUCTURE QUERY");
                    return;
                }
                std::memcpy(stored, &row, sizeof row);
                traceRow(t, "Adding row to result list\n", *stored);
            });
            if (!ok) result = 0;
        }
    }
    for (const qel::RealNode &g : qel::rsltRecords<qel::RealNode>(nl.groupList))
        if (!g.gotData) {
            kindWord(g, kind);
            QMSG(t, TRK_ERROR, "QELCFG11I NO CF STRUCTURE DATA AVAILABLE FOR %.7s %.8s SYSNEXA %.8s", kind, g.group,
                 g.cluster);
        }
    return t.ret(__LINE__, result);
}

/* Sets the group name to select by (8 characters, blank padded, then the
 * terminator). */
void setGroup(CfgWork &w, const void *name, size_t len)
{
    char group[8];
    qel::setPadded(group, name, len);
    std::memcpy(w.dsgroup, group, sizeof group);
    w.dsgroup[8] = '\0';
    w.dsgroupFlag = 1;
}

/* The same from a DSGROUP filter; false when its value is longer than 8. */
bool setGroup(CfgWork &w, const HxIndexFilter *f)
{
    const bool fits = qel::setFromFilter(w.dsgroup, 8, f);
    w.dsgroup[8] = '\0';
    w.dsgroupFlag = 1;
    return fits;
}

template <class Rec> bool createTable(const Call &c, qel::RsltHeader **handle, int32_t primary, const char *name)
{
    if (qel::rsltInit<Rec>(handle, primary) == 0) return true;
    QMSG_ALWAYS(c.trk, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", name);
    return false;
}

/* First-call work: filters, tables, group selection, node lists, collection. */
int collect(const qel::ModuleDef &, const Call &c)
{
    const Trk &t = c.trk;
    CfgWork &w = *reinterpret_cast<CfgWork *>(c.work);

    w.dsgroupFlag = 0;
    w.clusterFlag = 0;
    w.grouptypFlag = 0;
    w.noOriginNode = 1;
    std::memset(w.dsgroup, 0, sizeof w.dsgroup);
    std::memset(w.dsgroup, ' ', 8);
    qel::blankFill(w.cluster);
    qel::blankFill(w.grouptyp);
    std::memset(w.originNode, 0, sizeof w.originNode);
    std::memset(w.originNode, ' ', qel::kNodeNameLen);

    /* A DSGROUP or ORIGINNODE value longer than its field names nothing
     * that exists; cutting it would answer for another group or node, so
     * such a query is refused.  A later filter replaces what an earlier one
     * set, the verdict on its length included. */
    bool groupTooLong = false;
    bool originTooLong = false;
    while (const HxIndexFilter *f = qel::nextFilter(c.rh)) {
        const int len = static_cast<int>(qel::filterValueLen(f));
        const char *val = static_cast<const char *>(f->value);
        const char *shown = val ? val : "";
        QTRC(t, TRK_DETAIL, "Index Filter Op %d Col %.*s Value %.*s Length %d\n", f->op, HX_FILTER_COLNAME_LEN,
             f->colName, len, shown, f->valueLen);
        if (f->op != HX_OP_EQUAL) continue;

        if (qel::filterIs(f, "DSGROUP")) {
            QTRC(t, TRK_DETAIL, "DSGROUP match Index Filter %d %.*s %.*s \n", f->op, HX_FILTER_COLNAME_LEN,
                 f->colName, len, shown);
            groupTooLong = !setGroup(w, f);
        } else if (qel::filterIs(f, "GROUPTYP")) {
            /* Only the first 3 characters select (the node's type), so a
             * longer value is cut without changing the selection. */
            QTRC(t, TRK_DETAIL, "GROUPTYP match Index Filter %d %.*s %.*s \n", f->op, HX_FILTER_COLNAME_LEN,
                 f->colName, len, shown);
            qel::setFromFilter(w.grouptyp, f);
            w.grouptypFlag = 1;
        } else if (qel::filterIs(f, "ORIGINNODE")) {
            QTRC(t, TRK_DETAIL, "ORIGINNODE = Index Filter %d %.*s %.*s \n", f->op, HX_FILTER_COLNAME_LEN,
                 f->colName, len, shown);
            w.noOriginNode = 0;
            char origin[qel::kNodeNameLen];
            originTooLong = !qel::setFromFilter(origin, f);
            std::memcpy(w.originNode, origin, sizeof origin);
            if (originTooLong) continue;
            qel::GroupNodeParts p = qel::splitGroupNode(origin);
            if (!qel::isGroupKind(p, "DSGROUP") && !qel::isGroupKind(p, "SQGROUP")) continue;
            qel::setPadded(w.grouptyp, p.kind, qel::kKindLen);
            w.grouptypFlag = 1;
            setGroup(w, p.group, p.groupLen);
            groupTooLong = false;
            if (p.hasCluster) {
                qel::setPadded(w.cluster, p.cluster, p.clusterLen);
                w.clusterFlag = 1;
            }
        }
    }
    if (groupTooLong || originTooLong) {
        QMSG_ALWAYS(t, "QELCFG14E UNABLE TO PROCESS CF STRUCTURE QUERY - %s VALUE TOO LONG",
                    originTooLong ? "ORIGINNODE" : "DSGROUP");
        return qel::kNoParmList;
    }

    if (w.dsgroupFlag)
        QTRC(t, TRK_DETAIL, "Data is being collected for %.7s %.8s SYSNEXA %.8s\n", w.grouptyp, w.dsgroup, w.cluster);
    else
        QTRC(t, TRK_DETAIL, "Data is being collected for all DSGROUPs/SQGROUPs\n");

    if (!createTable<CfgRow>(c, &w.result, kResultPrimary, "CFGDATA")) return qel::kNoStorage;
    w.head.emitList = &w.result->anchor;

    qel::NodeListBlock nl{};
    if (const char *failed = qel::initNodeTables(nl, "CFGNODEAPI", w.origins, w.atnodes, w.agents)) {
        QMSG_ALWAYS(t, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", failed);
        return qel::kNoStorage;
    }

    if (qel::buildOrigList(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return qel::kEndOfData;
    }

    qel::GroupSelect sel{};
    sel.types = "DSGSQG";
    sel.byGroup = w.dsgroupFlag != 0;
    std::memcpy(sel.group, w.dsgroup, sizeof sel.group);
    sel.byCluster = w.clusterFlag != 0;
    std::memcpy(sel.cluster, w.cluster, sizeof sel.cluster);
    sel.byType = w.grouptypFlag != 0;
    std::memcpy(sel.type, w.grouptyp, sizeof sel.type);
    if (qel::selectGroupNodes(nl.originList, sel) == 0) {
        if (w.dsgroupFlag)
            QMSG(t, TRK_ERROR, "QELCFG09W UNABLE TO PROCESS CF STRUCTURE QUERY - GROUP %.8s NOT ONLINE - SYSNEXA %.8s",
                 w.dsgroup, w.cluster);
        else
            QMSG(t, TRK_ERROR, "QELCFG10W UNABLE TO PROCESS CF STRUCTURE QUERY - NO GROUPS ONLINE");
        return qel::kEndOfData;
    }

    if (qel::buildNodeList2(&nl) == 0) {
        QTRC(t, TRK_DETAIL, "buildNodeList2 returned no data\n");
        return qel::kEndOfData;
    }

    if (collectCFGData(w, nl) == 0) {
        QTRC(t, TRK_DETAIL, "collectCFGData returned FALSE, EOD no data\n");
        return qel::kEndOfData;
    }
    return qel::kOk;
}

/* The answer table, then ATNODES, ORIGINS and AGENTS. */
void destroy(qel::WorkHead *head)
{
    CfgWork *w = reinterpret_cast<CfgWork *>(head);
    qel::destroyTable(w->result);
    qel::destroyTable(w->atnodes);
    qel::destroyTable(w->origins);
    qel::destroyTable(w->agents);
}

} // namespace

static constexpr qel::ModuleDef QELCFGML = {
    .name = "QELCFGML",
    .eyeCatcher = "QELCFGML",
    .queryWord = "",
    .workSize = sizeof(CfgWork),
    .trkStart = &trk_elcfgmsr,
    .trkProcess = &trk_elcfgmpr,
    .trkTerminate = &trk_elcfgmts,
    .msgNoParmList = "QELCFG06E DATA SERVER PARAMETER LIST NOT FOUND FOR CF STRUCTURE QUERY",
    .msgNoWorkArea = "QELCFG07E UNABLE TO LOCATE WORKA AREA FOR CF STRUCTURE QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "CFGA Anchor at %8X. CFGL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = destroy,
};

QEL_DEFINE_MODULE(QELCFGML, elcfgmsr, elcfgmpr, elcfgmts, QELCFGML__GCD)
