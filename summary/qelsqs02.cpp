/*
 * qelsqs02.cpp - QELSQS02: LTERM name summary.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs2sr, elsqs2pr, elsqs2ts);

static constexpr qel::ModuleDef QELSQS02 = {
    .name = "QELSQS02",
    .eyeCatcher = "QELSQS02",
    .queryWord = "LTRM",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs2sr,
    .trkProcess = &trk_elsqs2pr,
    .trkTerminate = &trk_elsqs2ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS02, elsqs2sr, elsqs2pr, elsqs2ts, QELSQS02__GCD)
