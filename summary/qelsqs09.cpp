/*
 * qelsqs09.cpp - QELSQS09: PSB name summary.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs9sr, elsqs9pr, elsqs9ts);

static constexpr qel::ModuleDef QELSQS09 = {
    .name = "QELSQS09",
    .eyeCatcher = "QELSQS09",
    .queryWord = "FPPG",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs9sr,
    .trkProcess = &trk_elsqs9pr,
    .trkTerminate = &trk_elsqs9ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS09, elsqs9sr, elsqs9pr, elsqs9ts, QELSQS09__GCD)
