/*
 * The data server "SRVR01" driven through its handle interface, in the order
 * the SQL request layer makes the calls: routing to the hub and to real
 * nodes, padding and byte order of the answer, the statement dialect,
 * failures, injected faults, node status and clusters on disk.
 */
#include "cluster.h"
#include "dataserver.h"
#include "dialect.h"
#include "hxsql.h"
#include "hxtrace.h"
#include "qelfield.h"
#include "sqlpath.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

namespace ds = dataserver;
using ds::Op;
using qeltest::pad;

namespace {

/* What one statement gave, call by call: every call through a reference is
 * made only when its version word matches, as the plug-ins do. */
using Answer = qeltest::PathAnswer;

// Sends statements to the data server through the handle calls and checks answers, routing,
// failures, the request log and the cluster files. run() makes the whole chain of calls and
// returns an Answer with the first failing step, the status that ended the fetches, and the rows
// as raw bytes; column(), trimmed() and asInt() turn those into values. The fixture fills a hub
// and two nodes for each test and, at the end, expects no handle left open. Forced faults, version
// mismatches, column counts and interrupts are set before run(), and lasting ones are undone by
// the test.
Answer run(const std::string &sql)
{
    return qeltest::runPath(sql);
}

/* Column `col` of every row. */
std::vector<std::string> column(const Answer &a, size_t col)
{
    // A row that is too short gives a marker instead of being skipped, so the result keeps one
    // entry per row and a comparison shows which is short.
    std::vector<std::string> v;
    for (const auto &r : a.rows)
        v.push_back(col < r.size() ? r[col] : "<missing>");
    return v;
}

// Copies at most 4 bytes, as the column data is a string with no int behind it. Fewer bytes leave
// the rest of v at zero, and an empty string gives 0.
int32_t asInt(const std::string &bytes)
{
    int32_t v = 0;
    std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
    return v;
}

// The reverse of asInt(): the 4 bytes of v as they lie in memory, for comparison with an integer
// column.
std::string intBytes(int32_t v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

// Returns the content in one string. A file that cannot be opened gives an empty string, so a
// comparison with it fails rather than throws.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Blanks at the end are padding in the answers; blanks at the front belong to the value and stay.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

class DataServer : public qeltest::ClusterTest {
  protected:
    // The fixtures load after the base class has provided the cluster. The trace is cleared last,
    // so a test does not find messages from the loading.
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "dataserver_hub.sql");
        fixture("RN01", "dataserver_rn01.sql");
        fixture("RN02", "dataserver_rn02.sql");
        subhost::trace::clear();
    }
    // The count is checked before the base class tears down, because closing the cluster reclaims
    // open handles and would hide a leak. A test that leaves handles on purpose has to reclaim
    // them or close the cluster itself.
    void TearDown() override
    {
        EXPECT_EQ(ds::liveHandles(), 0) << "handles left open";
        ClusterTest::TearDown();
    }
    // Runs a condition against SQACOLDS on RN01 and returns the names found, sorted and joined
    // with commas, so the order of the rows plays no part. Sorting goes by byte value, which puts
    // a%b_c behind PAYROLL. A failed statement is reported with EXPECT, as ASSERT cannot be used
    // in a function that returns a value.
    std::string qnames(const std::string &where)
    {
        Answer a = run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE " + where + ";");
        EXPECT_EQ(a.status, 0) << where << " failed at " << a.failedAt << "\n" << qeltest::traceDump();
        std::vector<std::string> v;
        for (const auto &q : column(a, 0))
            v.push_back(trimmed(q));
        std::sort(v.begin(), v.end());
        std::string s;
        for (const auto &q : v)
            s += (s.empty() ? "" : ",") + q;
        return s;
    }
};

/* ---- answers ---- */

TEST_F(DataServer, CharactersArePaddedOrCutAndIntegersComeInMachineOrder)
{
    Answer a = run("SELECT ORIGINNODE,QTYPE,QNAME,QCNT,OLDTIME,APPCTPNAME,IDNAME FROM QEL.SQACOLDS AT('RN01')"
                   " WHERE QNAME = 'PAYROLL' OR QNAME = 'BILLING' OR QNAME = 'AXBYC';");
    ASSERT_EQ(a.status, 0) << a.failedAt << "\n" << qeltest::traceDump();
    // The loop in runPath() ends on a non-zero status even when all went well; kStatusNoRow marks
    // the normal end.
    EXPECT_EQ(a.fetchEnd, ds::kStatusNoRow);
    // The described lengths are the column widths, 4 for the integers, and not the lengths of the
    // stored values.
    EXPECT_EQ(a.lens, (std::vector<int16_t>{32, 4, 16, 4, 16, 64, 8}));
    ASSERT_EQ(a.rows.size(), 3u);
    std::map<std::string, std::vector<std::string>> byName;
    // Rows are looked up by trimmed name, so the test does not depend on the order in which they
    // arrive.
    for (const auto &r : a.rows)
        byName[trimmed(r[2])] = r;

    const auto &pay = byName["PAYROLL"];
    EXPECT_EQ(pay[0], pad("AGT1", 32));
    EXPECT_EQ(pay[1], intBytes(7));
    EXPECT_EQ(pay[2], pad("PAYROLL", 16));
    // The four bytes of this value all differ, so swapped bytes cannot pass unnoticed. 0x12345678
    // is the 305419896 checked on the next line.
    EXPECT_EQ(pay[3], intBytes(0x12345678)) << "integers must be in the machine's byte order";
    EXPECT_EQ(asInt(pay[3]), 305419896);
    EXPECT_EQ(pay[4], std::string(16, ' ')) << "NULL characters arrive as blanks";
    EXPECT_EQ(pay[5], pad("TP1", 64));
    EXPECT_EQ(pay[6], "QSG1    ");

    const auto &bill = byName["BILLING"];
    EXPECT_EQ(asInt(bill[3]), -2);
    EXPECT_EQ(bill[4], "2024-01-02 03:04");
    EXPECT_EQ(bill[5], std::string("A-TP-NAME-THAT-IS-LONGER-THAN-SIXTY-FOUR-CHARACTERS-AND-GOES-ON-AND-ON").substr(0, 64))
        << "a longer stored value is cut to the column width";
    EXPECT_EQ(bill[6], "QSG1    ");

    EXPECT_EQ(asInt(byName["AXBYC"][3]), 0) << "a NULL integer arrives as 0";
}

