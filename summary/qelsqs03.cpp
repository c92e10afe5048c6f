/*
 * qelsqs03.cpp - QELSQS03: OTMA roll-up.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs3sr, elsqs3pr, elsqs3ts);

static constexpr qel::ModuleDef QELSQS03 = {
    .name = "QELSQS03",
    .eyeCatcher = "QELSQS03",
    .queryWord = "OTMA",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs3sr,
    .trkProcess = &trk_elsqs3pr,
    .trkTerminate = &trk_elsqs3ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS03, elsqs3sr, elsqs3pr, elsqs3ts, QELSQS03__GCD)
