/*
 * qelsqs01.cpp - QELSQS01: transaction name summary: the agents' rows by queue and transaction name.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs1sr, elsqs1pr, elsqs1ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS01",
    .queryWord = "TRAN",
    .shape = qel::sqs::Shape::Names,
    .table = &qel::sqs::kTranTable,
    .sumName = "SQTSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS01 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs1sr,
    .trkProcess = &trk_elsqs1pr,
    .trkTerminate = &trk_elsqs1ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS01, elsqs1sr, elsqs1pr, elsqs1ts, QELSQS01__GCD)