TEST_F(DataServer, TrailingBlanksInLiteralsAndValuesDoNotMatter)
{
    // Blanks at the end are ignored in comparisons with = and IN, up to the full 32 characters of
    // ORIGINNODE. A blank in front counts, so ' QSG1' finds nothing, and 'QSG' does not match as a
    // prefix.
    struct Case {
        std::string where;
        const char *expected;
    } cases[] = {
        {"IDNAME = 'QSG1'", "BILLING,PAYROLL"},
        {"IDNAME = 'QSG1    '", "BILLING,PAYROLL"},
        {"SQACOLDS.IDNAME = 'QSG1 '", "BILLING,PAYROLL"},
        {"SQACOLDS.ORIGINNODE = 'AGT1' AND SQACOLDS.IDNAME = 'QSG1    '", "BILLING,PAYROLL"},
        {"ORIGINNODE = '" + std::string("AGT1") + std::string(28, ' ') + "' AND QTYPE = 7", "PAYROLL"},
        {"IDNAME = 'QSG'", ""},
        {"IDNAME = ' QSG1'", ""},
        {"IDNAME IN ('QSG2  ')", "A%B_C,A?[Z,AXBYC,a%b_c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qnames(c.where), c.expected) << c.where;
}

TEST_F(DataServer, QuotesInsideLiteralsAreParsed)
{
    /* A literal that looks like AT, LIKE and a semicolon must stay a literal. */
    EXPECT_EQ(qnames("IDNAME = 'O''K'"), "AT('X')");
    // The doubled quotes inside the literal stand for single ones, so this looks for the name
    // AT('X') and must not be taken as a node clause.
    EXPECT_EQ(qnames("QNAME = 'AT(''X'')'"), "AT('X')");
    EXPECT_EQ(qnames("QNAME = 'LIKE ''*'' ; FROM QEL.X AT(''RN02'')'"), "");
    Answer a = run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE IDNAME = 'O''K';");
    ASSERT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(a.rows[0][0], pad("AT('X')", 16));
}

TEST(Dialect, EqualityLiteralsAfterFromBecomeParametersForSQLiteOnly)
{
    // Leaving out the AT clause explains the two blanks before WHERE in the first expected text,
    // and the final semicolon is gone too. Parameters hold the value with its quotes undoubled:
    // 'O''K' becomes O'K. In the second case the equality before FROM stays a literal, while LIKE
    // still turns into GLOB.
    struct Case {
        const char              *sql;
        const char              *sqlite;    /* the text SQLite runs */
        std::vector<std::string> params;
    } cases[] = {
        {"SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE SQACOLDS.ORIGINNODE = 'AGT1' AND IDNAME = 'O''K';",
         "SELECT QNAME FROM QEL.SQACOLDS  WHERE SQACOLDS.ORIGINNODE = ? AND IDNAME = ?", {"AGT1", "O'K"}},
        /* LIKE patterns, other comparisons and literals in the answer list stay as they are. */
        {"SELECT 'A' = QNAME FROM QEL.SQACOLDS WHERE QNAME LIKE 'P*' AND QCNT >= '1' AND IDNAME IN ('QSG1')",
         "SELECT 'A' = QNAME FROM QEL.SQACOLDS WHERE QNAME GLOB 'P*' AND QCNT >= '1' AND IDNAME IN ('QSG1')", {}},
        /* A statement with parameters of its own runs as sent. */
        {"SELECT QNAME FROM QEL.SQACOLDS WHERE IDNAME = 'QSG1' AND QNAME = ?",
         "SELECT QNAME FROM QEL.SQACOLDS WHERE IDNAME = 'QSG1' AND QNAME = ?", {}},
    };
    for (const Case &c : cases) {
        ds::Translated tr;
        std::string why;
        ASSERT_TRUE(ds::translate(c.sql, ds::Dialect::Sqlite, &tr, &why)) << c.sql << ": " << why;
        EXPECT_EQ(tr.text, c.sqlite) << c.sql;
        EXPECT_EQ(tr.params, c.params) << c.sql;
        // The same statements translated for PostgreSQL keep their literals, so the list of
        // parameters must stay empty.
        ds::Translated pg;
        ASSERT_TRUE(ds::translate(c.sql, ds::Dialect::Postgres, &pg, &why)) << c.sql << ": " << why;
        EXPECT_TRUE(pg.params.empty()) << c.sql;
    }
}

TEST_F(DataServer, OneStatementWithOtherValuesAnswersForEachValue)
{
    /* The same text with other literals reuses the kept statement: each run
     * must answer for its own values, as the literal would. */
    struct Case {
        const char *where;
        const char *expected;
    } cases[] = {
        {"IDNAME = 'QSG1' AND ORIGINNODE = 'AGT1'", "BILLING,PAYROLL"},
        {"IDNAME = 'QSG2' AND ORIGINNODE = 'AGT1'", "A%B_C,A?[Z,AXBYC,a%b_c"},
        {"IDNAME = 'O''K' AND ORIGINNODE = 'AGT1'", "AT('X')"},
        {"IDNAME = 'QSG1  ' AND ORIGINNODE = 'AGT1 '", "BILLING,PAYROLL"},
        {"IDNAME = 'QSG1' AND ORIGINNODE = 'AGT2'", ""},
        {"IDNAME = 'QSG1' AND QTYPE = '7'", "PAYROLL"},
        {"IDNAME = 'QSG1' AND QTYPE = '9'", "BILLING"},
        {"IDNAME = 'QSG1' AND QTYPE = 'X'", ""},
    };
    // The first five cases become one text and the last three another, so a case often runs on a
    // statement that last held other values. In the second round both texts have been used before,
    // which would show a value left bound from an earlier run.
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases)
            EXPECT_EQ(qnames(c.where), c.expected) << c.where << " (round " << round << ")";
}

TEST_F(DataServer, LikeTakesTheAsteriskAsWildcardAndEverythingElseLiterally)
{
    // A pattern without an asterisk has to match the whole value, which is why 'PAY' does not find
    // PAYROLL. 'A_*' finds nothing because no name starts with A and an underscore.
    struct Case {
        const char *pattern;
        const char *expected;
    } cases[] = {
        {"'*'", "A%B_C,A?[Z,AT('X'),AXBYC,BILLING,PAYROLL,a%b_c"},
        {"'A*'", "A%B_C,A?[Z,AT('X'),AXBYC"},
        {"'A%B_C'", "A%B_C"},          /* % and _ stand for themselves */
        {"'A%*'", "A%B_C"},
        {"'A_*'", ""},
        {"'a*'", "a%b_c"},             /* case sensitive */
        {"'A?[*'", "A?[Z"},            /* ? and [ stand for themselves */
        {"'?*'", ""},
        {"'*XBY*'", "AXBYC"},
        {"'AT(''X'')'", "AT('X')"},
        {"'PAY'", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qnames(std::string("QNAME LIKE ") + c.pattern), c.expected) << "LIKE " << c.pattern;
    // BILLING and PAYROLL contain an L and do not begin with A. The test puts both forms into one
    // condition, so NOT LIKE and LIKE must each be translated.
    EXPECT_EQ(qnames("QNAME NOT LIKE 'A*' AND QNAME LIKE '*L*'"), "BILLING,PAYROLL");
}

/* ---- quoting: any bytes as a literal ---- */

/* Byte strings of up to `maxLen` bytes, weighted to the bytes that matter in
 * SQL text and patterns; a fixed seed, so a failure names its case. */
std::vector<std::string> awkwardStrings(size_t count, size_t maxLen, const std::string &alphabet, uint32_t seed)
{
    // The sequence of mt19937 is fixed by the C++ standard, and taking remainders avoids the
    // library distributions, whose results may differ between implementations. The same seed
    // therefore gives the same strings everywhere.
    std::mt19937 g(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        // The + 1 lets the length reach maxLen itself; 0 is possible too, so empty strings are
        // among the cases.
        size_t len = g() % (maxLen + 1);
        std::string v;
        // A character that stands in the alphabet several times is picked that much more often,
        // which is how a caller gives it weight.
        for (size_t k = 0; k < len; ++k) v += alphabet[g() % alphabet.size()];
        out.push_back(v);
    }
    return out;
}

// Makes arbitrary bytes readable in a failure message: those below 0x20 and from 0x7F on are
// written as \x and two hex digits, the others as they are. Looping over unsigned char keeps a
// byte such as 0xFF from turning negative. The longest form takes 4 characters and a zero, which
// fits the buffer.
std::string shown(const std::string &v)
{
    std::string s;
    for (unsigned char ch : v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ch < 0x20 || ch >= 0x7F ? "\\x%02X" : "%c", ch);
        s += buf;
    }
    return s;
}

/* The plug-ins' literal builder: a field of any bytes reaches SQLite as
 * exactly its bytes up to the first zero byte (where a field's value ends),
 * and nothing of it can end the literal early. */
TEST(Quoting, ALiteralReachesSQLiteAsExactlyItsBytes)
{
    // The length is passed because the text contains a zero byte, where a plain C string would
    // end. Four of the 20 characters are quotes, so about one pick in five is a quote.
    const std::string alphabet("''''A;) --*?[%_\\\0\x80\xFF\xC3\xA9", 20);
    std::vector<std::string> values = awkwardStrings(3000, 32, alphabet, 7);
    values.push_back(std::string(32, '\''));                 /* all quotes, at the field's width */
    values.push_back("') , (SELECT 1) --");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const std::string &v : values) {
        // Built like a field of a plug-in, blank over its full width and then overwritten from the
        // left. The values have at most 32 bytes, so the copy stays within the field.
        char field[32];
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, v.data(), v.size());
        // Must start as an empty string, since each sqlAppend() call adds to what is there. The
        // worst case, 32 quotes doubled to 64 characters plus the text around them, comes to 77
        // characters and fits.
        char sql[200] = "";
        qel::sqlAppend(sql, sizeof sql, "SELECT '");
        qel::sqlAppendLiteral(sql, sizeof sql, field, qel::boundedLen(field, sizeof field));
        qel::sqlAppend(sql, sizeof sql, "', 1;");
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, &tail), SQLITE_OK) << shown(v) << ": " << sqlite3_errmsg(db);
        // An empty tail shows that SQLite read the text as a single statement up to its semicolon.
        // Together with the count of two columns below it proves that no part of the value was
        // read as SQL.
        EXPECT_EQ(std::string(tail), "") << shown(v);
        ASSERT_EQ(sqlite3_column_count(st), 2) << shown(v);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // The expected value ends at the first zero byte of the field or at its full width, so the
        // blanks behind a shorter value are part of it.
        std::string want(field, qel::boundedLen(field, sizeof field));
        // The length is taken from sqlite3_column_bytes() rather than from a terminating zero, so
        // extra bytes behind the value would be noticed.
        std::string got(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        EXPECT_EQ(got, want) << shown(v);
        EXPECT_EQ(sqlite3_column_int(st, 1), 1) << shown(v);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

/* Through the data server: a LIKE pattern built from any text without the
 * wildcard '*' finds exactly the rows holding that text, whatever quotes,
 * %, _, ?, [ or other characters it holds.  (Patterns match characters:
 * SQLite reads every byte sequence that is not UTF-8 as one replacement
 * character, so such bytes are left out here.) */
TEST_F(DataServer, ALikePatternOfAnyTextFindsExactlyItsValue)
{
    // Whole characters instead of single bytes, so the two-byte and three-byte ones are never
    // split. The quote is listed twice to come up more often.
    const std::vector<std::string> pieces = {"'", "'", "A", "%", "_", "?", "[", "]", "\\", ";", "(", ")", "=",
                                             "\xC3\xA9", "\xE2\x82\xAC", " ", "x", "y"};
    std::mt19937 g(11);
    std::vector<std::string> values;
    for (int i = 0; i < 400; ++i) {
        std::string v;
        // Draws up to 9 pieces and skips one that would pass 16 bytes. With 15 bytes collected,
        // for example, the two-byte character is left out but a later single-byte piece may still
        // fit.
        for (size_t n = g() % 10; n > 0; --n) {
            const std::string &piece = pieces[g() % pieces.size()];
            if (v.size() + piece.size() <= 16) v += piece; /* whole characters, within the field */
        }
        while (!v.empty() && v.back() == ' ') v.pop_back(); /* trailing blanks are padding */
        // Duplicates would make a pattern find two rows where exactly one is expected, and empty
        // values are left out of the test.
        if (!v.empty() && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    }
    // The rows of the fixture go first, so a pattern can find nothing but the values stored here.
    std::string insert = "DELETE FROM SQACOLDS;";
    for (const std::string &v : values)
        insert += "INSERT INTO SQACOLDS (ORIGINNODE, QNAME, IDNAME) VALUES ('AGT1', " + qeltest::q(v) + ", 'QSGQ');";
    node("RN01", insert);
    for (const std::string &v : values) {
        char field[16];
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, v.data(), v.size());
        char sql[200] = "";
        qel::sqlAppend(sql, sizeof sql, "SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE QNAME LIKE '");
        // The trimmed length leaves the filler blanks of the field out of the pattern. Unlike the
        // blanks in an equality, characters of a pattern have to be matched.
        qel::sqlAppendLiteral(sql, sizeof sql, field, qel::trimmedLen(field, sizeof field));
        qel::sqlAppend(sql, sizeof sql, "';");
        Answer a = run(sql);
        ASSERT_EQ(a.status, 0) << shown(v) << " failed at " << a.failedAt << "\n" << qeltest::traceDump();
        std::vector<std::string> got = column(a, 0);
        // More than one row would mean that a character acted as a wildcard, none that the value
        // was changed on its way.
        ASSERT_EQ(got.size(), 1u) << shown(v);
        EXPECT_EQ(got[0], pad(v, 16)) << shown(v);
    }
}

TEST_F(DataServer, TheOriginNodeStatementFindsOnlineVirtualNodesOfTheProduct)
{
    // Hub tables are read without an AT clause. The four conditions leave two of the six nodes in
    // the hub.
    Answer a = run("SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y' AND AFFINITIES LIKE "
                   "'00G000000000000000000000000000000*' AND NODE LIKE '*';");
    ASSERT_EQ(a.status, 0) << a.failedAt << "\n" << qeltest::traceDump();
    EXPECT_EQ(a.lens, (std::vector<int16_t>{32}));
    std::vector<std::string> nodes = column(a, 0);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{pad("HVTXM:SYS1:HOS", 32), pad("QSG1:CLU1:SQGROUP", 32)}));

    /* The node-list statement sends the 32-character name with its blanks. */
    Answer l = run("SELECT NODE FROM Z9SRV.TNODELST WHERE NODETYPE = 'V' AND NODELIST = '" +
                   pad("QSG1:CLU1:SQGROUP", 32) + "';");
    ASSERT_EQ(l.status, 0) << l.failedAt;
    std::vector<std::string> members = column(l, 0);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{pad("RN01", 32), pad("RN02", 32)}));
}

