/*
 * qelsqs02.cpp - QELSQS02: LTERM name summary: the agents' rows by queue and LTERM name.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs2sr, elsqs2pr, elsqs2ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS02",
    .queryWord = "LTRM",
    .shape = qel::sqs::Shape::Names,
    .table = &qel::sqs::kLtrmTable,
    .sumName = "SQLSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS02 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs2sr,
    .trkProcess = &trk_elsqs2pr,
    .trkTerminate = &trk_elsqs2ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS02, elsqs2sr, elsqs2pr, elsqs2ts, QELSQS02__GCD)
