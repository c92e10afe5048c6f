/*
 * qelsqs07.cpp - QELSQS07: APPC roll-up.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs7sr, elsqs7pr, elsqs7ts);

static constexpr qel::ModuleDef QELSQS07 = {
    .name = "QELSQS07",
    .eyeCatcher = "QELSQS07",
    .queryWord = "APPC",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs7sr,
    .trkProcess = &trk_elsqs7pr,
    .trkTerminate = &trk_elsqs7ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS07, elsqs7sr, elsqs7pr, elsqs7ts, QELSQS07__GCD)
