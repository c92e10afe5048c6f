/*
 * qelsqs06.cpp - QELSQS06: cold-queue destinations: one row per group and destination.
 */
#include "sqsfamily.h"

// Sets up a Destinations module over kColdTable, joined to the shared code by collect and by the
// destroy callback in its ModuleDef.
QEL_TRACE_UNIT("level200");
// These three names come back with a trk_ prefix in the ModuleDef and bare in QEL_DEFINE_MODULE,
// so a renamed entry must change in all three places.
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

static constexpr qel::ModuleDef QELSQS06 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs6sr,
                   &trk_elsqs6pr, &trk_elsqs6ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS06, elsqs6sr, elsqs6pr, elsqs6ts, QELSQS06__GCD)
