/*
 * qelcfgml.cpp - QELCFGML: CF structures.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elcfgmsr, elcfgmpr, elcfgmts);

static constexpr qel::ModuleDef QELCFGML = {
    .name = "QELCFGML",
    .eyeCatcher = "QELCFGML",
    .queryWord = "",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elcfgmsr,
    .trkProcess = &trk_elcfgmpr,
    .trkTerminate = &trk_elcfgmts,
    .msgNoParmList = "QELCFG06E DATA SERVER PARAMETER LIST NOT FOUND FOR CF STRUCTURE QUERY",
    .msgNoWorkArea = "QELCFG07E UNABLE TO LOCATE WORKA AREA FOR CF STRUCTURE QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "CFGA Anchor at %8X. CFGL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELCFGML, elcfgmsr, elcfgmpr, elcfgmts, QELCFGML__GCD)
