/*
 * qelmutl.cpp - the result table and the node topology.
 */
#include "qelmutl.h"

#include "qelask.h"
#include "qelfield.h"
#include "qelheap.h"
#include "qelmsql.h"
#include "qeltrace.h"

#include <cstring>

QEL_TRACE_UNIT("level200");

namespace qel {

namespace {
constexpr char kRsltEye[8] = {'Q', 'E', 'L', 'R', 'S', 'L', 'T', ' '};
constexpr int32_t kPtr = static_cast<int32_t>(sizeof(void *));
} // namespace

/* ---- result table ---- */

QEL_TRACE_BLOCK(trk_RSLTinit, "RSLTinit");
QEL_TRACE_BLOCK(trk_RSLTget, "RSLTget");
QEL_TRACE_BLOCK(trk_RSLTdestroy, "RSLTdestroy");

int RSLTinit(RsltHeader **handle, int32_t elemSize, int32_t primary)
{
    Trk t(trk_RSLTinit, __LINE__);
    auto *h = static_cast<RsltHeader *>(heapAlloc(sizeof(RsltHeader)));
    if (!h) {
        QMSG(t, TRK_ERROR, "QELUTL07E RSLT TABLE ALLOCATION FAILED");
        return t.ret(__LINE__, 3);
    }
    std::memcpy(h->eye, kRsltEye, 8);
    /* Every element keeps pointer alignment: its links are pointers. */
    h->elemSize = (elemSize + kPtr - 1) / kPtr * kPtr;
    h->primary = primary;
    h->remaining = 0;
    h->blockSize = h->elemSize * primary + kPtr;
    h->totalElements = 0;
    h->totalBlocks = 0;
    h->firstBlock = nullptr;
    h->currentBlock = nullptr;
    QTRC(t, TRK_DETAIL, "Init RSLT Tableat %8x\n", hexAddr(h));
    QTRC(t, TRK_DETAIL, "ElementSize %d\n", h->elemSize);
    QTRC(t, TRK_DETAIL, "PrimarySize %d\n", h->primary);
    QTRC(t, TRK_DETAIL, "  BlockSize %d\n", h->blockSize);
    h->anchor.ring.next = h->anchor.ring.prev = h->anchor.end = &h->anchor.ring;
    *handle = h;
    return t.ret(__LINE__, 0);
}

int RSLTget(RsltHeader *h, void **elem)
{
    Trk t(trk_RSLTget, __LINE__);
    if (h->remaining < 1) {
        QTRC(t, TRK_DETAIL, "RSLT Table block alloc of %d bytes\n", h->blockSize);
        char *b = static_cast<char *>(heapAlloc(static_cast<size_t>(h->blockSize)));
        ++h->totalBlocks;
        if (!b) {
            QMSG(t, TRK_ERROR, "QELUTL08E RSLT BLOCK ALLOCATION FAILED");
            return t.ret(__LINE__, 2);
        }
        if (!h->firstBlock) h->firstBlock = b;
        if (h->currentBlock) std::memcpy(h->currentBlock, &b, sizeof b);
        h->currentBlock = b;
        char *none = nullptr;
        std::memcpy(b, &none, sizeof none);
        h->remaining = h->primary;
    }
    int32_t index = h->primary - h->remaining;
    char *e = h->currentBlock + kPtr + static_cast<ptrdiff_t>(index) * h->elemSize;
    ++h->totalElements;
    QTRC(t, TRK_DETAIL, "RSLT Element %d at %8x in block %8x\n", index + 1, hexAddr(e), hexAddr(h->currentBlock));
    --h->remaining;
    *elem = e;
    return t.ret(__LINE__, 0);
}

int RSLTdestroy(RsltHeader **handle)
{
    Trk t(trk_RSLTdestroy, __LINE__);
    RsltHeader *h = *handle;
    QTRC(t, TRK_DETAIL, "RSLT anchor at %8x\n", hexAddr(h));
    QTRC(t, TRK_DETAIL, "     Total Elements: %d\n", h->totalElements);
    QTRC(t, TRK_DETAIL, "     Total Blocks:   %d\n", h->totalBlocks);
    QTRC(t, TRK_DETAIL, "     Block Size:     %d\n", h->blockSize);
    if (std::memcmp(h->eye, kRsltEye, 8) != 0) {
        QMSG_ALWAYS(t, "QELUTL09E RSLT DESTROY FAILED VERIFY");
        return t.ret(__LINE__, 1);
    }
    while (h->firstBlock) {
        char *b = h->firstBlock;
        QTRC(t, TRK_DETAIL, "RSLT Freeing block at %8x for %d bytes\n", hexAddr(b), h->blockSize);
        std::memcpy(&h->firstBlock, b, sizeof b);
        heapFree(b);
    }
    *handle = nullptr;
    QTRC(t, TRK_DETAIL, "Freeing RSLT block at %8x\n", hexAddr(h));
    heapFree(h);
    QTRC(t, TRK_DETAIL, "RSLTDestroy done...\n");
    return t.ret(__LINE__, 0);
}

} // namespace qel

