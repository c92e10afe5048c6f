/*
 * qelsqs08.cpp - QELSQS08: APPC destinations.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs8sr, elsqs8pr, elsqs8ts);

static constexpr qel::ModuleDef QELSQS08 = {
    .name = "QELSQS08",
    .eyeCatcher = "QELSQS08",
    .queryWord = "APPC",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs8sr,
    .trkProcess = &trk_elsqs8pr,
    .trkTerminate = &trk_elsqs8ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS08, elsqs8sr, elsqs8pr, elsqs8ts, QELSQS08__GCD)
