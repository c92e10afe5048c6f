/*
 * qelsqs07.cpp - QELSQS07: APPC roll-up: one row per group, LU name and side.
 */
#include "sqsfamily.h"

// Sets up a RollUp module over kAppcTable, described by kModule and run by the shared firstCall,
// which the ModuleDef reaches through collect.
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

// Name and query word are taken from kModule, not written again, so the registered definition and
// the description given to firstCall cannot differ.
static constexpr qel::ModuleDef QELSQS07 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs7sr,
                   &trk_elsqs7pr, &trk_elsqs7ts,
                   "SQTA Anchor at %8X. SQTL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS07, elsqs7sr, elsqs7pr, elsqs7ts, QELSQS07__GCD)
