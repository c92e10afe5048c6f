/*
 * layouts.h - the row layouts of the fifteen host tables, written out by hand
 * as numbers: every column's name, offset, width and type.  Tests check the
 * host's table descriptions and read row fields through this table, never
 * through the descriptions or structures they are checking.
 */
#ifndef QEL_TEST_LAYOUTS_H
#define QEL_TEST_LAYOUTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

// Holds the expected row layouts as plain data and uses them to turn raw row bytes into text, so
// that a test can compare one field or a whole row as a string. layouts() builds the list on first
// use, layout() picks a table from it by name, and layoutColumn() picks a column within that
// table. columnText() cuts one value out of a row by the column's offset, width and type;
// rowText() joins these values and then looks at the bytes between them. An unknown table or
// column name records a test failure and aborts the process.
struct LayoutColumn {
    // The pointer is kept, not the characters, so the name must outlive the list; the string
    // literals used here do.
    const char *name;
    int         offset;
    // In bytes. Every 'I' column below has width 4, which is what columnText() reads for one
    // whatever stands here.
    int         width;
    char        type;   /* 'C' characters, 'I' 32-bit integer */
};

struct Layout {
    const char               *table;
    const char               *module;
    // The full length of a row, which can be more than the end of its last column: SQASUM ends its
    // TIMESTAMP at 206 + 16 = 222 but has rows of 224 bytes.
    int                       rowSize;
    std::vector<LayoutColumn> columns;   /* in offset order */
};

/* The answer row of the name summaries, with its second name column. */
inline std::vector<LayoutColumn> nameSummaryColumns(const char *second)
{
    // Each column starts where the one before it ends: 48 + 8 = 56 for QCNT, and so on to 116 + 16
    // = 132, the row size given for the three tables that use this list. A changed width therefore
    // moves every later offset and the row size.
    return {{"ORIGINNODE", 0, 32, 'C'}, {"QNAME", 32, 16, 'C'},    {second, 48, 8, 'C'},
            {"QCNT", 56, 4, 'I'},       {"OLDTIME", 60, 16, 'C'},  {"NEWTIME", 76, 16, 'C'},
            {"STRUCTYP", 92, 4, 'C'},   {"QTYPE", 96, 4, 'I'},     {"IDNAME", 100, 8, 'C'},
            {"SNEXANM", 108, 8, 'C'},   {"TIMESTAMP", 116, 16, 'C'}};
}

/* The detail row, with its columns at 84, 92 and 100; bytes 161 to 163 are
 * no column. */
inline std::vector<LayoutColumn> detailColumns(const char *c7, const char *c8, const char *c9)
{
    // The three names passed in label columns of the same place and width, so the tables that
    // share this row differ in those names alone. The columns run without a gap to 145 + 16 = 161,
    // and the row size of 164 is the next multiple of 4.
    return {{"ORIGINNODE", 0, 32, 'C'}, {"QNAME", 32, 16, 'C'},   {"ILTERM", 48, 8, 'C'},   {"NETMNODE", 56, 8, 'C'},
            {"IQTIME", 64, 16, 'C'},    {"MSGLEN", 80, 4, 'I'},   {c7, 84, 8, 'C'},         {c8, 92, 8, 'C'},
            {c9, 100, 8, 'C'},          {"QTYPE", 108, 4, 'I'},   {"IDEST", 112, 8, 'C'},   {"APPCOTMA", 120, 1, 'C'},
            {"STRUCTYP", 121, 4, 'C'},  {"ORIGTXM", 125, 4, 'C'}, {"IDNAME", 129, 8, 'C'},  {"SNEXANM", 137, 8, 'C'},
            {"TIMESTAMP", 145, 16, 'C'}};
}

