/*
 * qelsqd01.cpp - QELSQD01: transaction queue detail.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqd1sr, elsqd1pr, elsqd1ts);

static constexpr qel::ModuleDef QELSQD01 = {
    .name = "QELSQD01",
    .eyeCatcher = "QELSQD01",
    .queryWord = "TRAN",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqd1sr,
    .trkProcess = &trk_elsqd1pr,
    .trkTerminate = &trk_elsqd1ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQDA Anchor at %8X. SQDL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQD01, elsqd1sr, elsqd1pr, elsqd1ts, QELSQD01__GCD)
