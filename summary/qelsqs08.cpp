/*
 * qelsqs08.cpp - QELSQS08: APPC destinations: one row per group, LU name and TP name.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs8sr, elsqs8pr, elsqs8ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS08",
    .queryWord = "APPC",
    .shape = qel::sqs::Shape::Destinations,
    .table = &qel::sqs::kAppcTable,
    .sumName = "SQASUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS08 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs8sr,
    .trkProcess = &trk_elsqs8pr,
    .trkTerminate = &trk_elsqs8ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQSA Anchor at %8X. SQSL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS08, elsqs8sr, elsqs8pr, elsqs8ts, QELSQS08__GCD)
