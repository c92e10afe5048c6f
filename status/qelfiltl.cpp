/*
 * qelfiltl.cpp - QELFILTL: subsystem status.
 */
#include "qelframe.h"

QEL_TRACE_UNIT("level220");
QEL_FRAME_BLOCKS(elfiltsr, elfiltpr, elfiltts);

static constexpr qel::ModuleDef QELFILTL = {
    .name = "QELFILTL",
    .eyeCatcher = "FILTWORK",
    .queryWord = "",
    .workSize = sizeof(qel::WorkHead),
    .trkStart = &trk_elfiltsr,
    .trkProcess = &trk_elfiltpr,
    .trkTerminate = &trk_elfiltts,
    .msgNoParmList = "Data server parameter list not found.\n",
    .msgNoWorkArea = "Unable to locate pWorkA work area.\n",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_SQL,
    .anchorTrace = nullptr,
    .eodTrace = nullptr,
    .collect = qel::collectNothing,
    .destroy = qel::destroyNothing,
};

QEL_DEFINE_MODULE(QELFILTL, elfiltsr, elfiltpr, elfiltts, QELFILTL__GCD)