/* ---- node topology ---- */

namespace qel {

namespace {

constexpr char kSqg[3] = {'S', 'Q', 'G'};
constexpr char kDsg[3] = {'D', 'S', 'G'};

bool typeIs(const OrigNode &o, const char (&t)[3])
{
    return std::memcmp(o.type, t, 3) == 0;
}

bool isAgentOrigin(const OrigNode &o)
{
    return std::memcmp(o.idname, "HVTXM", 5) == 0;
}

/* Splits a 32-character node name "part1:part2:TYP..." into the IDNAME,
 * the cluster name and the origin type.  Nothing past the 32 characters is
 * read: a name without a second colon, or one whose type would run past
 * the end, keeps blanks there. */
void splitNodeName(OrigNode &o, int &j, int &k, int &m)
{
    const char *n = o.node;
    int i = 9;
    for (int x = 0; x < 9; ++x)
        if (n[x] == ':') {
            i = x;
            break;
        }
    copyOver(o.idname, n, static_cast<size_t>(i < 8 ? i : 8));
    j = i + 1;
    k = 32;
    for (int x = j; x < 32; ++x)
        if (n[x] == ':') {
            k = x;
            break;
        }
    m = k - j;
    if (m >= 1 && m <= 8) copyOver(o.cluster, n + j, static_cast<size_t>(m));
    if (k < 32) copyOver(o.type, n + k + 1, static_cast<size_t>(31 - k));
}

/* Messages of the hub requests; the caller's trace block writes them. */
constexpr AskMessages kHubMessages = {
    .create = "QELUTL04E UNABLE TO CREATE SELECT REQUEST PATH - STATUS=%d",
    .open = "QELUTL02E UNABLE TO OPEN REQUEST - STATUS=%d",
    .close = "QELUTL01E UNABLE TO CLOSE REQUEST - STATUS=%d",
    .drop = "QELUTL03E UNABLE TO DROP REQUEST - STATUS=%d",
    .word = nullptr,
};

/* Runs one hub statement through the caller's copy of the data-server text.
 * Every hub statement selects one column; a request that describes none has
 * no node names to give, so its rows are not taken and the request counts
 * as failed, with a message, rather than as an answer of blank names. */
template <class OnRow> AskResult hubQuery(const Trk &t, const char *sql, OnRow onRow)
{
    char server[sizeof kDataServerText];
    std::memcpy(server, kDataServerText, sizeof server);
    int described = 1;
    AskResult r = askRequest(
        t, sql, kHubMessages,
        [&](const SqlRequest &req) {
            if (sqlColumns(&req) < 1)
                described = sqlColumns(&req);
            else
                onRow(req);
        },
        server);
    if (described < 1) {
        QMSG(t, TRK_ERROR, "QELUTL10E COLUMN COUNT OF 1 DOES NOT EQUAL SQLDA COLUMNS OF %d", described);
        r.ok = 0;
    }
    return r;
}

/* The node-list statement for one origin node (its 32 characters, trailing
 * blanks included, quotes doubled). */
void nodeListSql(char (&sql)[200], const OrigNode &o)
{
    std::memset(sql, 0, sizeof sql);
    sqlAppend(sql, sizeof sql, "SELECT NODE FROM Z9SRV.TNODELST WHERE NODETYPE = 'V' AND NODELIST = '");
    sqlAppendLiteral(sql, sizeof sql, o.node, boundedLen(o.node, sizeof o.node));
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, ";");
}

int nameLen(const char *p, size_t n)
{
    return static_cast<int>(trimmedLen(p, n));
}

/* A 32-character node name holding a zero byte before its last
 * non-blank character: cut at that byte, it names another node. */
bool cutByZero(const char (&name)[32])
{
    return boundedLen(name, sizeof name) < trimmedLen(name, sizeof name);
}

/* QELUTL06E for a name that no node list can carry, its zero bytes shown
 * as \0. */
void notFound(const Trk &t, const char (&name)[32])
{
    char shown[2 * sizeof name + 1];
    size_t at = 0;
    for (size_t i = 0; i < trimmedLen(name, sizeof name); ++i) {
        if (name[i] == '\0') shown[at++] = '\\';
        shown[at++] = name[i] == '\0' ? '0' : name[i];
    }
    shown[at] = '\0';
    QMSG_ALWAYS(t, "QELUTL06E ERROR IN NODE LIST TABLE - NODE %s NOT FOUND", shown);
}

/* Walks the origin list from the origin cursor and hands every origin node
 * to be resolved, with its cluster and each member node, to `resolve`, which
 * answers false when it could not store a record; the cursor ends null. */
template <class Resolve> int walkOrigins(NodeListBlock *nl, const Trk &t, bool traceEvery, Resolve resolve)
{
    int result = 1;
    for (nl->originCursor = rsltStep(nl->originList, nl->originCursor); nl->originCursor;
         nl->originCursor = rsltStep(nl->originList, nl->originCursor)) {
        OrigNode &o = *rsltRec<OrigNode>(nl->originCursor);
        if (o.getRealNode == 0) continue;
        /* A name with a zero byte before its end cannot travel in a
         * statement: cut at that byte it would ask for the list of another
         * node.  No node list can carry such a name, so the node has none. */
        if (cutByZero(o.node)) {
            notFound(t, o.node);
            continue;
        }
        char sql[200];
        nodeListSql(sql, o);
        QTRC(t, TRK_DETAIL, "Getting Real Node for ORIGINNODE=%.32s\n", o.node);
        QTRC(t, TRK_DETAIL, "NodeSTS SQL= %s\n", sql);
        char cluster[8];
        blankFill(cluster);
        bool group = typeIs(o, kSqg) || typeIs(o, kDsg);
        if (group) copyOver(cluster, o.cluster, sizeof cluster);
        if (group || traceEvery) QTRC(t, TRK_DETAIL, "OriginNode=%.32s SysnexaName=%.8s\n", o.node, cluster);
        bool found = false, lost = false;
        AskResult r = hubQuery(t, sql, [&](const SqlRequest &req) {
            char n[32];
            sqlCol(&req, 0, n);
            found = true;
            /* A member named with a zero byte inside would be asked for as
             * the node its name is cut to: it is named and left out. */
            if (cutByZero(n)) {
                notFound(t, n);
                return;
            }
            if (!resolve(o, cluster, n)) lost = true;
        });
        /* A record that could not be stored makes the lists incomplete: the
         * caller must not answer from them as if they were whole. */
        if (r.ok == 0 || lost) result = 0;
        if (r.created && !found)
            QMSG_ALWAYS(t, "QELUTL06E ERROR IN NODE LIST TABLE - NODE %.*s NOT FOUND", nameLen(o.node, 32), o.node);
    }
    nl->originCursor = nullptr;
    return result;
}

} // namespace