/* ---- routing ---- */

TEST_F(DataServer, AtRoutesToTheNamedNodesDatabase)
{
    // The WHERE clause used for all cases names one row of each node, so the name that comes back
    // tells which database was read. The cases also cover blanks behind the node name, lower case
    // and blanks around the parentheses.
    struct Case {
        const char *at;
        const char *expected;
    } cases[] = {
        {"AT('RN01')", "AXBYC"},
        {"AT('RN02')", "RN02ONLY"},
        {"AT('RN02    ')", "RN02ONLY"},
        {"at ( 'RN02' )", "RN02ONLY"},
    };
    for (const Case &c : cases) {
        Answer a = run(std::string("SELECT QNAME FROM QEL.SQACOLDS ") + c.at +
                       " WHERE QNAME = 'AXBYC' OR QNAME = 'RN02ONLY';");
        ASSERT_EQ(a.status, 0) << c.at << " failed at " << a.failedAt << "\n" << qeltest::traceDump();
        ASSERT_EQ(a.rows.size(), 1u) << c.at;
        EXPECT_EQ(trimmed(a.rows[0][0]), c.expected) << c.at;
    }
}

TEST_F(DataServer, NodeNamesOfAnyCharacterStayInsideTheClusterDirectory)
{
    // Names with a colon, slashes, dots, a quote and blanks, which a file name or an SQL literal
    // could trip over.
    const std::string names[] = {"HVTXM:SYS1", "../../escape", "O'BRIEN/x", "a b.c"};
    for (const std::string &n : names) {
        ensureNode(n);
        node(n, "INSERT INTO SQACOLDS (QNAME) VALUES (" + qeltest::q("Q-" + n) + ");");
    }
    std::set<std::string> files;
    // Lists the files that really exist, to compare them with the names that nodeFileName() gives.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        files.insert(e.path().filename().string());
    for (const std::string &n : names) {
        std::string f = ds::nodeFileName(n);
        EXPECT_EQ(f.find('/'), std::string::npos) << n;
        EXPECT_TRUE(files.count(f)) << n << " -> " << f;
        std::string lit = qeltest::q(n);
        Answer a = run("SELECT QNAME FROM QEL.SQACOLDS AT(" + lit + ");");
        ASSERT_EQ(a.status, 0) << n << " failed at " << a.failedAt << "\n" << qeltest::traceDump();
        ASSERT_EQ(a.rows.size(), 1u) << n;
        // The stored text is cut to 16 characters as the column is, although the names used here
        // are short enough to arrive whole.
        EXPECT_EQ(trimmed(a.rows[0][0]), ("Q-" + n).substr(0, 16)) << n;
    }
    EXPECT_EQ(ds::nodeFileName("HVTXM:SYS1"), "node-HVTXM%3ASYS1.db");
    // This is where ../../escape would lead if it were joined to the cluster directory as it
    // stands.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path().parent_path() / "escape"));
}

