/*
 * qelsqs07.cpp - QELSQS07: APPC roll-up: one row per group, LU name and side.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs7sr, elsqs7pr, elsqs7ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS07",
    .queryWord = "APPC",
    .shape = qel::sqs::Shape::RollUp,
    .table = &qel::sqs::kAppcTable,
    .sumName = "SQASUM",
    .rollName = "SQASMT",
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS07 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs7sr,
    .trkProcess = &trk_elsqs7pr,
    .trkTerminate = &trk_elsqs7ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS07, elsqs7sr, elsqs7pr, elsqs7ts, QELSQS07__GCD)