const char *initNodeTables(NodeListBlock &nl, const char *eye, RsltHeader *&origins, RsltHeader *&atnodes,
                           RsltHeader *&agents)
{
    std::memcpy(nl.eye, eye, 10);
    if (rsltInit<OrigNode>(&origins, kNodePrimary) != 0) return "ORIGINS";
    nl.originsTable = origins;
    nl.originList = &origins->anchor;
    if (rsltInit<RealNode>(&atnodes, kNodePrimary) != 0) return "ATNODES";
    nl.atnodesTable = atnodes;
    nl.groupList = &atnodes->anchor;
    if (rsltInit<AgentNode>(&agents, kNodePrimary) != 0) return "AGENTS";
    nl.agentsTable = agents;
    nl.agentList = &agents->anchor;
    return nullptr;
}

QEL_TRACE_BLOCK(trk_buildOrigList, "buildOrigList");
QEL_TRACE_BLOCK(trk_buildNodeList2, "buildNodeList2");
QEL_TRACE_BLOCK(trk_buildNodeList, "buildNodeList");

int buildOrigList(NodeListBlock *nl)
{
    Trk t(trk_buildOrigList, __LINE__);
    char sql[200];
    std::memset(sql, 0, sizeof sql);
    sqlAppend(sql, sizeof sql, "SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y'");
    sqlAppend(sql, sizeof sql, " AND AFFINITIES LIKE '");
    /* The first 33 characters of the affinity string. */
    char affinity[34];
    std::memcpy(affinity, kAffinity, 33);
    affinity[33] = '\0';
    sqlAppend(sql, sizeof sql, affinity);
    sqlAppend(sql, sizeof sql, "*");
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, " AND NODE LIKE '");
    sqlAppend(sql, sizeof sql, "*'");
    sqlAppend(sql, sizeof sql, ";");
    QTRC(t, TRK_DETAIL, "NodeSTS SQL= %s\n", sql);

    bool lost = false;
    int result = hubQuery(t, sql, [&](const SqlRequest &req) {
        OrigNode *o = rsltAdd<OrigNode>(nl->originsTable);
        if (!o) {
            QMSG(t, TRK_ERROR, "QELUTL00E UNABLE TO OBTAIN ORIGINNODE RESULT LIST");
            lost = true;
            return;
        }
        sqlCol(&req, 0, o->node);
        o->getRealNode = 1;
        blankFill(o->idname);
        blankFill(o->cluster);
        blankFill(o->type);
        o->spare = 0;
        int j, k, m;
        splitNodeName(*o, j, k, m);
        if (t.on(TRK_DETAIL)) {
            QTRC(t, TRK_DETAIL, "Inode Anchor  at %8x\n", hexAddr(nl->originList));
            QTRC(t, TRK_DETAIL, "Inode Element at %8x\n", hexAddr(o));
            QTRC(t, TRK_DETAIL, "Inode OriginNode=%.32s\n", o->node);
            QTRC(t, TRK_DETAIL, "Inode OriginIDNAME=%.8s\n", o->idname);
            QTRC(t, TRK_DETAIL, "Inode OriginRCX_SNEXA=%.8s\n", o->cluster);
            QTRC(t, TRK_DETAIL, "Inode OriginType=%.3s\n", o->type);
            QTRC(t, TRK_DETAIL, "Inode GetRealNode=%2x\n", static_cast<unsigned>(o->getRealNode));
            QTRC(t, TRK_DETAIL, "j=%d, k=%d, m=%d\n", j, k + 1, m);
        }
    }).ok;
    /* An origin node that could not be stored makes the list incomplete. */
    if (lost) result = 0;
    return t.ret(__LINE__, result);
}