TEST_F(DataServer, MissingAndUnreachableNodesFailBeforeRowsArrive)
{
    Answer missing = run("SELECT QNAME FROM QEL.SQACOLDS AT('NOPE');");
    EXPECT_EQ(missing.status, ds::kStatusNoNode);
    // An unknown node already fails when the access plan is made, whereas a node that exists but
    // is marked unreachable fails at the open.
    EXPECT_EQ(missing.failedAt, "CreatePlan");
    EXPECT_TRUE(subhost::trace::contains("node NOPE is not a node of cluster")) << qeltest::traceDump();

    const std::string sql = "SELECT QNAME FROM QEL.SQACOLDS AT('RN01');";
    ds::setUnreachable("RN01", true);
    Answer down = run(sql);
    EXPECT_EQ(down.status, ds::kStatusUnreachable);
    EXPECT_EQ(down.failedAt, "Open");
    EXPECT_TRUE(down.rows.empty());
    EXPECT_TRUE(subhost::trace::contains("node RN01 is unreachable")) << qeltest::traceDump();
    EXPECT_EQ(run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');").status, 0) << "other nodes still answer";

    /* The mark lasts: it is a row of the hub that the sqlite3 shell can set too. */
    std::string err;
    // Closes and opens the cluster again to show that the mark comes from the hub and not from the
    // memory of the data server.
    ds::closeCluster();
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    EXPECT_EQ(run(sql).status, ds::kStatusUnreachable);
    hub("DELETE FROM UNREACHABLE WHERE NODE = 'RN01';");
    EXPECT_EQ(run(sql).rows.size(), 7u);
    // The name is stored with blanks at the end on purpose. The data server must recognise it for
    // RN02, and setUnreachable() below must remove it under the plain name.
    hub("INSERT INTO UNREACHABLE (NODE) VALUES ('RN02    ');");
    EXPECT_EQ(run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');").status, ds::kStatusUnreachable);
    ds::setUnreachable("RN02", false);
    EXPECT_EQ(run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');").rows.size(), 1u);
}

/* ---- failures ---- */

TEST_F(DataServer, RefusedStatementsFailWithTheReasonInTheTrace)
{
    // Each of these is refused while the plan is created, before anything is opened. The reasons
    // are searched for as parts of the trace text. COUNT(*) fails because the answer list may hold
    // nothing but columns of the table.
    struct Case {
        std::string sql;
        const char *reason;
    } cases[] = {
        {"SELECT NOSUCH FROM QEL.SQACOLDS AT('RN01');", "no such column: NOSUCH"},
        {"SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE QCNT = = 1;", "syntax error"},
        {"SELECT QNAME FROM QEL.NOTABLE AT('RN01');", "table QEL.NOTABLE is not known"},
        {"SELECT QNAME FROM QEL.SQACOLDS;", "needs AT('node')"},
        {"SELECT NODE FROM Z9SRV.INODESTS AT('RN01');", "takes no AT"},
        {"SELECT QNAME FROM SQACOLDS AT('RN01');", "schema.table"},
        {"SELECT QNAME FROM QEL.SQACOLDS AT(RN01);", "AT must be followed by ('node')"},
        {"SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE QNAME = 'X;", "unterminated string literal"},
        {"DELETE FROM QEL.SQACOLDS AT('RN01');", "only SELECT statements"},
        {"SELECT QNAME FROM QEL.SQACOLDS AT('RN01'); DELETE FROM QEL.SQACOLDS;", "only one statement"},
        {"SELECT COUNT(*) FROM QEL.SQACOLDS AT('RN01');", "is not a column of QEL.SQACOLDS"},
        {"SELECT QNAME FROM QEL.SQACOLDS AT('');", "is not a node name"},
    };
    for (const Case &c : cases) {
        // The trace is emptied for each case, or the reason of an earlier statement could satisfy
        // the check.
        subhost::trace::clear();
        Answer a = run(c.sql);
        EXPECT_NE(a.status, 0) << c.sql;
        EXPECT_EQ(a.failedAt, "CreatePlan") << c.sql;
        EXPECT_TRUE(a.rows.empty()) << c.sql;
        EXPECT_TRUE(subhost::trace::contains(c.reason)) << c.sql << "\n" << qeltest::traceDump();
        EXPECT_TRUE(subhost::trace::contains("SRVR01: ")) << c.sql;
        EXPECT_EQ(ds::liveHandles(), 0) << c.sql;
    }
    // Compares the length of the joined names, which would shrink if one of the DELETE statements
    // above had run.
    EXPECT_EQ(qnames("QNAME LIKE '*'").size(), std::string("A%B_C,A?[Z,AT('X'),AXBYC,BILLING,PAYROLL,a%b_c").size())
        << "nothing was deleted";
    EXPECT_EQ(run("SELECT NOSUCH FROM QEL.SQACOLDS AT('RN01');").status, ds::kStatusSqlError);
}

TEST_F(DataServer, AnIntegerBeyond32BitsFailsTheFetch)
{
    // 4294967296 is 2 to the power 32, and its lower 32 bits are zero. Cutting it down would give
    // a plausible 0, so the fetch has to fail instead.
    node("RN02", "INSERT INTO SQACOLDS (QNAME, QCNT) VALUES ('BIG', 4294967296);");
    Answer a = run("SELECT QNAME, QCNT FROM QEL.SQACOLDS AT('RN02') WHERE QNAME = 'BIG';");
    // The plan and the open succeed; the error comes up at the first row. runPath() keeps it in
    // fetchEnd, while status stays free for failures of the other steps.
    EXPECT_EQ(a.fetchEnd, ds::kStatusSqlError);
    EXPECT_TRUE(a.rows.empty());
    EXPECT_TRUE(subhost::trace::contains("value 4294967296 of QCNT does not fit a 32-bit integer"))
        << qeltest::traceDump();
}

TEST_F(DataServer, WrongServerNameOrNoClusterFailsTheCreatePath)
{
    // The reference starts out empty, and a failed call has to leave it so, since callers judge by
    // it whether there is a path to drop.
    HxRef path{};
    EXPECT_EQ(dsxpcrt("SRVR02", dsxpinit(), &path), ds::kStatusNoServer);
    EXPECT_EQ(path.obj, nullptr);
    EXPECT_EQ(dsxpcrt("VX/DS:{SERVER=SRVR01}", dsxpinit(), &path), ds::kStatusNoServer);
    // With the cluster closed even the right server name fails, and with a status that differs
    // from the one for a wrong name.
    ds::closeCluster();
    Answer a = run("SELECT NODE FROM Z9SRV.INODESTS;");
    EXPECT_EQ(a.status, ds::kStatusNoCluster);
    EXPECT_EQ(a.failedAt, "CreatePath");
}

/* A front end's Ctrl-C: every request from then on fails at its access plan
 * with "interrupted", in the request log too, until the interrupt is
 * cleared. */
TEST_F(DataServer, AnInterruptFailsEveryRequestUntilCleared)
{
    // The interrupt stays set until clear() is called, so the test lifts it before the second
    // request, which must then answer normally.
    subhost::interrupts::request();
    ds::clearStatements();
    Answer a = run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");
    EXPECT_EQ(a.status, ds::kStatusInterrupted);
    EXPECT_EQ(a.failedAt, "CreatePlan");
    std::vector<ds::Request> log = ds::requests();
    // The refused request is still in the log, with one failed step. The log was cleared just
    // before, so this is its single entry.
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].failures.size(), 1u);
    EXPECT_EQ(log[0].failures[0].reason, "interrupted");
    subhost::interrupts::clear();
    a = run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");
    EXPECT_EQ(a.status, 0) << a.failedAt;
    EXPECT_FALSE(a.rows.empty());
}

/* ---- injected faults ---- */

TEST_F(DataServer, EachOperationFailsOnRequestWithItsStatus)
{
    // The condition finds two rows, which explains the row counts: a fault from the third fetch on
    // comes after both rows have arrived, an earlier one before the first. For fetches failedAt
    // stays empty, because runPath() reports their status in fetchEnd. A failed close still lets
    // the three drops run, so nothing stays open.
    struct Case {
        Op          op;
        int         nth;
        const char *failedAt;
        size_t      rows;
        int         leftAlive; /* handles whose drop failed */
    } cases[] = {
        {Op::CreatePath, 1, "CreatePath", 0, 0},
        {Op::CreatePlan, 1, "CreatePlan", 0, 0},
        {Op::CreateRequest, 1, "CreateRequest", 0, 0},
        {Op::InputSqlda, 1, "InputSqlda", 0, 0},
        {Op::Open, 1, "Open", 0, 0},
        {Op::OutputSqlda, 1, "OutputSqlda", 0, 0},
        {Op::Fetch, 1, "", 0, 0},
        {Op::Fetch, 3, "", 2, 0},
        {Op::Close, 1, "Close", 2, 0},
        {Op::DropRequest, 1, "DropRequest", 2, 2}, /* the request and its cursor */
        {Op::DropPlan, 1, "DropPlan", 2, 1},
        {Op::DropPath, 1, "DropPath", 2, 1},
    };
    const std::string sql = "SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE IDNAME = 'QSG1';";
    for (const Case &c : cases) {
        std::string name = c.failedAt[0] ? c.failedAt : "Fetch #" + std::to_string(c.nth);
        // The 77 is the status that the injected failure returns; finding it again below shows
        // that it passed through unchanged.
        ds::failNth(c.op, c.nth, 77);
        Answer a = run(sql);
        EXPECT_EQ(a.failedAt, c.failedAt) << name;
        EXPECT_EQ(a.status, c.failedAt[0] ? 77 : 0) << name;
        EXPECT_EQ(a.rows.size(), c.rows) << name;
        if (c.op == Op::Fetch) {
            EXPECT_EQ(a.fetchEnd, 77) << name;
        }
        EXPECT_EQ(ds::liveHandles(), c.leftAlive) << name;
        // Reclaiming returns how many handles it freed. It also brings the count back to zero for
        // the next case.
        EXPECT_EQ(ds::reclaimHandles(), c.leftAlive) << name;
        EXPECT_EQ(run(sql).rows.size(), 2u) << name << ": the fault fires once";
    }

    /* The nth call from now, counted per operation. */
    ds::failNth(Op::CreatePlan, 2, 5);
    // The fault was set for the second plan, so the first statement passes and the one after it
    // fails with status 5.
    EXPECT_EQ(run(sql).status, 0);
    EXPECT_EQ(run(sql).status, 5);
    ds::failNth(Op::Open, 1, 9);
    ds::clearFaults();
    EXPECT_EQ(run(sql).status, 0) << "clearFaults forgets pending faults";
}

/* Answers asked ahead: a worker records what a request read to its end,
 * and the same request of the one call later is answered from it without
 * its database; nothing else is recorded or replayed, and the recording
 * leaves no trace, no log entry and no fault taken. */
TEST_F(DataServer, AnswersAskedAheadAnswerTheSameRequestAndNothingElse)
{
    const std::string kept = "SELECT QNAME, QCNT FROM QEL.SQACOLDS AT('RN01') WHERE IDNAME = 'QSG1';";
    const std::string other = "SELECT QNAME FROM QEL.SQACOLDS AT('RN01');";
    const std::string hubSql = "SELECT NODE FROM Z9SRV.INODESTS;";
    const std::string refused = "SELECT NOSUCH FROM QEL.SQACOLDS AT('RN01');";
    node("RN02", "INSERT INTO SQACOLDS (QNAME, QCNT) VALUES ('BIG', 4294967296);");
    const std::string big = "SELECT QNAME, QCNT FROM QEL.SQACOLDS AT('RN02') WHERE QNAME = 'BIG';";
    const Answer live = run(kept);
    ASSERT_EQ(live.status, 0);
    ASSERT_EQ(live.rows.size(), 2u);

    ds::Ahead ahead = ds::newAnswersAhead();
    ds::clearStatements();
    subhost::trace::clear();
    ds::failNth(Op::Open, 1, 77);
    std::thread worker([&] {
        ds::AheadRecording recording(ahead);
        EXPECT_EQ(run(kept).status, 0) << "a recording thread takes no fault";
        EXPECT_EQ(run(hubSql).status, 0);
        EXPECT_NE(run(refused).status, 0);
        EXPECT_EQ(run(big).fetchEnd, ds::kStatusSqlError);
        /* Read in part only: not kept. */
        qeltest::PathAnswer part = qeltest::runPath(other, 1);
        EXPECT_EQ(part.rows.size(), 1u);
    });
    worker.join();
    EXPECT_EQ(ds::pendingFaults(), 1u) << "the fault waits for the one call";
    ds::clearFaults();
    EXPECT_TRUE(ds::requests().empty()) << "a recording thread's requests are not logged";
    EXPECT_TRUE(subhost::trace::lines().empty()) << qeltest::traceDump();
    EXPECT_EQ(ds::answersKept(ahead), 1u) << "only the agent request read to its end without a failure";

    /* The node's rows change: the replay still answers what was read ahead. */
    node("RN01", "DELETE FROM SQACOLDS;");
    const uint64_t answeredBefore = ds::requestsAnsweredAhead();
    {
        ds::AheadReplay replay(ahead);
        Answer again = run(kept);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.lens, live.lens);
        EXPECT_EQ(again.rows, live.rows);
        EXPECT_TRUE(run(other).rows.empty()) << "a request read in part goes to its database";
        EXPECT_EQ(run(big).fetchEnd, ds::kStatusSqlError) << "a failed recording is met again";
        /* What fails before the rows still fails. */
        ds::failNth(Op::Open, 1, 77);
        EXPECT_EQ(run(kept).status, 77);
        ds::setUnreachable("RN01", true);
        EXPECT_EQ(run(kept).status, ds::kStatusUnreachable);
        ds::setUnreachable("RN01", false);
    }
    EXPECT_EQ(ds::requestsAnsweredAhead() - answeredBefore, 3u);
    ds::clearStatements();
    EXPECT_TRUE(run(kept).rows.empty()) << "outside the replay the database answers";
    {
        ds::AheadReplay replay(ahead);
        run(kept);
    }
    std::vector<ds::Request> log = ds::requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].target, "RN01");
    EXPECT_EQ(log[1].rows, 2) << "a replayed request is logged with the rows it fetched";
    EXPECT_TRUE(log[1].failures.empty());
}

