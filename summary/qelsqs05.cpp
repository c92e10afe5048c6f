/*
 * qelsqs05.cpp - QELSQS05: cold-queue roll-up: one row per group and queue type.
 */
#include "sqsfamily.h"

QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs5sr, elsqs5pr, elsqs5ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS05",
    .queryWord = "COLD",
    .shape = qel::sqs::Shape::RollUp,
    .table = &qel::sqs::kColdTable,
    .sumName = "SQCSUM",
    .rollName = "SQCSMT",
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS05 = {
    .name = kModule.name,
    .eyeCatcher = kModule.name,
    .queryWord = kModule.queryWord,
    .workSize = qel::sqs::workSize(kModule),
    .trkStart = &trk_elsqs5sr,
    .trkProcess = &trk_elsqs5pr,
    .trkTerminate = &trk_elsqs5ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQTA Anchor at %8X. SQTL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = qel::sqs::destroy,
};

QEL_DEFINE_MODULE(QELSQS05, elsqs5sr, elsqs5pr, elsqs5ts, QELSQS05__GCD)