int buildNodeList2(NodeListBlock *nl)
{
    Trk t(trk_buildNodeList2, __LINE__);
    QTRC(t, TRK_DETAIL, "Rnode:Inode Anchor  at %8x\n", hexAddr(nl->originList));

    /* One group record per member node of a group.  The origin node name
     * takes part in the match, so that a data-sharing group and a
     * shared-queue group of the same name and cluster that share a member
     * node keep a record each.  False when a new record could not be had. */
    auto addGroup = [&](const OrigNode &o, const char (&cluster)[8], const char (&n)[32]) {
        for (RealNode &r : rsltRecords<RealNode>(nl->groupList))
            if (sameField(r.realNode, n) && sameField(r.cluster, cluster) && sameField(r.group, o.idname) &&
                sameField(r.originNode, o.node))
                return true;
        RealNode *r = rsltAdd<RealNode>(nl->atnodesTable);
        if (!r) {
            QMSG(t, TRK_ERROR, "QELUTL05E UNABLE TO OBTAIN REALNODE RESULT LIST");
            return false;
        }
        std::memcpy(r->realNode, n, sizeof r->realNode);
        std::memcpy(r->cluster, cluster, sizeof r->cluster);
        std::memcpy(r->group, o.idname, sizeof r->group);
        r->gotData = 0;
        std::memcpy(r->originNode, o.node, sizeof r->originNode);
        if (t.on(TRK_DETAIL)) {
            QTRC(t, TRK_DETAIL, "RealNode Anchor  at %8x\n", hexAddr(nl->groupList));
            QTRC(t, TRK_DETAIL, "Adding RealNode Element at %8x\n", hexAddr(r));
            QTRC(t, TRK_DETAIL, "RealNode=%.32s\n", r->realNode);
            if (typeIs(o, kSqg))
                QTRC(t, TRK_DETAIL, "RealNodeSQGROUPName=%.8s\n", r->group);
            else
                QTRC(t, TRK_DETAIL, "RealNodeDSGROUPName=%.8s\n", r->group);
            QTRC(t, TRK_DETAIL, "RealNodeSysnexa=%.8s\n", r->cluster);
            QTRC(t, TRK_DETAIL, "GotData=%2x\n", static_cast<unsigned>(r->gotData));
            QTRC(t, TRK_DETAIL, "OrigNode=%.32s\n", r->originNode);
        }
        return true;
    };

    /* One agent record per real node of an agent origin node. */
    auto addAgent = [&](const OrigNode &o, const char (&n)[32]) {
        for (AgentNode &a : rsltRecords<AgentNode>(nl->agentList))
            if (sameField(a.realNode, n) && sameField(a.agentOrigin, o.node)) return true;
        AgentNode *a = rsltAdd<AgentNode>(nl->agentsTable);
        if (!a) {
            QMSG(t, TRK_ERROR, "QELUTL05E UNABLE TO OBTAIN REALNODE RESULT LIST");
            return false;
        }
        std::memcpy(a->realNode, n, sizeof a->realNode);
        std::memcpy(a->agentOrigin, o.node, sizeof a->agentOrigin);
        if (t.on(TRK_DETAIL)) {
            QTRC(t, TRK_DETAIL, "AgentNode Anchor  at %8x\n", hexAddr(nl->agentList));
            QTRC(t, TRK_DETAIL, "Adding RealNode Element at %8x\n", hexAddr(a));
            QTRC(t, TRK_DETAIL, "RealNode=%.32s\n", a->realNode);
            QTRC(t, TRK_DETAIL, "RealNodeAgentOrigin=%.32s\n", a->agentOrigin);
        }
        return true;
    };

    int result = walkOrigins(nl, t, false, [&](const OrigNode &o, const char (&cluster)[8], const char (&n)[32]) {
        bool stored = true;
        if (typeIs(o, kSqg) || typeIs(o, kDsg)) stored = addGroup(o, cluster, n);
        if (isAgentOrigin(o)) stored = addAgent(o, n) && stored;
        return stored;
    });
    return t.ret(__LINE__, result);
}