TEST_F(DataServer, DescribedColumnCountCanBeForced)
{
    const std::string sql = "SELECT ORIGINNODE,QTYPE,QNAME FROM QEL.SQACOLDS AT('RN02');";
    // Fewer columns than the statement selects: the answer is cut to the first two, and their
    // values stay right.
    ds::describeColumns(2);
    Answer fewer = run(sql);
    EXPECT_EQ(fewer.lens, (std::vector<int16_t>{32, 4}));
    ASSERT_EQ(fewer.rows.size(), 1u);
    EXPECT_EQ(fewer.rows[0][1], intBytes(7));

    ds::describeColumns(5);
    Answer more = run(sql);
    // The two columns beyond the three selected are described with length 0, so reading them gives
    // empty strings.
    EXPECT_EQ(more.lens, (std::vector<int16_t>{32, 4, 16, 0, 0}));
    ASSERT_EQ(more.rows.size(), 1u);
    EXPECT_EQ(more.rows[0][2], pad("RN02ONLY", 16));
    EXPECT_EQ(run(sql).lens.size(), 5u) << "the forced count holds until reset";

    // A count of -1 switches the forcing off, and the real number of columns is described again.
    ds::describeColumns(-1);
    EXPECT_EQ(run(sql).lens.size(), 3u);
}

TEST_F(DataServer, MismatchedVersionWordsRefuseTheCallAndLeaveTheHandle)
{
    // What stays alive follows from runPath(), which cannot drop through a reference whose version
    // is wrong. A bad path or plan leaves that one handle. A bad request leaves itself and its
    // cursor, which makes 2. A bad cursor leaves none, because the request can still be dropped
    // and takes the cursor with it.
    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*arm)();
        const char *failedAt;
        int         leftAlive;
    } cases[] = {
        {"path", [] { ds::versionMismatch(Op::CreatePath, 1); }, "CreatePlan", 1},
        {"plan", [] { ds::versionMismatch(Op::CreatePlan, 1); }, "CreateRequest", 1},
        {"request", [] { ds::versionMismatch(Op::CreateRequest, 1); }, "InputSqlda", 2},
        {"cursor", [] { ds::versionMismatchCursor(1); }, "OutputSqlda", 0},
    };
    for (const Case &c : cases) {
        c.arm();
        Answer a = run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');");
        EXPECT_EQ(a.status, HX_STATUS_VERSION) << c.name;
        EXPECT_EQ(a.failedAt, c.failedAt) << c.name;
        EXPECT_TRUE(a.rows.empty()) << c.name;
        EXPECT_EQ(ds::liveHandles(), c.leftAlive) << c.name;
        EXPECT_EQ(ds::reclaimHandles(), c.leftAlive) << c.name;
    }

    /* The host checks the version word too, whatever the caller did. */
    ds::versionMismatch(Op::CreatePath, 1);
    HxRef path{};
    ASSERT_EQ(dsxpcrt("SRVR01", dsxpinit(), &path), 0);
    // Takes the call table straight from the object and so goes round the version check on the
    // side of the caller; the refusals below come from the host itself.
    const HxPathOps *ops = static_cast<const HxPathOps *>(static_cast<const HxObject *>(path.obj)->ops->sqlOps);
    HxRef plan{};
    EXPECT_EQ(ops->createPlan(path, "SELECT NODE FROM Z9SRV.INODESTS;", &plan), HX_STATUS_VERSION);
    EXPECT_EQ(ops->drop(path), HX_STATUS_VERSION);
    EXPECT_EQ(ds::liveHandles(), 1);
    // Copying the version of the object into the reference makes it valid again. The refused drop
    // had left the path alive, so it can now be dropped properly.
    path.version = static_cast<const HxObject *>(path.obj)->version;
    EXPECT_EQ(ops->drop(path), 0);
    EXPECT_EQ(ops->drop(path), ds::kStatusBadHandle) << "a dropped handle is refused";
}

TEST_F(DataServer, ClosingTheClusterReclaimsHandlesThePlugInCouldNotDrop)
{
    // The mismatch keeps runPath() from dropping the request, and its cursor stays with it, which
    // makes the two handles counted below.
    ds::versionMismatch(Op::CreateRequest, 1);
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');");
    EXPECT_EQ(ds::liveHandles(), 2);
    ds::closeCluster();
    EXPECT_EQ(ds::liveHandles(), 0);
}

TEST_F(DataServer, EveryStatementTextIsRecorded)
{
    ds::clearStatements();
    const std::string a = "SELECT QNAME FROM QEL.SQACOLDS AT('RN02');";
    const std::string b = "SELECT NOSUCH FROM QEL.SQACOLDS AT('RN02');";
    run(a);
    run(b);
    // The second statement is refused because of its unknown column but is recorded all the same,
    // in the order sent.
    EXPECT_EQ(ds::statements(), (std::vector<std::string>{a, b}));
    ds::clearStatements();
    EXPECT_TRUE(ds::statements().empty());
}

/* ---- the request log ---- */

