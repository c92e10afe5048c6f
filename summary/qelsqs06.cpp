/*
 * qelsqs06.cpp - QELSQS06: cold-queue destinations.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs6sr, elsqs6pr, elsqs6ts);

static constexpr qel::ModuleDef QELSQS06 = {
    .name = "QELSQS06",
    .eyeCatcher = "QELSQS06",
    .queryWord = "COLD",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs6sr,
    .trkProcess = &trk_elsqs6pr,
    .trkTerminate = &trk_elsqs6ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS06, elsqs6sr, elsqs6pr, elsqs6ts, QELSQS06__GCD)
