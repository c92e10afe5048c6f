/*
 * qelsqs05.cpp - QELSQS05: cold-queue roll-up: one row per group and queue type.
 */
#include "sqsfamily.h"

// Sets up a RollUp module over kColdTable: kModule holds what is special to it, and the shared
// firstCall and destroy do the work.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs5sr, elsqs5pr, elsqs5ts);

namespace {

// SQCSMT is the table this module puts out; SQCSUM, the finer one, is put out by QELSQS06.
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

static constexpr qel::ModuleDef QELSQS05 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs5sr,
                   &trk_elsqs5pr, &trk_elsqs5ts,
                   "SQTA Anchor at %8X. SQTL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS05, elsqs5sr, elsqs5pr, elsqs5ts, QELSQS05__GCD)
