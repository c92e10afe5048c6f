/*
 * qelsqs03.cpp - QELSQS03: OTMA roll-up: one row per group and transaction member.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs3sr, elsqs3pr, elsqs3ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS03",
    .queryWord = "OTMA",
    .shape = qel::sqs::Shape::RollUp,
    .table = &qel::sqs::kOtmaTable,
    .sumName = "SQOSUM",
    .rollName = "SQOSMT",
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS03 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs3sr,
    .trkProcess = &trk_elsqs3pr,
    .trkTerminate = &trk_elsqs3ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS03, elsqs3sr, elsqs3pr, elsqs3ts, QELSQS03__GCD)
