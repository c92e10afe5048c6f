/*
 * qelsqs01.cpp - QELSQS01: transaction name summary.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs1sr, elsqs1pr, elsqs1ts);

static constexpr qel::ModuleDef QELSQS01 = {
    .name = "QELSQS01",
    .eyeCatcher = "QELSQS01",
    .queryWord = "TRAN",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs1sr,
    .trkProcess = &trk_elsqs1pr,
    .trkTerminate = &trk_elsqs1ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS01, elsqs1sr, elsqs1pr, elsqs1ts, QELSQS01__GCD)
