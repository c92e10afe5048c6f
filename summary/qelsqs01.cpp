/*
 * qelsqs01.cpp - QELSQS01: transaction name summary: the agents' rows by queue and transaction name.
 */
#include "sqsfamily.h"

// Sets up a Names module over kTranTable: collect passes kModule to the shared firstCall, and
// shqModule builds the ModuleDef that carries collect and destroy as callbacks.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqs1sr, elsqs1pr, elsqs1ts);

namespace {

constexpr qel::sqs::Module kModule = {
    .name = "QELSQS01",
    .queryWord = "TRAN",
    .shape = qel::sqs::Shape::Names,
    .table = &qel::sqs::kTranTable,
    .sumName = "SQTSUM",
    .rollName = nullptr,
};

// The ModuleDef argument is not needed, since kModule is bound here at compile time.
int collect(const qel::ModuleDef &, const qel::Call &c)
{
    return qel::sqs::firstCall(kModule, c);
}

} // namespace

static constexpr qel::ModuleDef QELSQS01 =
    qel::shqModule(kModule.name, kModule.queryWord, qel::sqs::workSize(kModule), &trk_elsqs1sr,
                   &trk_elsqs1pr, &trk_elsqs1ts,
                   "SQSA Anchor at %8X. SQSL link at %8x.\n", collect, qel::sqs::destroy);

QEL_DEFINE_MODULE(QELSQS01, elsqs1sr, elsqs1pr, elsqs1ts, QELSQS01__GCD)
