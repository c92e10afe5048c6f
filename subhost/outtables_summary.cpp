/*
 * outtables_summary.cpp - the summary plug-ins' tables: the name summaries
 * SQTSUM, SQLSUM and SQFSUM, and the cold-queue, OTMA and APPC roll-ups and
 * destinations.  No column needs a filter: without one every group is asked.
 */
#include "outtables.h"

#include <iterator>

namespace subhost {

namespace {

// Lists the output columns of the summary plug-ins by name, type, byte offset and width. kTables
// binds each column array to a table name, a module name and a row size, and summaryOutTables
// gives out pointers into it. The offsets are written by hand, with each column starting where the
// one before it ends, so a changed width moves all later offsets and the row size.
constexpr const char *kNoneRequired[] = {nullptr};

// The three name summaries differ only in the name of the 8-byte column at offset 48, so one list
// serves them all. The last column ends at 116 + 16 = 132, the row size given in kTables.
#define QEL_NAME_COLUMNS(second)                                                                   \
    {                                                                                              \
        {"ORIGINNODE", 'C', 0, 32}, {"QNAME", 'C', 32, 16}, {second, 'C', 48, 8},                  \
            {"QCNT", 'I', 56, 4}, {"OLDTIME", 'C', 60, 16}, {"NEWTIME", 'C', 76, 16},              \
            {"STRUCTYP", 'C', 92, 4}, {"QTYPE", 'I', 96, 4}, {"IDNAME", 'C', 100, 8},              \
            {"SNEXANM", 'C', 108, 8}, {"TIMESTAMP", 'C', 116, 16},                                  \
    }
constexpr OutColumn kSqtsum[] = QEL_NAME_COLUMNS("TRANNAME");
constexpr OutColumn kSqlsum[] = QEL_NAME_COLUMNS("LTERM");
constexpr OutColumn kSqfsum[] = QEL_NAME_COLUMNS("PSBNAME");
#undef QEL_NAME_COLUMNS

constexpr OutColumn kSqosmt[] = {
    {"ORIGINNODE", 'C', 0, 32}, {"TMEMBER", 'C', 32, 16},  {"QCNT", 'I', 48, 4},    {"TPIPECNT", 'I', 52, 4},
    {"OLDTIME", 'C', 56, 16},   {"NEWTIME", 'C', 72, 16},  {"STRUCTYP", 'C', 88, 4}, {"QTYPE", 'I', 92, 4},
    {"IDNAME", 'C', 96, 8},     {"SNEXANM", 'C', 104, 8},  {"TIMESTAMP", 'C', 112, 16},
};

constexpr OutColumn kSqosum[] = {
    {"ORIGINNODE", 'C', 0, 32}, {"QNAMETIME", 'C', 32, 16}, {"QNAMETXMID", 'C', 48, 4}, {"TMEMBER", 'C', 52, 16},
    {"TPIPE", 'C', 68, 8},      {"QCNT", 'I', 76, 4},       {"OLDTIME", 'C', 80, 16},   {"NEWTIME", 'C', 96, 16},
    {"STRUCTYP", 'C', 112, 4},  {"QTYPE", 'I', 116, 4},     {"IDNAME", 'C', 120, 8},    {"SNEXANM", 'C', 128, 8},
    {"TIMESTAMP", 'C', 136, 16},
};

// DESTCNT comes after TIMESTAMP: 92 + 16 = 108, and its 4 bytes complete the row size of 112.
constexpr OutColumn kSqcsmt[] = {
    {"ORIGINNODE", 'C', 0, 32}, {"QTYPE", 'I', 32, 4},    {"QCNT", 'I', 36, 4},      {"OLDTIME", 'C', 40, 16},
    {"NEWTIME", 'C', 56, 16},   {"STRUCTYP", 'C', 72, 4}, {"IDNAME", 'C', 76, 8},    {"SNEXANM", 'C', 84, 8},
    {"TIMESTAMP", 'C', 92, 16}, {"DESTCNT", 'I', 108, 4},
};

constexpr OutColumn kSqcsum[] = {
    {"ORIGINNODE", 'C', 0, 32},   {"QTYPE", 'I', 32, 4},       {"QNAME", 'C', 36, 16},
    {"QCNT", 'I', 52, 4},         {"OLDTIME", 'C', 56, 16},    {"NEWTIME", 'C', 72, 16},
    {"DESTNAME", 'C', 88, 8},     {"OTMATMEM", 'C', 96, 16},   {"OTMATPIPE", 'C', 112, 8},
    {"APPCLUNAME", 'C', 120, 17}, {"APPCLUSIDE", 'C', 137, 3}, {"APPCTPNAME", 'C', 140, 64},
    {"QNAMETIME", 'C', 204, 16},  {"QNAMETXMID", 'C', 220, 4}, {"STRUCTYP", 'C', 224, 4},
    {"IDNAME", 'C', 228, 8},      {"SNEXANM", 'C', 236, 8},    {"TIMESTAMP", 'C', 244, 16},
};

// LUNAME takes 17 bytes, so the columns after it start at odd offsets, as OLDTIME does at 44 + 17
// = 61, until the 3-byte LUISSIDE ends at 116. The integers all come before LUNAME, on multiples
// of four.
constexpr OutColumn kSqasmt[] = {
    {"ORIGINNODE", 'C', 0, 32}, {"QTYPE", 'I', 32, 4},     {"QCNT", 'I', 36, 4},      {"TPCNT", 'I', 40, 4},
    {"LUNAME", 'C', 44, 17},    {"OLDTIME", 'C', 61, 16},  {"NEWTIME", 'C', 77, 16},  {"STRUCTYP", 'C', 93, 4},
    {"IDNAME", 'C', 97, 8},     {"SNEXANM", 'C', 105, 8},  {"LUISSIDE", 'C', 113, 3}, {"TIMESTAMP", 'C', 116, 16},
};

/* The last two bytes of an SQASUM row are always zero and no column. */
constexpr OutColumn kSqasum[] = {
    {"ORIGINNODE", 'C', 0, 32},  {"QNAMETIME", 'C', 32, 16}, {"QNAMETXMID", 'C', 48, 4}, {"QTYPE", 'I', 52, 4},
    {"QCNT", 'I', 56, 4},        {"LUNAME", 'C', 60, 17},    {"TPNAME", 'C', 77, 64},    {"OLDTIME", 'C', 141, 16},
    {"NEWTIME", 'C', 157, 16},   {"MODENAME", 'C', 173, 8},  {"CONVTYPE", 'C', 181, 1},  {"SYNCLVL", 'C', 182, 1},
    {"STRUCTYP", 'C', 183, 4},   {"IDNAME", 'C', 187, 8},    {"SNEXANM", 'C', 195, 8},   {"LUISSIDE", 'C', 203, 3},
    {"TIMESTAMP", 'C', 206, 16},
};

// std::size counts the columns from the array itself, so the argument must be the array and not a
// pointer to it. The row size is passed by hand and must be kept in step with the offsets.
#define QEL_TABLE(name, module, rowSize, columns)                                                  \
    OutTable{name, module, rowSize, columns, static_cast<int>(std::size(columns)), kNoneRequired}

// SQASUM's last column ends at 206 + 16 = 222; its row size of 224 counts the two trailing bytes
// as well.
constexpr OutTable kTables[] = {
    QEL_TABLE("SQTSUM", "QELSQS01", 132, kSqtsum), QEL_TABLE("SQLSUM", "QELSQS02", 132, kSqlsum),
    QEL_TABLE("SQOSMT", "QELSQS03", 128, kSqosmt), QEL_TABLE("SQOSUM", "QELSQS04", 152, kSqosum),
    QEL_TABLE("SQCSMT", "QELSQS05", 112, kSqcsmt), QEL_TABLE("SQCSUM", "QELSQS06", 260, kSqcsum),
    QEL_TABLE("SQASMT", "QELSQS07", 132, kSqasmt), QEL_TABLE("SQASUM", "QELSQS08", 224, kSqasum),
    QEL_TABLE("SQFSUM", "QELSQS09", 132, kSqfsum),
};
#undef QEL_TABLE

} // namespace

std::vector<const OutTable *> summaryOutTables()
{
    std::vector<const OutTable *> v;
    // The loop variable must stay a reference: the address of a copy would dangle after its pass,
    // while the elements of kTables last as long as the program.
    for (const OutTable &t : kTables) v.push_back(&t);
    return v;
}

} // namespace subhost
