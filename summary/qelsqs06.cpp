/*
 * qelsqs06.cpp - QELSQS06: cold-queue destinations: one row per group and destination.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs6sr, elsqs6pr, elsqs6ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS06",
    .queryWord = "COLD",
    .shape = qel::sqs::Shape::Destinations,
    .table = &qel::sqs::kColdTable,
    .sumName = "SQCSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS06 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs6sr,
    .trkProcess = &trk_elsqs6pr,
    .trkTerminate = &trk_elsqs6ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS06, elsqs6sr, elsqs6pr, elsqs6ts, QELSQS06__GCD)
