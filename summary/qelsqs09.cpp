/*
 * qelsqs09.cpp - QELSQS09: PSB name summary: the agents' rows by queue and PSB name.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs9sr, elsqs9pr, elsqs9ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS09",
    .queryWord = "FPPG",
    .shape = qel::sqs::Shape::Names,
    .table = &qel::sqs::kFppgTable,
    .sumName = "SQFSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS09 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs9sr,
    .trkProcess = &trk_elsqs9pr,
    .trkTerminate = &trk_elsqs9ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS09, elsqs9sr, elsqs9pr, elsqs9ts, QELSQS09__GCD)
