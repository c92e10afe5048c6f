/*
 * qelsqs04.cpp - QELSQS04: OTMA destinations.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs4sr, elsqs4pr, elsqs4ts);

static constexpr qel::ModuleDef QELSQS04 = {
    .name = "QELSQS04",
    .eyeCatcher = "QELSQS04",
    .queryWord = "OTMA",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs4sr,
    .trkProcess = &trk_elsqs4pr,
    .trkTerminate = &trk_elsqs4ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS04, elsqs4sr, elsqs4pr, elsqs4ts, QELSQS04__GCD)