inline const std::vector<Layout> &layouts()
{
    // Built once, on the first call, and kept until the program ends, so references into it from
    // layout() and layoutColumn() stay valid. Besides the detail tables, three tables have bytes
    // that belong to no column: SQASUM 222 to 223, LOCKCONFLICTS 170 to 171, and TXMSTATUS 32 to
    // 39, 86 to 117 and 177 to 179. In the other tables the columns fill the row exactly.
    static const std::vector<Layout> all = {
        {"SQTSUM", "QELSQS01", 132, nameSummaryColumns("TRANNAME")},
        {"SQLSUM", "QELSQS02", 132, nameSummaryColumns("LTERM")},
        {"SQOSMT", "QELSQS03", 128,
         {{"ORIGINNODE", 0, 32, 'C'}, {"TMEMBER", 32, 16, 'C'},  {"QCNT", 48, 4, 'I'},     {"TPIPECNT", 52, 4, 'I'},
          {"OLDTIME", 56, 16, 'C'},   {"NEWTIME", 72, 16, 'C'},  {"STRUCTYP", 88, 4, 'C'}, {"QTYPE", 92, 4, 'I'},
          {"IDNAME", 96, 8, 'C'},     {"SNEXANM", 104, 8, 'C'},  {"TIMESTAMP", 112, 16, 'C'}}},
        {"SQOSUM", "QELSQS04", 152,
         {{"ORIGINNODE", 0, 32, 'C'}, {"QNAMETIME", 32, 16, 'C'}, {"QNAMETXMID", 48, 4, 'C'}, {"TMEMBER", 52, 16, 'C'},
          {"TPIPE", 68, 8, 'C'},      {"QCNT", 76, 4, 'I'},       {"OLDTIME", 80, 16, 'C'},   {"NEWTIME", 96, 16, 'C'},
          {"STRUCTYP", 112, 4, 'C'},  {"QTYPE", 116, 4, 'I'},     {"IDNAME", 120, 8, 'C'},    {"SNEXANM", 128, 8, 'C'},
          {"TIMESTAMP", 136, 16, 'C'}}},
        {"SQCSMT", "QELSQS05", 112,
         {{"ORIGINNODE", 0, 32, 'C'}, {"QTYPE", 32, 4, 'I'},    {"QCNT", 36, 4, 'I'},   {"OLDTIME", 40, 16, 'C'},
          {"NEWTIME", 56, 16, 'C'},   {"STRUCTYP", 72, 4, 'C'}, {"IDNAME", 76, 8, 'C'}, {"SNEXANM", 84, 8, 'C'},
          {"TIMESTAMP", 92, 16, 'C'}, {"DESTCNT", 108, 4, 'I'}}},
        {"SQCSUM", "QELSQS06", 260,
         {{"ORIGINNODE", 0, 32, 'C'},   {"QTYPE", 32, 4, 'I'},       {"QNAME", 36, 16, 'C'},
          {"QCNT", 52, 4, 'I'},         {"OLDTIME", 56, 16, 'C'},    {"NEWTIME", 72, 16, 'C'},
          {"DESTNAME", 88, 8, 'C'},     {"OTMATMEM", 96, 16, 'C'},   {"OTMATPIPE", 112, 8, 'C'},
          {"APPCLUNAME", 120, 17, 'C'}, {"APPCLUSIDE", 137, 3, 'C'}, {"APPCTPNAME", 140, 64, 'C'},
          {"QNAMETIME", 204, 16, 'C'},  {"QNAMETXMID", 220, 4, 'C'}, {"STRUCTYP", 224, 4, 'C'},
          {"IDNAME", 228, 8, 'C'},      {"SNEXANM", 236, 8, 'C'},    {"TIMESTAMP", 244, 16, 'C'}}},
        {"SQASMT", "QELSQS07", 132,
         {{"ORIGINNODE", 0, 32, 'C'}, {"QTYPE", 32, 4, 'I'},    {"QCNT", 36, 4, 'I'},      {"TPCNT", 40, 4, 'I'},
          {"LUNAME", 44, 17, 'C'},    {"OLDTIME", 61, 16, 'C'}, {"NEWTIME", 77, 16, 'C'},  {"STRUCTYP", 93, 4, 'C'},
          {"IDNAME", 97, 8, 'C'},     {"SNEXANM", 105, 8, 'C'}, {"LUISSIDE", 113, 3, 'C'}, {"TIMESTAMP", 116, 16, 'C'}}},
        {"SQASUM", "QELSQS08", 224,
         {{"ORIGINNODE", 0, 32, 'C'}, {"QNAMETIME", 32, 16, 'C'}, {"QNAMETXMID", 48, 4, 'C'}, {"QTYPE", 52, 4, 'I'},
          {"QCNT", 56, 4, 'I'},       {"LUNAME", 60, 17, 'C'},    {"TPNAME", 77, 64, 'C'},    {"OLDTIME", 141, 16, 'C'},
          {"NEWTIME", 157, 16, 'C'},  {"MODENAME", 173, 8, 'C'},  {"CONVTYPE", 181, 1, 'C'},  {"SYNCLVL", 182, 1, 'C'},
          {"STRUCTYP", 183, 4, 'C'},  {"IDNAME", 187, 8, 'C'},    {"SNEXANM", 195, 8, 'C'},   {"LUISSIDE", 203, 3, 'C'},
          {"TIMESTAMP", 206, 16, 'C'}}},
        {"SQFSUM", "QELSQS09", 132, nameSummaryColumns("PSBNAME")},
        {"SQTDET", "QELSQD01", 164, detailColumns("DRRN", "ACCMID", "AUZID")},
        {"SQLDET", "QELSQD02", 164, detailColumns("DRRN", "ACCMID", "AUZID")},
        {"SQFDET", "QELSQD09", 164, detailColumns("ROUTCODE", "USERID", "RDXGROUP")},
        {"LOCKCONFLICTS", "QELLOKML", 320,
         {{"ORIGINNODE", 0, 32, 'C'},  {"TXMID", 32, 4, 'C'},       {"HOSID", 36, 4, 'C'},      {"ET_SYNCPOI", 40, 4, 'I'},
          {"LK_ET", 44, 4, 'I'},       {"UPDATES", 48, 4, 'I'},     {"LK_HELD", 52, 4, 'I'},    {"PSTNR", 56, 4, 'I'},
          {"JOBNAME", 60, 8, 'C'},     {"PSBNAME", 68, 8, 'C'},     {"TRANCODE", 76, 8, 'C'},   {"PST_STATUS", 84, 8, 'C'},
          {"DCB_NO", 92, 2, 'C'},      {"LK_INTENT", 94, 2, 'C'},   {"LK_STATUS", 96, 6, 'C'},  {"SUBSYS", 102, 8, 'C'},
          {"DB_AREA", 110, 8, 'C'},    {"TOKEN", 118, 8, 'C'},      {"REGIONTYP", 126, 8, 'C'}, {"IDNAME", 134, 8, 'C'},
          {"TIMESTAMP", 142, 16, 'C'}, {"CTASKNUM", 158, 8, 'C'},   {"CTERMID", 166, 4, 'C'},   {"OPSTNR", 172, 4, 'I'},
          {"OJOBNAME", 176, 8, 'C'},   {"OPSBNAME", 184, 8, 'C'},   {"OTRANCODE", 192, 8, 'C'}, {"OTXMID", 200, 4, 'C'},
          {"OHOSID", 204, 4, 'C'},     {"IDENT", 208, 4, 'C'},      {"NEXANAME", 212, 8, 'C'},  {"LONGTOKN", 220, 16, 'C'},
          {"CJOBNAME", 236, 8, 'C'},   {"TPMXNODE", 244, 32, 'C'},  {"TXMNODE", 276, 32, 'C'},  {"SEGDSPNA", 308, 8, 'C'},
          {"SEGDSPID", 316, 4, 'I'}}},
        {"CFGDATA", "QELCFGML", 216,
         {{"ORIGINNODE", 0, 32, 'C'},  {"RECORDA", 32, 4, 'I'},    {"RECORDU", 36, 4, 'I'},   {"GLOBALC", 40, 4, 'I'},
          {"FALSECO", 44, 4, 'I'},     {"STRUCTS", 48, 4, 'I'},    {"RCXID", 52, 4, 'C'},     {"TXMID", 56, 4, 'C'},
          {"STRUCTN", 60, 16, 'C'},    {"CONNAME", 76, 16, 'C'},   {"CONNJOB", 92, 8, 'C'},   {"DSGROUP", 100, 8, 'C'},
          {"CFNAME", 108, 8, 'C'},     {"FALSECR", 116, 4, 'I'},   {"GLOBALR", 120, 4, 'I'},  {"RECORDP", 124, 4, 'I'},
          {"ELEMENTP", 128, 4, 'I'},   {"ELEMENTA", 132, 4, 'I'},  {"ELEMENTU", 136, 4, 'I'}, {"EMCP", 140, 4, 'I'},
          {"EMCA", 144, 4, 'I'},       {"EMCU", 148, 4, 'I'},      {"LOCKENTP", 152, 4, 'I'}, {"LOCKENTA", 156, 4, 'I'},
          {"LOCKENTU", 160, 4, 'I'},   {"LOCKREQDP", 164, 4, 'I'}, {"LOCKREQC", 168, 4, 'I'}, {"LOCKREQDC", 172, 4, 'I'},
          {"TIMESTAMP", 176, 16, 'C'}, {"STRUCTT", 192, 5, 'C'},   {"CONSTAT", 197, 8, 'C'},  {"GROUPTYP", 205, 3, 'C'},
          {"NEXANAME", 208, 8, 'C'}}},
        {"TXMSTATUS", "QELFILTL", 180,
         {{"ORIGINNODE", 0, 32, 'C'}, {"TIMESTAMP", 40, 16, 'C'}, {"STATUS", 56, 8, 'C'},    {"IDTYPE", 64, 6, 'C'},
          {"IDNAME", 70, 8, 'C'},     {"HOSID", 78, 4, 'C'},      {"TXMID", 82, 4, 'C'},     {"TXMTYPE", 118, 1, 'C'},
          {"MONSTAT", 119, 1, 'C'},   {"TRFSTAT", 120, 1, 'C'},   {"RTASTAT", 121, 1, 'C'},  {"LKMGVER", 122, 1, 'C'},
          {"TXMVER", 123, 1, 'C'},    {"GRPCNT", 124, 4, 'I'},    {"NEXANAME", 128, 8, 'C'}, {"LASTTIME", 136, 16, 'C'},
          {"REQTYPE", 152, 8, 'C'},   {"DSGROUP", 160, 8, 'C'},   {"SQGROUP", 168, 8, 'C'},  {"CSQACTIV", 176, 1, 'C'}}},
    };
    return all;
}