int buildNodeList(NodeListBlock *nl, int listAll)
{
    Trk t(trk_buildNodeList, __LINE__);
    QTRC(t, TRK_DETAIL, "Rnode:Inode Anchor  at %8x\n", hexAddr(nl->originList));
    int result = walkOrigins(nl, t, true, [&](const OrigNode &o, const char (&cluster)[8], const char (&n)[32]) {
        if (listAll == 0)
            for (RealNodeRec &r : rsltRecords<RealNodeRec>(nl->realList))
                if (sameField(r.realNode, n) && sameField(r.cluster, cluster)) {
                    QTRC(t, TRK_DETAIL, "Duplicate node %32.32s found\n", n);
                    return true;
                }
        RealNodeRec *r = rsltAdd<RealNodeRec>(nl->realTable);
        if (!r) {
            QMSG(t, TRK_ERROR, "QELUTL05E UNABLE TO OBTAIN REALNODE RESULT LIST");
            return false;
        }
        std::memcpy(r->realNode, n, sizeof r->realNode);
        std::memcpy(r->originNode, o.node, 32);
        r->originNode[32] = '\0';
        std::memcpy(r->cluster, cluster, sizeof r->cluster);
        std::memset(r->spare, 0, sizeof r->spare);
        if (t.on(TRK_DETAIL)) {
            QTRC(t, TRK_DETAIL, "RealNode Anchor  at %8x\n", hexAddr(nl->realList));
            QTRC(t, TRK_DETAIL, "RealNode Element at %8x\n", hexAddr(r));
            QTRC(t, TRK_DETAIL, "RealNode=%.32s\n", r->realNode);
            QTRC(t, TRK_DETAIL, "RealNodeSysnexa=%.8s\n", r->cluster);
            QTRC(t, TRK_DETAIL, "RealNodeOrigNode=%.32s\n", r->originNode);
        }
        return true;
    });
    return t.ret(__LINE__, result);
}

} // namespace qel
