/*
 * qelsqs08.cpp - QELSQS08: APPC destinations: one row per group, LU name and TP name.
 */
#include "sqsfamily.h"

// Binds the shared-queue family code to the APPC agent table; collect hands the module's constants
// to firstCall, which leaves the merged summary list to be emitted.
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

// workSize adds the 224-byte APPC row to SqsWork, since the row buffer lies directly behind that
// struct.
static constexpr qel::ModuleDef QELSQS08 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs8sr,
                   &trk_elsqs8pr, &trk_elsqs8ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS08, elsqs8sr, elsqs8pr, elsqs8ts, QELSQS08__GCD)