inline const Layout &layout(const std::string &table)
{
    // The table name is a std::string, so == compares characters and not pointers. The match is
    // exact, including case.
    for (const Layout &l : layouts())
        if (table == l.table) return l;
    // ADD_FAILURE only records the failure and lets the code run on. There is no layout to return
    // a reference to, so the process has to end here.
    ADD_FAILURE() << "no layout " << table;
    std::abort();
}

/* A column of a table as written above. */
inline const LayoutColumn &layoutColumn(const std::string &table, const std::string &name)
{
    // Column names are unique within a table but not across tables: QCNT is at 56 in SQTSUM and at
    // 48 in SQOSMT, which is why the table has to be named too.
    for (const LayoutColumn &c : layout(table).columns)
        if (name == c.name) return c;
    ADD_FAILURE() << "no column " << name << " in " << table;
    std::abort();
}

/* A character column of `row` as its bytes; an integer as its decimal value. */
inline std::string columnText(const std::string &table, const std::string &row, const std::string &name)
{
    const LayoutColumn &c = layoutColumn(table, name);
    if (c.type == 'I') {
        int32_t v;
        // Copied rather than read through a pointer cast, because the row's bytes need not be
        // aligned for an int32_t. The value is taken in the byte order of the machine running the
        // test. Nothing here checks the length, so the row must hold at least offset + 4 bytes;
        // rowText() makes sure of that by testing the row size first.
        std::memcpy(&v, row.data() + c.offset, sizeof v);
        return std::to_string(v);
    }
    // Returns the full width, trailing blanks included, so a caller comparing an 8-byte column
    // must expect "ABC" followed by five blanks. A row that ends inside the column gives a shorter
    // string, and one that ends before it makes substr throw.
    return row.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.width));
}

