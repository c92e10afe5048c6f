/*
 * outtables_lock.cpp - the lock plug-in's table: LOCKCONFLICTS, the global
 * lock conflicts of the data-sharing groups, one 320-byte row per owner or
 * waiter (answered by QELLOKML).
 */
#include "outtables.h"

namespace subhost {

namespace {

constexpr OutColumn kLockConflicts[] = {
    {"ORIGINNODE", 'C', 0, 32},   {"TXMID", 'C', 32, 4},       {"HOSID", 'C', 36, 4},
    {"ET_SYNCPOI", 'I', 40, 4},   {"LK_ET", 'I', 44, 4},       {"UPDATES", 'I', 48, 4},
    {"LK_HELD", 'I', 52, 4},      {"PSTNR", 'I', 56, 4},       {"JOBNAME", 'C', 60, 8},
    {"PSBNAME", 'C', 68, 8},      {"TRANCODE", 'C', 76, 8},    {"PST_STATUS", 'C', 84, 8},
    {"DCB_NO", 'C', 92, 2},       {"LK_INTENT", 'C', 94, 2},   {"LK_STATUS", 'C', 96, 6},
    {"SUBSYS", 'C', 102, 8},      {"DB_AREA", 'C', 110, 8},    {"TOKEN", 'C', 118, 8},
    {"REGIONTYP", 'C', 126, 8},   {"IDNAME", 'C', 134, 8},     {"TIMESTAMP", 'C', 142, 16},
    {"CTASKNUM", 'C', 158, 8},    {"CTERMID", 'C', 166, 4},    {"OPSTNR", 'I', 172, 4},
    {"OJOBNAME", 'C', 176, 8},    {"OPSBNAME", 'C', 184, 8},   {"OTRANCODE", 'C', 192, 8},
    {"OTXMID", 'C', 200, 4},      {"OHOSID", 'C', 204, 4},     {"IDENT", 'C', 208, 4},
    {"NEXANAME", 'C', 212, 8},    {"LONGTOKN", 'C', 220, 16},  {"CJOBNAME", 'C', 236, 8},
    {"TPMXNODE", 'C', 244, 32},   {"TXMNODE", 'C', 276, 32},   {"SEGDSPNA", 'C', 308, 8},
    {"SEGDSPID", 'I', 316, 4},
};

constexpr int kLockConflictsRow = 320;

/* Columns lie in row order without overlap; only bytes 170 and 171 (after
 * CTERMID) belong to no column. */
constexpr bool columnsFit()
{
    int at = 0, gap = 0;
    for (const OutColumn &c : kLockConflicts) {
        if (c.offset < at || (c.type == 'I' && c.width != 4)) return false;
        gap += c.offset - at;
        at = c.offset + c.width;
    }
    return at == kLockConflictsRow && gap == 2;
}
static_assert(sizeof kLockConflicts / sizeof kLockConflicts[0] == 37);
static_assert(columnsFit());

/* No filter is required: without one every data-sharing group is asked. */
constexpr const char *kNoneRequired[] = {nullptr};

constexpr OutTable kLockTable = {
    .table = "LOCKCONFLICTS",
    .module = "QELLOKML",
    .rowSize = kLockConflictsRow,
    .columns = kLockConflicts,
    .count = static_cast<int>(sizeof kLockConflicts / sizeof kLockConflicts[0]),
    .required = kNoneRequired,
};

} // namespace

std::vector<const OutTable *> lockOutTables()
{
    return {&kLockTable};
}

} // namespace subhost
