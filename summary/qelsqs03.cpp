/*
 * qelsqs03.cpp - QELSQS03: OTMA roll-up: one row per group and transaction member.
 */
#include "sqsfamily.h"

// Sets up a RollUp module over kOtmaTable, whose ModuleDef leads through collect to the shared
// firstCall with kModule as the description.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs3sr, elsqs3pr, elsqs3ts);

namespace {

// sumName is the output table of QELSQS04, while rollName is this module's own; a RollUp
// description gives both.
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

static constexpr qel::ModuleDef QELSQS03 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs3sr,
                   &trk_elsqs3pr, &trk_elsqs3ts,
                   "SQTA Anchor at %8X. SQTL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS03, elsqs3sr, elsqs3pr, elsqs3ts, QELSQS03__GCD)
