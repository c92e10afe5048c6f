/*
 * qelsqs04.cpp - QELSQS04: OTMA destinations: one row per group, transaction member and pipe.
 */
#include "sqsfamily.h"

// Sets up a Destinations module over kOtmaTable, with collect as the link between the ModuleDef's
// callback and the shared firstCall.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs4sr, elsqs4pr, elsqs4ts);

namespace {

// Query word, source table and sumName equal those of QELSQS03; the shape and the null rollName
// set the two apart, so change the common values in both.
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

static constexpr qel::ModuleDef QELSQS04 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs4sr,
                   &trk_elsqs4pr, &trk_elsqs4ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS04, elsqs4sr, elsqs4pr, elsqs4ts, QELSQS04__GCD)
