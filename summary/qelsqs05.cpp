/*
 * qelsqs05.cpp - QELSQS05: cold-queue roll-up.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs5sr, elsqs5pr, elsqs5ts);

static constexpr qel::ModuleDef QELSQS05 = {
    .name = "QELSQS05",
    .eyeCatcher = "QELSQS05",
    .queryWord = "COLD",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elsqs5sr,
    .trkProcess = &trk_elsqs5pr,
    .trkTerminate = &trk_elsqs5ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELSQS05, elsqs5sr, elsqs5pr, elsqs5ts, QELSQS05__GCD)