TEST_F(DataServer, TheRequestLogHoldsEveryRequestWithEachFailedStepAndItsReason)
{
    // Sorted by name the rows are A, B, BIG, C. The value of BIG is 2 to the power 40, so the
    // fetch breaks off after two rows.
    node("RN03", "INSERT INTO SQACOLDS (QNAME, QCNT) VALUES ('A', 1), ('B', 2), ('BIG', 1099511627776), ('C', 3);");
    ds::setUnreachable("RN02", true);
    ds::clearStatements();
    // Remembers the position in the host warnings, so that warnings from before this test are not
    // counted below.
    uint64_t mark = subhost::warnings::mark();
    run("SELECT NODE FROM Z9SRV.INODESTS;");
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN02');");
    run("SELECT QNAME, QCNT FROM QEL.SQACOLDS AT('RN03') ORDER BY QNAME;");
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN09');");
    // All seven rows have arrived when the drop fails, which is why this request is expected as
    // failed with 7 rows. Its path stays alive and is reclaimed at once, before the check at the
    // end of the test.
    ds::failNth(Op::DropPath, 1, 3);
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");
    EXPECT_EQ(ds::reclaimHandles(), 1) << "the path whose drop failed";
    ds::failNth(Op::CreatePath, 1, 4);
    // No path comes into being here, so the statement text never reaches the data server: target
    // and SQL of this entry are empty.
    run("SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");
    ds::clearFaults();

    struct Expect {
        const char *target, *outcome;
        long        rows;
        const char *failures; /* "step status: reason; ..." */
    };
    const Expect expect[] = {
        {"hub", "ok", 6, ""},
        {"RN01", "ok", 7, ""},
        {"RN02", "failed", 0, "open 8: node RN02 is unreachable"},
        {"RN03", "ended early", 2, "fetch 6: value 1099511627776 of QCNT does not fit a 32-bit integer"},
        {"RN09", "failed", 0, "access plan 7: node RN09 is not a node of cluster "},
        {"RN01", "failed", 7, "drop path 3: injected fault"},
        {"", "failed", 0, "create path 4: injected fault"},
    };
    std::vector<ds::Request> log = ds::requests();
    ASSERT_EQ(log.size(), std::size(expect));
    for (size_t i = 0; i < log.size(); ++i) {
        const ds::Request &r = log[i];
        const Expect &e = expect[i];
        std::string failures;
        // Joins the failed steps into one text of the form "open 8: reason", which the table can
        // hold in a single column.
        for (const ds::StepFailure &f : r.failures)
            failures += (failures.empty() ? "" : "; ") + std::string(ds::stepName(f.step)) + " " +
                        std::to_string(f.status) + ": " + f.reason;
        EXPECT_EQ(r.seq, i + 1) << "request " << i + 1;
        EXPECT_EQ(r.target, e.target) << "request " << i + 1;
        EXPECT_STREQ(ds::outcome(r), e.outcome) << "request " << i + 1;
        EXPECT_EQ(r.rows, e.rows) << "request " << i + 1;
        // Just the beginning is compared, as the reason for RN09 goes on after the words shown in
        // the table.
        EXPECT_EQ(failures.substr(0, std::strlen(e.failures)), e.failures) << "request " << i + 1;
        EXPECT_GE(r.elapsedMs, 0) << "request " << i + 1;
        EXPECT_EQ(r.sql.empty(), i == 6) << "request " << i + 1 << ": the statement as received";
    }
    EXPECT_EQ(log[1].sql, "SELECT QNAME FROM QEL.SQACOLDS AT('RN01');");

    /* Each failed request is one host warning, in plain words. */
    std::vector<subhost::warnings::Warning> w = subhost::warnings::since(mark);
    // Seven requests were made and the first two succeeded, which leaves five warnings in the
    // order of the requests.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].text, "the request to node RN02 failed at open (status 8): node RN02 is unreachable");
    EXPECT_EQ(w[1].text, "the request to node RN03 ended its rows early after 2 rows (status 6): "
                         "value 1099511627776 of QCNT does not fit a 32-bit integer");
    EXPECT_EQ(w[2].text.rfind("the request to node RN09 failed at access plan (status 7): node RN09 is not a node", 0),
              0u) << w[2].text;
    EXPECT_EQ(w[3].text, "the request to node RN01 failed at drop path (status 3): injected fault");
    EXPECT_EQ(w[4].text, "a request failed at create path (status 4): injected fault");

    /* A new statement drops the last one's requests and counts from 1 again. */
    ds::clearStatements();
    // Clearing the statements empties the request log as well, and the next request is number 1
    // again.
    EXPECT_TRUE(ds::requests().empty());
    run("SELECT NODE FROM Z9SRV.INODESTS;");
    ASSERT_EQ(ds::requests().size(), 1u);
    EXPECT_EQ(ds::requests()[0].seq, 1u);
    EXPECT_EQ(ds::requestsNotKept(), 0u);
}

