/*
 * qeltst01.cpp - QELTST01: a plug-in for the frame's own tests.  Its first
 * call hands over as many 8-byte rows as its ROWS filter asks ("ROW00001",
 * "ROW00002", ... linked in that order, so they come back newest first).
 */
#include "qelframe.h"

#include <cstdio>
#include <cstring>

// Builds a result list whose length the query itself chooses, and describes the module to the
// frame. The QELTST01 table names the two callbacks: collect() reads the filters, fills the list
// and publishes its anchor in the work area's head, and destroy() later gives the list back. Both
// reach the list through Work.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(eltst1sr, eltst1pr, eltst1ts);

namespace {

struct Work {
    // Must stay first: destroy() is given a pointer to this head and casts it back to the whole
    // Work.
    qel::WorkHead     head;
    qel::RsltHeader  *rows;
};

struct Row {
    char text[8];
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    Work *w = reinterpret_cast<Work *>(c.work);
    int32_t n = 0;
    // Runs through every filter; the last matching ROWS counts. With none, n stays 0 and the
    // result is an empty list, not an error.
    while (const HxIndexFilter *f = qel::nextFilter(c.rh))
        if (f->op == HX_OP_EQUAL && qel::filterIs(f, "ROWS") && f->valueLen == 4) std::memcpy(&n, f->value, 4);
    if (qel::rsltInit<Row>(&w->rows, 2) != 0) {
        QMSG_ALWAYS(c.trk, "QELTST13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", "ROWS");
        return qel::kNoStorage;
    }
    for (int32_t i = 1; i <= n; ++i) {
        Row *r = qel::rsltAdd<Row>(w->rows);
        if (!r) return qel::kEndOfData;
        char buf[9];
        // The remainder keeps the number to five digits, so the text fits eight characters and the
        // terminator: 100000 becomes ROW00000.
        std::snprintf(buf, sizeof buf, "ROW%05d", static_cast<int>(i % 100000));
        std::memcpy(r->text, buf, 8);
    }
    w->head.emitList = &w->rows->anchor;
    return qel::kOk;
}

void destroy(qel::WorkHead *head)
{
    qel::destroyTable(reinterpret_cast<Work *>(head)->rows);
}

} // namespace

static constexpr qel::ModuleDef QELTST01 = {
    .name = "QELTST01",
    .eyeCatcher = "QELTST01",
    .queryWord = "TEST",
    .workSize = sizeof(Work),
    .trkStart = &trk_eltst1sr,
    .trkProcess = &trk_eltst1pr,
    .trkTerminate = &trk_eltst1ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "TSTA Anchor at %8X. TSTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = destroy,
};

QEL_DEFINE_MODULE(QELTST01, eltst1sr, eltst1pr, eltst1ts, QELTST01__GCD)
