/*
 * qelmutl.h - the result table and the node topology.
 *
 * RSLT is the one container of the plug-ins: fixed-size elements carved out
 * of blocks that are never freed singly, with a list anchor through which the
 * owner links its elements into one doubly linked ring.  New elements go to
 * the front, so every walk sees the newest element first.
 *
 * The node topology lists the hub's on-line origin nodes of the product
 * (buildOrigList) and resolves the selected ones into group and agent records
 * (buildNodeList2) or plain real-node records (buildNodeList).
 */
#ifndef QELMUTL_H
#define QELMUTL_H

#include <cstddef>
#include <cstdint>

namespace qel {

/* The two link words at the head of every element, and of the anchor. */
struct RsltLink {
    RsltLink *next;
    RsltLink *prev;
};

/* List anchor: its ring words (next: the newest element, prev: the oldest),
 * then the end marker, which is the anchor's own address. */
struct RsltAnchor {
    RsltLink  ring;
    RsltLink *end;
};

struct RsltHeader {
    char        eye[8];        /* "QELRSLT " */
    int32_t     elemSize;      /* bytes per element, links included, pointer aligned */
    int32_t     primary;       /* elements per block */
    int32_t     remaining;     /* free elements in the current block */
    int32_t     blockSize;     /* elemSize * primary + one pointer */
    int32_t     totalElements;
    int32_t     totalBlocks;
    char       *firstBlock;
    char       *currentBlock;
    RsltAnchor  anchor;
};

/* An element: the links, then the owner's record. */
template <class Rec> struct RsltElem {
    RsltLink link;
    Rec      rec;
};

int RSLTinit(RsltHeader **handle, int32_t elemSize, int32_t primary);
int RSLTget(RsltHeader *handle, void **elem);
int RSLTdestroy(RsltHeader **handle);

/* Links `e` at the front of the list of `a`. */
inline void rsltLink(RsltAnchor *a, RsltLink *e)
{
    e->next = a->ring.next;
    e->prev = a->ring.next->prev;
    a->ring.next->prev = e;
    a->ring.next = e;
}

/* Creates a table of RsltElem<Rec> elements. */
template <class Rec> int rsltInit(RsltHeader **handle, int32_t primary)
{
    /* A block is its chain pointer, then the elements at multiples of a
     * pointer's size: a record that needs more alignment than a pointer (a
     * 64-bit field in a 32-bit build) would sit off it, which SPARC traps. */
    static_assert(alignof(RsltElem<Rec>) <= alignof(void *), "elements keep only pointer alignment");
    return RSLTinit(handle, static_cast<int32_t>(sizeof(RsltElem<Rec>)), primary);
}

/* Takes an element and links it at the front of the table's own list. */
template <class Rec> Rec *rsltAdd(RsltHeader *table)
{
    void *e = nullptr;
    if (RSLTget(table, &e) != 0) return nullptr;
    rsltLink(&table->anchor, static_cast<RsltLink *>(e));
    return &static_cast<RsltElem<Rec> *>(e)->rec;
}


/* Walk: the element after `cur` (the first when null); null at the end. */
inline RsltLink *rsltStep(const RsltAnchor *a, const RsltLink *cur)
{
    RsltLink *n = cur ? cur->next : a->ring.next;
    return n == a->end ? nullptr : n;
}

template <class Rec> Rec *rsltRec(RsltLink *e)
{
    return e ? &reinterpret_cast<RsltElem<Rec> *>(e)->rec : nullptr;
}

/* The row handed to the host: the bytes after the two link words. */
inline void *rsltRow(RsltLink *e)
{
    return reinterpret_cast<char *>(e) + sizeof(RsltLink);
}

/* Iterates the records of a list, newest first. */
template <class Rec> struct RsltRange {
    const RsltAnchor *a;
    struct It {
        const RsltAnchor *a;
        RsltLink         *e;
        Rec &operator*() const { return *rsltRec<Rec>(e); }
        It  &operator++() { e = rsltStep(a, e); return *this; }
        bool operator!=(const It &o) const { return e != o.e; }
    };
    It begin() const { return {a, a ? rsltStep(a, nullptr) : nullptr}; }
    It end() const { return {a, nullptr}; }
};
template <class Rec> RsltRange<Rec> rsltRecords(const RsltAnchor *a)
{
    return {a};
}

/* ---- node topology ---- */

inline constexpr char kAffinity[] = "00G0000000000000000000000000000000000000000";
inline constexpr char kDataServerText[] = "VX/DS:{SERVER=SRVR01}";

struct OrigNode {
    char    node[32];      /* NODE value, blank padded */
    char    idname[8];     /* first name part */
    char    cluster[8];    /* second name part, blanks when empty or longer than 8 */
    char    type[3];       /* "SQG", "DSG", "HOS", ... */
    char    spare;
    int32_t getRealNode;   /* 1: resolve this node */
};

/* Group record built by buildNodeList2. */
struct RealNode {
    char    realNode[32];
    char    cluster[8];
    char    group[8];
    int32_t gotData;
    char    originNode[32];
};

/* Agent record built by buildNodeList2. */
struct AgentNode {
    char realNode[32];
    char agentOrigin[32];
};

/* Real-node record built by buildNodeList. */
struct RealNodeRec {
    char realNode[32];
    char originNode[33];   /* 32 characters and a zero byte */
    char cluster[8];
    char spare[3];
};

static_assert(sizeof(OrigNode) == 56 && offsetof(OrigNode, type) == 48 && offsetof(OrigNode, getRealNode) == 52);
static_assert(sizeof(RealNode) == 84 && offsetof(RealNode, gotData) == 48 && offsetof(RealNode, originNode) == 52);
static_assert(sizeof(AgentNode) == 64);
static_assert(sizeof(RealNodeRec) == 76 && offsetof(RealNodeRec, cluster) == 65);

struct NodeListBlock {
    char        eye[12];         /* caller's word in the first 10 bytes, then zeros */
    int32_t     filterFlag;      /* always 0 */
    char        filter[28];
    RsltAnchor *originList;
    RsltLink   *originCursor;
    RsltAnchor *realList;
    void       *reserved;
    RsltHeader *originsTable;
    RsltHeader *realTable;
    RsltAnchor *groupList;
    RsltLink   *groupCursor;
    RsltHeader *atnodesTable;
    RsltAnchor *agentList;
    RsltLink   *agentCursor;
    RsltHeader *agentsTable;
};

/* Elements per block of the node tables. */
inline constexpr int32_t kNodePrimary = 32;

/* Names the block with the caller's word (10 characters) and creates its
 * origin, group and agent tables in that order, pointing the block at their
 * lists.  The handles are the caller's too: its work area keeps them for the
 * terminate routine.  Returns null, or the name of the first table that
 * could not be created ("ORIGINS", "ATNODES", "AGENTS"). */
const char *initNodeTables(NodeListBlock &nl, const char *eye, RsltHeader *&origins, RsltHeader *&atnodes,
                           RsltHeader *&agents);

int buildOrigList(NodeListBlock *nl);
int buildNodeList2(NodeListBlock *nl);
int buildNodeList(NodeListBlock *nl, int listAll);

} // namespace qel

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(qel::RsltHeader, firstBlock) == 32 && offsetof(qel::RsltHeader, anchor) == 40 &&
              sizeof(qel::RsltHeader) == 52);
static_assert(offsetof(qel::NodeListBlock, originList) == 44 && sizeof(qel::NodeListBlock) == 92);
#endif

#endif