TEST(HostWarnings, TheNewestAreKeptAndTheRestCounted)
{
    namespace w = subhost::warnings;
    // The 99 is there to be overwritten: since() has to set the count even when there is nothing
    // to report.
    uint64_t mark = w::mark(), missed = 99;
    EXPECT_TRUE(w::since(mark, &missed).empty());
    EXPECT_EQ(missed, 0u);
    {
        subhost::trace::ModuleScope module("QELTEST1");
        subhost::trace::TableScope table("TESTTAB");
        // Three more reports than are kept. Numbers 0 to 2 are pushed out, so the oldest one left
        // is "failure 3", the fourth since the mark.
        for (size_t i = 0; i < w::kKeep + 3; ++i)
            w::report("failure " + std::to_string(i));
    }
    std::vector<w::Warning> got = w::since(mark, &missed);
    ASSERT_EQ(got.size(), w::kKeep);
    EXPECT_EQ(missed, 3u);
    EXPECT_EQ(got.front().text, "failure 3");
    EXPECT_EQ(got.front().seq, mark + 4);
    EXPECT_EQ(got.back().text, "failure " + std::to_string(w::kKeep + 2));
    // The module and table come from the two scopes that were open at the time of the report,
    // although both have ended by now.
    EXPECT_EQ(got.back().module, "QELTEST1");
    EXPECT_EQ(got.back().table, "TESTTAB");
    // One below the current mark asks for the newest warning alone, and nothing is missed.
    got = w::since(w::mark() - 1, &missed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(missed, 0u);
}

TEST_F(DataServer, AFailureAfterTheLastRowIsReportedByTheNextFetch)
{
    /* The step after a good row fails: the row arrives, the fetch after it fails. */
    node("RN03", "INSERT INTO SQACOLDS (QNAME, QCNT) VALUES ('A', 1), ('B', 1099511627776);");
    // Empties the request log, so that the statement below is its one entry.
    ds::clearStatements();
    Answer a = run("SELECT QNAME, QCNT FROM QEL.SQACOLDS AT('RN03') ORDER BY QNAME;");
    // A is delivered although the row behind it cannot be converted; its value must not be lost
    // because of the error that follows.
    EXPECT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(a.fetchEnd, ds::kStatusSqlError);
    ASSERT_EQ(ds::requests().size(), 1u);
    EXPECT_STREQ(ds::outcome(ds::requests()[0]), "ended early");
    EXPECT_EQ(ds::requests()[0].rows, 1);
}

/* ---- node status ---- */

TEST_F(DataServer, NodeStatusInsertsThenUpdatesTheHubRow)
{
    const std::string hubSql = "SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y' AND "
                               "AFFINITIES LIKE '00G000000000000000000000000000000*' AND NODE LIKE '*';";
    const std::string group = pad("DSG1:CLU1:DSGROUP", 32); /* as the heartbeat passes it */
    const char *affinity = "00G0000000000000000000000000000008000000000";
    // Counts the group among the on-line nodes by its padded name. The result has to be 0 or 1; a
    // 2 would mean that a second row was added instead of the first being changed.
    auto online = [&]() {
        std::vector<std::string> n = column(run(hubSql), 0);
        return std::count(n.begin(), n.end(), group);
    };
    EXPECT_EQ(online(), 0);

    EXPECT_EQ(hxnodestat(group.c_str(), "TXMnexa:TXMnexa:Nexaview", "Y", "V", "EL", "04.01.00", affinity, "10"), 0);
    EXPECT_EQ(online(), 1);
    // Reads back all the values passed in, each padded to the width of its column. The node is
    // named without blanks here, although it was stored with them.
    Answer row = run("SELECT NODE,THRUNODE,Z9ONLINE,NODETYPE,PRODUCT,VERSION,AFFINITIES,EXTRA FROM Z9SRV.INODESTS"
                     " WHERE NODE = 'DSG1:CLU1:DSGROUP';");
    ASSERT_EQ(row.rows.size(), 1u);
    EXPECT_EQ(row.rows[0], (std::vector<std::string>{group, pad("TXMnexa:TXMnexa:Nexaview", 32), "Y", "V",
                                                     pad("EL", 8), "04.01.00", affinity, pad("10", 8)}));

    // Same node, now off line. It disappears from the on-line list, but its single row must
    // remain.
    EXPECT_EQ(hxnodestat(group.c_str(), "TXMnexa:TXMnexa:Nexaview", "N", "V", "EL", "04.01.00", affinity, "10"), 0);
    EXPECT_EQ(online(), 0);
    EXPECT_EQ(run("SELECT NODE FROM Z9SRV.INODESTS WHERE NODE = 'DSG1:CLU1:DSGROUP' AND Z9ONLINE = 'N';").rows.size(),
              1u)
        << "one row per node, updated in place";

    EXPECT_EQ(hxnodestat(group.c_str(), "*", "Y", "V", "EL", "04.01.00", affinity, "10"), 0);
    EXPECT_EQ(online(), 1);

    /* Values are bound, never pasted into SQL. */
    EXPECT_EQ(hxnodestat("Q'T", "*", "Y", "V", "EL", "04.01.00", affinity, "10"), 0);
    EXPECT_EQ(run("SELECT NODE FROM Z9SRV.INODESTS WHERE NODE = 'Q''T';").rows.size(), 1u);

    ds::closeCluster();
    EXPECT_NE(hxnodestat("X", "*", "Y", "V", "EL", "04.01.00", affinity, "10"), 0) << "no cluster is open";
}

/* The hub records when each node's on-line status last changed, whoever
 * wrote it: a change of status gets the time, a write that keeps the
 * status keeps it, a node removed loses its row.  A hub made before the
 * record gets it at the next open, without times for what came before. */
TEST_F(DataServer, TheHubKeepsWhenEachNodeLastChangedStatus)
{
    const char *affinity = "00G0000000000000000000000000000008000000000";
    constexpr const char *kMark = "2000-01-01 00:00:00"; /* a time no trigger writes */
    const std::string node = "DSG1:CLU1:DSGROUP";
    /* The node's recorded status and time: "Y mark", "N new", "N null"; "none" without a row. */
    auto since = [&]() -> std::string {
        // Reads the hub through a connection of its own, so it sees what was really written to the
        // file.
        sqlite3 *db = nullptr;
        std::string got = "none";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_open_v2((dir + "/hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT Z9ONLINE, SINCE FROM NODESINCE WHERE NODE = ?1", -1, &st, nullptr) ==
                SQLITE_OK) {
            sqlite3_bind_text(st, 1, node.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                // Sorts the time into four answers: no time, the mark set by the test, any other
                // value of 19 characters, which is the length of the mark, and otherwise the odd
                // text itself.
                got = std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + " " +
                      (!t ? "null" : std::string(t) == kMark ? "mark" : std::strlen(t) == 19 ? "new" : t);
            }
        } else {
            // A failure to open or prepare is returned as text, so it shows up in the comparison
            // instead of passing for a missing row.
            got = sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return got;
    };
    auto status = [&](const char *online) {
        return hxnodestat(node.c_str(), "*", online, "V", "EL", "04.01.00", affinity, "10");
    };
    struct Step {
        const char *what;
        std::function<void()> run;
        const char *expected;
    };
    // The steps build on each other, as each starts from the status the last one left. INSERT OR
    // REPLACE exchanges the whole row, so it checks that the time survives even when the status is
    // written anew.
    const Step steps[] = {
        {"a new node", [&] { EXPECT_EQ(status("N"), 0); }, "N new"},
        {"the same status again", [&] { EXPECT_EQ(status("N"), 0); }, "N mark"},
        {"another column changed", [&] { hub("UPDATE INODESTS SET PRODUCT = 'XX' WHERE NODE = '" + node + "'"); },
         "N mark"},
        {"on line", [&] { EXPECT_EQ(status("Y"), 0); }, "Y new"},
        {"written again whole, same status",
         [&] { hub("INSERT OR REPLACE INTO INODESTS(NODE, Z9ONLINE) VALUES('" + node + "', 'Y')"); }, "Y mark"},
        {"off line by hand", [&] { hub("UPDATE INODESTS SET Z9ONLINE = 'N'"); }, "N new"},
        {"removed", [&] { hub("DELETE FROM INODESTS WHERE NODE = '" + node + "'"); }, "none"},
    };
    for (const Step &s : steps) {
        // Before each step the time is set back to the mark. If the mark is still there
        // afterwards, the step kept the time; a new time shows that the status was taken as
        // changed.
        hub(std::string("UPDATE NODESINCE SET SINCE = '") + kMark + "'");
        s.run();
        EXPECT_EQ(since(), s.expected) << s.what;
    }

    /* A hub made before the record: the next open adds it, with a row
     * without a time for each node, and the triggers keep it from then on. */
    EXPECT_EQ(status("N"), 0);
    // Turns the hub back into one without the record by removing the triggers and the table and
    // lowering its version number, on which the next open acts.
    hub("DROP TRIGGER INODESTS_SINCE_INSERT; DROP TRIGGER INODESTS_SINCE_UPDATE; DROP TRIGGER INODESTS_SINCE_DELETE;"
        " DROP TABLE NODESINCE; PRAGMA user_version = 1;");
    ds::closeCluster();
    std::string err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    EXPECT_TRUE(ds::hubKeepsSince());
    EXPECT_EQ(since(), "N null");
    EXPECT_EQ(status("N"), 0);
    // Writing the same status gives no time either: it is unknown when the node went off line. The
    // first real change below supplies one.
    EXPECT_EQ(since(), "N null");
    EXPECT_EQ(status("Y"), 0);
    EXPECT_EQ(since(), "Y new");
    ds::closeCluster();
    EXPECT_FALSE(ds::hubKeepsSince());
}

/* ---- clusters on disk ---- */

TEST_F(DataServer, ClusterErrorsNameThePathAndReadsCreateNothing)
{
    std::string err;
    std::string nowhere = dir + "-missing";
    EXPECT_FALSE(ds::openCluster(nowhere, &err));
    EXPECT_NE(err.find(nowhere), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    // The failed open has also closed the cluster that was open before, so the test opens its own
    // again on the next line.
    EXPECT_EQ(ds::clusterDir(), "") << "a failed open leaves no cluster open";
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;

    EXPECT_FALSE(ds::createNode(nowhere, "RN09", &err));
    EXPECT_NE(err.find(nowhere), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    EXPECT_FALSE(ds::createCluster(dir, &err));
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_FALSE(ds::createNode(dir, "RN01", &err));
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    // Empty, blank, one character over the 32 of the column, and a name with a zero byte inside.
    // The last needs its length given, or it would end after the A.
    for (const std::string &bad : {std::string(""), std::string("   "), std::string(33, 'N'), std::string("A\0B", 3)}) {
        EXPECT_FALSE(ds::createNode(dir, bad, &err)) << "'" << bad << "'";
        EXPECT_NE(err.find("is not valid"), std::string::npos) << err;
    }
    // Running SQL on an unknown node must fail and not create its file, which SQLite would do by
    // default when it opens a database.
    EXPECT_FALSE(ds::execNode("RN09", "SELECT 1;", &err));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / ds::nodeFileName("RN09")));

    /* A hub without the node tables is no cluster. */
    std::string other = (std::filesystem::path(dir).parent_path() / "other").generic_string();
    std::filesystem::create_directory(other);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((other + "/hub.db").c_str(), &db), SQLITE_OK);
    // Makes one of the node tables, so the error has to name the other one as missing.
    sqlite3_exec(db, "CREATE TABLE INODESTS (NODE CHAR(32));", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(ds::openCluster(other, &err));
    EXPECT_NE(err.find("table TNODELST is missing"), std::string::npos) << err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
}

TEST_F(DataServer, DatabasesCarryEveryCatalogTableAndColumn)
{
    // Compares a database file with the catalog, column by column and in order. An ASSERT in here
    // leaves just the lambda, and the test carries on with the next file.
    auto check = [](const std::string &file, const char *schema) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
        for (const ds::TableDef *t : ds::catalog()) {
            if (std::strcmp(t->schema, schema) != 0)
                continue;
            sqlite3_stmt *st = nullptr;
            std::string sql = std::string("PRAGMA table_info(") + t->name + ")";
            ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
            int i = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Guards the array access below: a table with more columns than the catalog would
                // read past the end.
                ASSERT_LT(i, t->count) << t->name;
                const ds::Column &c = t->columns[i];
                std::string type = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))), c.name) << t->name;
                EXPECT_EQ(type, c.type == 'I' ? "INTEGER" : "CHAR(" + std::to_string(c.width) + ")")
                    << t->name << "." << c.name;
                ++i;
            }
            sqlite3_finalize(st);
            // The other direction: a table with too few columns ends the loop early and is caught
            // here.
            EXPECT_EQ(i, t->count) << t->name;
        }
        sqlite3_close(db);
    };
    check(dir + "/hub.db", "Z9SRV");
    check(dir + "/" + ds::nodeFileName("RN01"), "QEL");

    /* Every agent table answers through the data server with its widths. */
    for (const ds::TableDef *t : ds::catalog()) {
        if (std::strcmp(t->schema, "QEL") != 0)
            continue;
        Answer a = run(std::string("SELECT * FROM QEL.") + t->name + " AT('RN02');");
        ASSERT_EQ(a.status, 0) << t->name << "\n" << qeltest::traceDump();
        ASSERT_EQ(a.lens.size(), static_cast<size_t>(t->count)) << t->name;
        for (int i = 0; i < t->count; ++i)
            EXPECT_EQ(a.lens[i], t->columns[i].width) << t->name << "." << t->columns[i].name;
    }
}

/* ---- kept connections and the filter indexes ---- */

