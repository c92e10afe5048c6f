/*
 * outtables_status.cpp - the subsystem status table of QELFILTL.
 */
#include "outtables.h"

#include "../status/filtrow.h"

#include <cstddef>

namespace subhost {

namespace {

using qel::FiltRow;

// Describes the columns of a FiltRow so that QELFILTL's rows can be read by name, type, offset and
// width. The two macros take offsets from the struct itself, and the finished list goes with
// sizeof(FiltRow) into one OutTable. statusOutTables gives out that table's address, which stays
// valid because the table has static storage.
#define QEL_CHARS(col, member) {col, 'C', offsetof(FiltRow, member), sizeof(FiltRow::member)}
// The width is 1 whatever the member's size, so the column shows the member's first byte.
#define QEL_CHAR1(col, member) {col, 'C', offsetof(FiltRow, member), 1}

/* One row per TXM subsystem and one per data-sharing or shared-queue group. */
constexpr OutColumn kTxmStatus[] = {
    QEL_CHARS("ORIGINNODE", originNode),
    QEL_CHARS("TIMESTAMP", timestamp),
    QEL_CHARS("STATUS", status),
    QEL_CHARS("IDTYPE", idtype),
    QEL_CHARS("IDNAME", idname),
    QEL_CHARS("HOSID", hosid),
    QEL_CHARS("TXMID", txmid),
    QEL_CHAR1("TXMTYPE", txmtype),
    QEL_CHAR1("MONSTAT", monstat),
    QEL_CHAR1("TRFSTAT", trfstat),
    QEL_CHAR1("RTASTAT", rtastat),
    QEL_CHAR1("LKMGVER", lkmgver),
    QEL_CHAR1("TXMVER", txmver),
    {"GRPCNT", 'I', offsetof(FiltRow, grpcnt), 4},
    QEL_CHARS("NEXANAME", nexaname),
    QEL_CHARS("LASTTIME", lasttime),
    QEL_CHARS("REQTYPE", reqtype),
    QEL_CHARS("DSGROUP", dsgroup),
    QEL_CHARS("SQGROUP", sqgroup),
    QEL_CHAR1("CSQACTIV", csqactiv),
};

#undef QEL_CHARS
#undef QEL_CHAR1

static_assert(kTxmStatus[0].offset == 0 && kTxmStatus[0].width == 32);
// Entry 13 is GRPCNT and entry 19 is CSQACTIV, so a column inserted before either one stops the
// build here, as does a shifted member.
static_assert(kTxmStatus[13].offset == 124 && kTxmStatus[19].offset == 176);

constexpr const char *kNoRequired[] = {nullptr};

constexpr OutTable kTxmStatusTable = {
    "TXMSTATUS",
    "QELFILTL",
    static_cast<int>(sizeof(FiltRow)),
    kTxmStatus,
    static_cast<int>(sizeof kTxmStatus / sizeof kTxmStatus[0]),
    kNoRequired,
};

} // namespace

std::vector<const OutTable *> statusOutTables()
{
    return {&kTxmStatusTable};
}

} // namespace subhost
