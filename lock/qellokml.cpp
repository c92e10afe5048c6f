/*
 * qellokml.cpp - QELLOKML: global lock conflicts.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(ellokmsr, ellokmpr, ellokmts);

static constexpr qel::ModuleDef QELLOKML = {
    .name = "QELLOKML",
    .eyeCatcher = "LOKAWORK",
    .queryWord = "",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_ellokmsr,
    .trkProcess = &trk_ellokmpr,
    .trkTerminate = &trk_ellokmts,
    .msgNoParmList = "QELLOK50E DATA SERVER PARAMETER LIST NOT FOUND FOR GLOABL LOCK QUERY",
    .msgNoWorkArea = "QELLOK51E Unable to locate pWorkA work area",
    .msgNoStorage = "QELLOK07E UNABLE TO GetViewStorage - STATUS=%d",
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "LOKA Anchor at %8X. LOKL link at %8x.\n",
    .eodTrace = "EOD with %i rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELLOKML, ellokmsr, ellokmpr, ellokmts, QELLOKML__GCD)