TEST_F(DataServer, KeptConnectionsSeeANodeFileChangedOrReplaced)
{
    const std::string sql = "SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE ORIGINNODE = 'AGT1' AND IDNAME = 'QSG1';";
    // Leaves the names in the order in which they arrive, so the checks below cover the order too.
    auto names = [&] {
        Answer a = run(sql);
        EXPECT_EQ(a.status, 0) << a.failedAt << "\n" << qeltest::traceDump();
        std::string s;
        for (const auto &q : column(a, 0))
            s += (s.empty() ? "" : ",") + trimmed(q);
        return s;
    };
    ASSERT_EQ(names(), "PAYROLL,BILLING");
    // The number of connections after the first statement serves as the measure: neither the same
    // statement again nor the replaced file may raise it.
    size_t kept = ds::openConnections();
    EXPECT_GE(kept, 1u);
    EXPECT_EQ(names(), "PAYROLL,BILLING") << "the same text again, on the kept statement";
    EXPECT_EQ(ds::openConnections(), kept) << "the second statement to the same file opens nothing";

    /* Written by another connection into the same file. */
    node("RN01", "INSERT INTO SQACOLDS (ORIGINNODE, QNAME, IDNAME) VALUES ('AGT1', 'LATE', 'QSG1');");
    EXPECT_EQ(names(), "PAYROLL,BILLING,LATE");

    /* Replaced by another file under the same name. */
    std::string file = dir + "/" + ds::nodeFileName("RN01");
    std::string fresh = dir + "/fresh.db";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(fresh.c_str(), &db), SQLITE_OK);
    std::string build = ds::schemaSql("QEL") +
                        "INSERT INTO SQACOLDS (ORIGINNODE, QNAME, IDNAME) VALUES ('AGT1', 'NEWFILE', 'QSG1');";
    ASSERT_EQ(sqlite3_exec(db, build.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Renaming puts a different file under the same path. A connection to the old file would go on
    // reading the old rows, so the data server has to notice the exchange.
    std::filesystem::rename(fresh, file);
    EXPECT_EQ(names(), "NEWFILE");
    EXPECT_EQ(ds::openConnections(), kept) << "the replaced file's connection gives its place up";

    /* Removed: the node is gone; closing the cluster closes every connection. */
    std::filesystem::remove(file);
    EXPECT_EQ(run(sql).status, ds::kStatusNoNode);
    ds::closeCluster();
    EXPECT_EQ(ds::openConnections(), 0u);
    std::string err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
}

/* Plug-in statements test every column of their table's index for equality:
 * the rows come in the order of a full scan, so the answers are those of an
 * unindexed file.  (A statement naming only a prefix of the index, which no
 * plug-in sends, could get its rows in the index's order.) */
TEST_F(DataServer, FilterIndexesLeaveEveryAnswerAsItWas)
{
    // The rows differ from the ones sought in a single point each: another agent, another queue or
    // another type. Blanks behind IDNAME and QNAME must not matter, so the second statement finds
    // T2, T1 and T9 and the third, which also asks for type 0, finds T2 and T1.
    node("RN01", "INSERT INTO SQATRAND (ORIGINNODE, IDNAME, QNAME, ACCMID, QTYPE) VALUES"
                 " ('AGT2', 'QSG1', 'Q1', 'T3', 0), ('AGT1', 'QSG1', 'Q1', 'T2', 0), ('AGT1', 'QSG1  ', 'Q1', 'T1', 0),"
                 " ('AGT1', 'QSG1', 'Q2', 'T0', 0), ('AGT1', 'QSG1', 'Q1 ', 'T9', 1);"
                 "INSERT INTO SQACOLDS (ORIGINNODE, QNAME, IDNAME) VALUES ('AGT0', 'ZED', 'QSG1'), ('AGT1', 'ABC', 'QSG1');");
    const char *statements[] = {
        "SELECT QNAME, IDNAME FROM QEL.SQACOLDS AT('RN01') WHERE SQACOLDS.ORIGINNODE = 'AGT1' AND SQACOLDS.IDNAME = 'QSG1';",
        "SELECT ACCMID FROM QEL.SQATRAND AT('RN01') WHERE SQATRAND.ORIGINNODE = 'AGT1' AND SQATRAND.IDNAME = 'QSG1'"
        " AND SQATRAND.QNAME = 'Q1';",
        "SELECT ACCMID FROM QEL.SQATRAND AT('RN01') WHERE ORIGINNODE = 'AGT1' AND IDNAME = 'QSG1' AND QNAME = 'Q1'"
        " AND QTYPE = 0;",
    };
    // The answers are collected while the indexes exist; the same statements run again below after
    // they are dropped.
    std::vector<Answer> indexed;
    for (const char *sql : statements)
        indexed.push_back(run(sql));

    /* The plan uses the index. */
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir + "/" + ds::nodeFileName("RN01")).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    std::string plan;
    sqlite3_exec(
        db, "EXPLAIN QUERY PLAN SELECT * FROM SQATRAND WHERE ORIGINNODE = 'A' AND IDNAME = 'B' AND QNAME = 'C';",
        [](void *p, int n, char **v, char **) {
            // SQLite calls this once for each row of the plan. All columns are joined into one
            // text, with NULL left out, and the 0 returned tells it to go on.
            for (int i = 0; i < n; ++i)
                *static_cast<std::string *>(p) += v[i] ? v[i] : "";
            return 0;
        },
        &plan, nullptr);
    EXPECT_NE(plan.find("SQATRAND_FILTER"), std::string::npos) << plan;
    ASSERT_EQ(sqlite3_exec(db, "DROP INDEX SQACOLDS_FILTER; DROP INDEX SQATRAND_FILTER;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    for (size_t i = 0; i < std::size(statements); ++i) {
        Answer plain = run(statements[i]);
        ASSERT_EQ(indexed[i].status, 0) << statements[i] << "\n" << qeltest::traceDump();
        EXPECT_FALSE(indexed[i].rows.empty()) << statements[i];
        // The rows are compared unsorted, so a different order counts as a difference.
        EXPECT_EQ(indexed[i].rows, plain.rows) << statements[i];
    }
}

TEST_F(DataServer, AnOlderClusterGetsTheFilterIndexes)
{
    auto indexes = [&](const std::string &n) {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2((dir + "/" + ds::nodeFileName(n)).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        // The -1 stands if the query fails, so a failure cannot be mistaken for a file without
        // indexes, which gives 0.
        int count = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE '%_FILTER'",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return count;
    };
    std::string dropAll;
    // Builds one script for all the agent tables. IF EXISTS lets it run on a file from which the
    // indexes are already gone.
    for (const ds::TableDef *t : ds::catalog())
        if (std::strcmp(t->schema, "QEL") == 0)
            dropAll += std::string("DROP INDEX IF EXISTS ") + t->name + "_FILTER;";
    const int all = indexes("RN01");
    EXPECT_EQ(all, 12);

    /* Made before the indexes: the hub's user_version is 0. */
    node("RN01", dropAll);
    node("RN02", dropAll);
    hub("PRAGMA user_version = 0;");
    ds::closeCluster();
    std::string err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    EXPECT_EQ(indexes("RN01"), all);
    EXPECT_EQ(indexes("RN02"), all);

    /* Once done, opening leaves the files alone; upgrade adds what is missing. */
    node("RN02", dropAll);
    // The open above has raised the version of the hub, so this one no longer looks into the node
    // files and the indexes of RN02 stay missing.
    ds::closeCluster();
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    EXPECT_EQ(indexes("RN02"), 0);
    int upgraded = -1;
    ASSERT_TRUE(ds::upgradeCluster(dir, &upgraded, &err)) << err;
    // RN02 alone lacks its indexes, so one node is upgraded. The second call finds nothing to do
    // and reports 0.
    EXPECT_EQ(upgraded, 1);
    EXPECT_EQ(indexes("RN02"), all);
    ASSERT_TRUE(ds::upgradeCluster(dir, &upgraded, &err)) << err;
    EXPECT_EQ(upgraded, 0);
    EXPECT_FALSE(ds::upgradeCluster(dir + "-missing", &upgraded, &err));
    EXPECT_NE(err.find("no cluster"), std::string::npos) << err;
}

TEST_F(DataServer, TheShippedSchemaFilesMatchTheCatalog)
{
    /* The files are the generated statements after a few comment lines. */
    auto statementsOf = [](const std::string &file) {
        // Lines that start with two dashes are left out, and each of the others gets back the line
        // end that getline() removed. The rest must equal the generated schema to the last
        // character.
        std::istringstream in(readFile(std::string(QEL_TEST_DATA) + "/../../dataserver/schema/" + file));
        std::string line, sql;
        while (std::getline(in, line))
            if (line.rfind("--", 0) != 0)
                sql += line + "\n";
        return sql;
    };
    EXPECT_EQ(statementsOf("hub.sql"), ds::schemaSql("Z9SRV")) << "regenerate dataserver/schema/hub.sql";
    EXPECT_EQ(statementsOf("node.sql"), ds::schemaSql("QEL")) << "regenerate dataserver/schema/node.sql";
}

/* A cluster's name is a server's only when it reads as a libpq URI or
 * connection string; paths with '=' in them stay directories. */
TEST(ClusterName, ServerNamesAndDirectories)
{
    namespace fs = std::filesystem;
    // The random number keeps runs at the same time from sharing a directory.
    const fs::path scratch = fs::temp_directory_path() / ("qelname" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch / "a=b");
    // Blanks before the keyword are accepted, and a name with nothing before the equals sign is
    // not a server. The last path contains a=b and exists as a directory.
    struct Case {
        std::string name;
        bool        server;
    } const cases[] = {
        {"host=/run/pg dbname=hub", true},
        {"service=qelhub", true},
        {"  service=qelhub", true},
        {"postgresql://db.example/hub", true},
        {"postgres://db.example/hub", true},
        {"clusters/one", false},
        {"/srv/clusters/a=b", false},
        {"./x=y", false},
        {"=x", false},
        {"", false},
        {(scratch / "a=b").string(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(ds::isServerName(c.name), c.server) << "'" << c.name << "'";
    /* A relative name with a keyword before '=' is a server's unless that
     * directory exists. */
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the two
    // checks and before the directory is removed.
    fs::current_path(scratch);
    EXPECT_FALSE(ds::isServerName("a=b"));
    EXPECT_TRUE(ds::isServerName("c=d"));
    fs::current_path(cwd);
    std::error_code ec;
    // With an error code the clean-up reports a failure there instead of throwing, so it cannot
    // fail the test.
    fs::remove_all(scratch, ec);
}

} // namespace
