/*
 * outtables_detail.cpp - the detail plug-ins' tables: SQTDET (QELSQD01),
 * SQLDET (QELSQD02) and SQFDET (QELSQD09), one 164-byte row per message
 * queued under the queue name.  Each plug-in refuses a query without an
 * ORIGINNODE naming a group and a QNAME.
 */
#include "outtables.h"

namespace subhost {

namespace {

/* The 17 columns of a detail row; the three at 84, 92 and 100 are named by
 * the table.  Bytes 161 to 163 are zero and no column. */
#define QEL_DETAIL_COLUMNS(c7, c8, c9)                                                             \
    {                                                                                              \
        {"ORIGINNODE", 'C', 0, 32}, {"QNAME", 'C', 32, 16},    {"ILTERM", 'C', 48, 8},             \
        {"NETMNODE", 'C', 56, 8},   {"IQTIME", 'C', 64, 16},   {"MSGLEN", 'I', 80, 4},             \
        {c7, 'C', 84, 8},           {c8, 'C', 92, 8},          {c9, 'C', 100, 8},                  \
        {"QTYPE", 'I', 108, 4},     {"IDEST", 'C', 112, 8},    {"APPCOTMA", 'C', 120, 1},          \
        {"STRUCTYP", 'C', 121, 4},  {"ORIGTXM", 'C', 125, 4},  {"IDNAME", 'C', 129, 8},            \
        {"SNEXANM", 'C', 137, 8},   {"TIMESTAMP", 'C', 145, 16},                                   \
    }

constexpr OutColumn kSqtdet[] = QEL_DETAIL_COLUMNS("DRRN", "ACCMID", "AUZID");
constexpr OutColumn kSqldet[] = QEL_DETAIL_COLUMNS("DRRN", "ACCMID", "AUZID");
constexpr OutColumn kSqfdet[] = QEL_DETAIL_COLUMNS("ROUTCODE", "USERID", "RDXGROUP");
#undef QEL_DETAIL_COLUMNS

constexpr int kRowSize = 164;
constexpr const char *kRequired[] = {"ORIGINNODE", "QNAME", nullptr};

/* The columns follow one another without gaps up to the three zero bytes. */
template <size_t N> constexpr bool contiguous(const OutColumn (&cols)[N])
{
    int at = 0;
    for (const OutColumn &c : cols) {
        if (c.offset != at) return false;
        at += c.width;
    }
    return at == kRowSize - 3;
}
static_assert(contiguous(kSqtdet) && contiguous(kSqldet) && contiguous(kSqfdet));

constexpr OutTable kTables[] = {
    {"SQTDET", "QELSQD01", kRowSize, kSqtdet, 17, kRequired},
    {"SQLDET", "QELSQD02", kRowSize, kSqldet, 17, kRequired},
    {"SQFDET", "QELSQD09", kRowSize, kSqfdet, 17, kRequired},
};
static_assert(sizeof kSqtdet / sizeof(OutColumn) == 17);

} // namespace

std::vector<const OutTable *> detailOutTables()
{
    return {&kTables[0], &kTables[1], &kTables[2]};
}

} // namespace subhost
