/*
 * qelsqd09.cpp - QELSQD09: FPPG queue detail.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqd9sr, elsqd9pr, elsqd9ts);

static constexpr qel::ModuleDef QELSQD09 = {
    .name = "QELSQD09",
    .eyeCatcher = "QELSQD09",
    .queryWord = "FPPG",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqd9sr,
    .trkProcess = &trk_elsqd9pr,
    .trkTerminate = &trk_elsqd9ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQDA Anchor at %8X. SQDL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQD09, elsqd9sr, elsqd9pr, elsqd9ts, QELSQD09__GCD)
