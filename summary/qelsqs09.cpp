/*
 * qelsqs09.cpp - QELSQS09: PSB name summary: the agents' rows by queue and PSB name.
 */
#include "sqsfamily.h"

// Runs the shared-queue family code over the PSB name table, whose null summary rules make each
// accepted row a separate result record, not merged by key.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs9sr, elsqs9pr, elsqs9ts);

namespace {

// Shape::Names builds no roll-up list, so rollName can be null; sumName serves as the label in the
// storage-failure message.
constexpr qel::sqs::Module kModule = {
    .name = "QELSQS09",
    .queryWord = "FPPG",
    .shape = qel::sqs::Shape::Names,
    .table = &qel::sqs::kFppgTable,
    .sumName = "SQFSUM",
    .rollName = nullptr,
};

int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS09 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs9sr,
                   &trk_elsqs9pr, &trk_elsqs9ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS09, elsqs9sr, elsqs9pr, elsqs9ts, QELSQS09__GCD)