/*
 * A row as one line of text, "NAME=value|NAME=value|...", in offset order:
 * characters with their trailing blanks removed and any other byte outside
 * the printable range as \xNN, integers in decimal.  Bytes of no column must
 * be zero; one that is not is shown as "@offset=\xNN".
 */
inline std::string rowText(const std::string &table, const std::string &row)
{
    const Layout &l = layout(table);
    // A wrong length is reported as text instead of being decoded, so a comparison fails with the
    // actual size in its message and no column is read past the end of the row.
    if (row.size() != static_cast<size_t>(l.rowSize)) return "row of " + std::to_string(row.size()) + " bytes";
    std::string out;
    // One flag per byte of the row, set as the columns are walked; what is still false afterwards
    // is a gap.
    std::vector<bool> covered(row.size(), false);
    auto hex = [](unsigned char c) {
        const char *digits = "0123456789ABCDEF";
        // The high four bits give the first digit and the low four the second: 0xC1 becomes \xC1.
        // The parameter is unsigned because a negative char would index in front of the digits.
        return std::string("\\x") + digits[c >> 4] + digits[c & 15];
    };
    for (const LayoutColumn &c : l.columns) {
        for (int b = c.offset; b < c.offset + c.width; ++b) covered[static_cast<size_t>(b)] = true;
        std::string v = columnText(table, row, c.name);
        if (c.type == 'C') {
            while (!v.empty() && v.back() == ' ') v.pop_back();
            std::string shown;
            // Blanks were dropped from the end only, so a blank inside the value stays, and a zero
            // byte stops the trimming: the bytes 'A', 'B', 0, ' ' are shown as AB\x00. A byte of
            // 0x80 or more fails the range test whether char is signed or not, and goes to hex().
            for (char ch : v) shown += ch >= ' ' && ch <= '~' ? std::string(1, ch) : hex(static_cast<unsigned char>(ch));
            v = shown;
        }
        out += (out.empty() ? "" : "|") + std::string(c.name) + "=" + v;
    }
    // Gaps are reported after the last column, in offset order, and only where they are not zero.
    // In a detail row with 0x40 left at byte 162, the line ends in "|@162=\x40", so stray bytes
    // make the comparison fail too.
    for (size_t b = 0; b < row.size(); ++b)
        if (!covered[b] && row[b] != '\0') out += "|@" + std::to_string(b) + "=" + hex(static_cast<unsigned char>(row[b]));
    return out;
}

} // namespace qeltest

#endif
