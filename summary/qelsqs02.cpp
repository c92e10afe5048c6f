/*
 * qelsqs02.cpp - QELSQS02: LTERM name summary: the agents' rows by queue and LTERM name.
 */
#include "sqsfamily.h"

// Sets up a Names module over kLtrmTable, with the summary work left to the shared firstCall and
// destroy, which the ModuleDef reaches through its callbacks.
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

// As a constexpr, the definition needs workSize(kModule) at compile time, so the work area size
// follows a change to kModule.
static constexpr qel::ModuleDef QELSQS02 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs2sr,
                   &trk_elsqs2pr, &trk_elsqs2ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS02, elsqs2sr, elsqs2pr, elsqs2ts, QELSQS02__GCD)
