/*
 * qelsqs04.cpp - QELSQS04: OTMA destinations: one row per group, transaction member and pipe.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs4sr, elsqs4pr, elsqs4ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS04",
    .queryWord = "OTMA",
    .shape = qel::sqs::Shape::Destinations,
    .table = &qel::sqs::kOtmaTable,
    .sumName = "SQOSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS04 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs4sr,
    .trkProcess = &trk_elsqs4pr,
    .trkTerminate = &trk_elsqs4ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS04, elsqs4sr, elsqs4pr, elsqs4ts, QELSQS04__GCD)
