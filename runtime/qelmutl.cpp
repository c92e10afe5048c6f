/*
 * qelmutl.cpp - the result table and the node topology.
 */
#include "qelmutl.h"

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
