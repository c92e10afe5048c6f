/*
 * Which trace bit writes which line: for every collecting plug-in and the
 * status plug-in, a table of lines written under the detail bit (0x01), the
 * SQL bit (0x08) and the status-detail bit (0x10).  Each line must appear
 * when only its bit is on and must not appear when every other bit is on;
 * a query with no bit on, with only the entry/exit bit or only the bits
 * that gate nothing writes no text line at all.
 */
#include "collectors.h"

#include <cstring>

using qeltest::CollectorModule;
using qeltest::Family;

namespace {

/* One line and the modules that write it under `bit`: a module name, a
 * family ("summary", "detail", "lock", "cf", "status") or "collectors" (the
 * four collecting families).  A line ending in "*" is a prefix. */
struct Gate {
    // Words separated by single blanks; a row applies when one of them fits the module under test.
    const char *who;
    // Used both as the trace level that must bring the line out and as the bit removed from 0xFF
    // for the opposite run.
    int         bit;
    // Compared with the whole trace line, so trailing blanks and tabs count. Only a star in the
    // last position makes it a prefix: "SELECT ORIGINNODE,*" accepts any columns after the comma,
    // while "NODE LIKE '*';" ends in a semicolon and has to match exactly.
    const char *line;
};

// The names and counts in these lines come from the rows the fixture puts in the cluster, so
// changed test data means changed lines here. "Length 17", for example, is the length of
// QSG1:CLU1:SQGROUP. A row that applies to several modules is checked separately for each of them.
const Gate kGates[] = {
    /* the query skeleton and the shared runtime, in every collector */
    {"collectors", TRK_DETAIL, "RowCnt =  0"},
    {"collectors", TRK_DETAIL, "Create Request successful"},
    {"summary detail", TRK_DETAIL, "Inode OriginNode=QSG1:CLU1:SQGROUP               "},
    {"lock cf", TRK_DETAIL, "Inode OriginNode=DSG1:CLU1:DSGROUP               "},
    {"collectors status", TRK_SQL,
     "Creating path for SQL\n SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y' AND AFFINITIES "
     "LIKE '00G000000000000000000000000000000*' AND NODE LIKE '*';"},
    {"collectors", TRK_SQL, "Creating path for SQL\n SELECT ORIGINNODE,*"},
    {"status", TRK_SQL, "Creating path for SQL\n SELECT ORIGINNODE,HOSID,TXMID,*"},

    /* summary */
    {"summary", TRK_DETAIL, "Index Filter Op 1 Col ORIGINNODE Value QSG1:CLU1:SQGROUP Length 17"},
    {"summary", TRK_DETAIL, "ORIGINNODE = Index Filter 1 ORIGINNODE QSG1:CLU1:SQGROUP "},
    {"summary", TRK_DETAIL, "Data is being collected for SQGROUP QSG1     SYSNEXA CLU1    "},
    {"summary detail", TRK_DETAIL, "Processing SQGROUP QSG1     SYSNEXA CLU1    "},
    {"summary detail", TRK_DETAIL,
     "Distributing query for SQGROUP QSG1     SYSNEXA CLU1     to AgentNode HVTXMA:SYS1:HOS                  at "
     "RealNode RN01                            "},
    {"summary detail", TRK_DETAIL, "SQL=SELECT ORIGINNODE,*"},
    {"summary detail", TRK_DETAIL,
     "Got data for SQGROUP QSG1     SYSNEXA CLU1     - Not distributing query to AgentNode HVTXMB:SYS2:HOS          "
     "        at RealNode RN02                            "},
    {"summary detail", TRK_DETAIL, "EOD with 1 summary rows emitted"},
    {"QELSQS03 QELSQS04 QELSQS05 QELSQS06 QELSQS07 QELSQS08", TRK_DETAIL, "Detail Row Passed to summarizeSQS"},
    {"QELSQS03 QELSQS04 QELSQS05 QELSQS06 QELSQS07 QELSQS08", TRK_DETAIL, "Adding New Record"},
    {"QELSQS03 QELSQS04 QELSQS05 QELSQS06 QELSQS07 QELSQS08", TRK_DETAIL, "New Record Values"},
    {"QELSQS03 QELSQS04 QELSQS05 QELSQS06 QELSQS07 QELSQS08", TRK_DETAIL, "QCNT=3"},
    {"QELSQS03 QELSQS05 QELSQS07", TRK_DETAIL, "Record to be Summarized"},
    {"QELSQS01 QELSQS02 QELSQS09", TRK_DETAIL, "QCNT      =3"},
    {"QELSQS01 QELSQS02 QELSQS09 detail", TRK_DETAIL, "Row returned from agent"},
    {"QELSQS01 QELSQS02 QELSQS09 detail", TRK_DETAIL, "Adding row to result list"},

    /* detail */
    {"QELSQD01", TRK_DETAIL, "Index Filter Op=1 Col=ORIGINNODE Typ=0 Value=QSG1:CLU1:SQGROUP Length=17"},
    {"QELSQD02 QELSQD09", TRK_DETAIL, "Index Filter Op 1 Col ORIGINNODE Value QSG1:CLU1:SQGROUP Length 17"},
    {"detail", TRK_DETAIL, "ORIGINNODE = Index Filter 1 ORIGINNODE QSG1:CLU1:SQGROUP "},
    {"detail", TRK_DETAIL, "QNAME match Index Filter 1 QNAME PAYROLL "},
    {"QELSQD01", TRK_DETAIL, "QTYPE match Index Filter 1 QTYPE        1 "},
    {"detail", TRK_DETAIL, "Data is being collected for SQGROUP=QSG1     SYSNEXA=CLU1     QNAME=PAYROLL         "},
    {"detail", TRK_DETAIL, "ILTERM    =A       "},

    /* lock */
    {"lock", TRK_DETAIL, "Index Filter Op 1 Col ORIGINNODE Value DSG1:CLU1:DSGROUP Length 17"},
    {"lock cf", TRK_DETAIL, "ORIGINNODE = Index Filter 1 ORIGINNODE DSG1:CLU1:DSGROUP "},
    {"lock cf", TRK_DETAIL, "Data is being collected for DSGROUP DSG1     SYSNEXA CLU1    "},
    {"lock", TRK_DETAIL, "Processing DSGROUP DSG1     SYSNEXA CLU1    "},
    {"lock cf", TRK_DETAIL,
     "Distributing query for DSGROUP DSG1     SYSNEXA CLU1     to AgentNode HVTXMB:SYS2:HOS                  at "
     "RealNode RN02                            "},
    {"lock", TRK_DETAIL, "SQL= SELECT ORIGINNODE,ET_SYNCPOI,*"},
    {"lock", TRK_DETAIL, "Owner Result Row"},
    {"lock", TRK_DETAIL, "JOBNAME   =OWNB    "},
    {"lock", TRK_DETAIL, "Adding Owner row to result list"},
    {"lock", TRK_DETAIL, "EOD with 2 rows emitted"},

    /* CF structures */
    {"cf", TRK_DETAIL, "Index Filter Op 1 Col ORIGINNODE Value DSG1:CLU1:DSGROUP Length 17"},
    {"cf", TRK_DETAIL, "Processing DSG DSG1     SYSNEXA CLU1    "},
    {"cf", TRK_DETAIL, "SQL=SELECT ORIGINNODE,RECORDA,*"},
    {"cf", TRK_DETAIL, "Row returned from agent"},
    {"cf", TRK_DETAIL, "STRUCTN   =STRUCTB         "},
    {"cf", TRK_DETAIL, "Adding row to result list"},
    {"cf", TRK_DETAIL, "EOD with 2 summary rows emitted"},

    /* subsystem status, a query and a heartbeat */
    {"status", TRK_SQL, "Invoked for table QELFILTL"},
    {"status", TRK_DETAIL, "Filter for IDNAME set to *NOFETCH"},
    {"status", TRK_DETAIL, "REALNODE=\\RN01                            \\ Node number 1"},
    {"status", TRK_DETAIL, "Vtable SQL= SELECT ORIGINNODE,HOSID,*"},
    {"status", TRK_DETAIL, "New system to be added"},
    {"status", TRK_DETAIL, "TXMID:   \t\t\tTA01"},
    {"status", TRK_DETAIL, "CSQACTIV:\t\t\tActive"},
    {"status", TRK_DETAIL, "End getting data from REALNODE=\\RN02                            \\"},
    {"status", TRK_DETAIL, "Processed 2 nodes, received 1 rows"},
    {"status", TRK_STATUS, "Added new entry to results table."},
    {"status", TRK_STATUS, "New entry is in DSGRP DSG1    ."},
    {"status", TRK_STATUS, "New entry is in SQGRP QSG1    ."},
    {"status", TRK_STATUS, "New origin node is DSG1:CLU1:DSGROUP."},
    {"status", TRK_STATUS, "Adding new group to table"},
    {"status", TRK_STATUS, "Size of FILTER data is: 180"},
    {"status", TRK_STATUS, "IDNAME   = QSG1    "},
    {"status", TRK_STATUS, "TXMCOUNT = 1"},
    {"status", TRK_STATUS, "Handline Heartbeat Situation"},
    {"status", TRK_STATUS, "Detected new node: QSG1:CLU1:SQGROUP"},
    {"status", TRK_STATUS, "TXMnexa HeartBeat entered"},
    {"status", TRK_STATUS, "Setting node TXMnexa:TXMnexa:Nexaview online"},
};

// The words have to be spelled as in the who column, or the family's rows are passed over. The
// status plug-in is not in this enumeration; its word is given directly by the test.
const char *familyWord(Family f)
{
    switch (f) {
    case Family::Summary: return "summary";
    case Family::Detail: return "detail";
    case Family::Lock: return "lock";
    case Family::Cf: return "cf";
    }
    return "";
}

/* True when `who` names the module, its family or every collector. */
bool names(const char *who, const std::string &module, const std::string &family)
{
    // Blanks at both ends let every word be searched for with a blank on each side, so the first
    // and last words match too and a part of a word does not. In " lock cf " the word "cf" is
    // found, but "c" is not.
    std::string list = std::string(" ") + who + " ";
    auto has = [&](const std::string &w) { return list.find(" " + w + " ") != std::string::npos; };
    // "collectors" does not cover the status plug-in, so a line they share names both, as in
    // "collectors status".
    return has(module) || has(family) || (family != "status" && has("collectors"));
}

// Returns how many lines match, since a line may be written once per node or row. The star is cut
// off before comparing, and rfind from position 0 is true only for a match at the start.
int count(const std::vector<std::string> &texts, const std::string &line)
{
    int n = 0;
    bool prefix = !line.empty() && line.back() == '*';
    std::string want = prefix ? line.substr(0, line.size() - 1) : line;
    for (const std::string &t : texts)
        if (prefix ? t.rfind(want, 0) == 0 : t == want) ++n;
    return n;
}

// Runs a module at a chosen trace level, gathers its text lines and holds them against the table.
// The cluster must be filled beforehand, by prepare for a collector or statusCluster for the
// status plug-in.
class TraceGating : public qeltest::CollectorTest {
  protected:
    /* The text lines of one query of `module` (the status plug-in: a query
     * and a heartbeat) at trace level `level`. */
    std::vector<std::string> textsAt(const std::string &module, int level)
    {
        std::vector<std::string> texts;
        // Starts from an empty trace and collects the lines before the level goes back to 0, so
        // nothing written between two runs gets into the result.
        auto one = [&](const std::string &name, size_t rowSize, const std::vector<subhost::Filter> &f) {
            subhost::trace::reset(level);
            subhost::trace::clear();
            subhost::runQuery(qeltest::plugin(name), rowSize, f);
            for (const auto &l : subhost::trace::lines())
                if (l.kind == 0) texts.push_back(l.text);
            subhost::trace::reset(0);
        };
        // The lines of both runs go into one list, so a row of the table is met by either of them.
        // The second run differs only in its IDNAME filter.
        if (module == "QELFILTL") {
            one(module, 180, {});
            one(module, 180, {subhost::Filter::text("IDNAME", "*NOFETCH")});
        } else {
            // The row size and filters belong to the module's own entry. A name that is not in the
            // table runs nothing and gives an empty list.
            for (const CollectorModule &m : qeltest::kCollectors)
                if (module == m.name) one(module, m.rowSize, filters(m));
        }
        return texts;
    }

    void statusCluster()
    {
        for (const char *rn : {"RN01", "RN02"}) {
            ensureNode(rn);
            // Rows already in the table would change the counts in the expected lines, such as
            // "Processed 2 nodes, received 1 rows".
            node(rn, "DELETE FROM LTXM_SYSS;");
        }
        cluster();
        // The only status row, placed on RN01 while RN02 stays empty. Its values return in the
        // table: TXMID TA01, groups DSG1 and QSG1, and the A in CSQACTIV, which is traced as
        // "Active".
        node("RN01", "INSERT INTO LTXM_SYSS (ORIGINNODE, HOSID, TXMID, TXMTYPE, MONSTAT, TRFSTAT, RTASTAT, LKMGVER, "
                     "TXMVER, DSGROUP, SQGROUP, CSQACTIV, GRPCNT, TIMESTAMP, NEXANAME, LASTTIME) VALUES "
                     "('HVTXMA:SYS1:HOS', 'SYS1', 'TA01', 'T', 'O', 'R', 'S', '2', 'F', 'DSG1', 'QSG1', 'A', 1, "
                     "'2024010112000000', 'CLU1', '2024010112300000');");
    }

    void check(const std::string &module, const std::string &family)
    {
        // Nothing at all, entry/exit alone, then the three remaining bits together as 0x26. The
        // braces turn the constant into an int so that the list has a single element type.
        for (int quiet : {0, int{TRK_FLOW}, 0x02 | 0x04 | 0x20}) {
            std::vector<std::string> texts = textsAt(module, quiet);
            // The message is built only when the check fails, and then the list has at least one
            // line, so front() is valid.
            EXPECT_TRUE(texts.empty()) << module << " at level " << quiet << " writes \"" << texts.front() << "\"";
        }
        int gates = 0;
        for (int bit : {int{TRK_DETAIL}, int{TRK_SQL}, int{TRK_STATUS}}) {
            // Two sets of runs per bit serve all its rows. For the SQL bit they use 0x08 and 0xF7,
            // so a line that another bit also writes passes the first check and fails the second.
            std::vector<std::string> only = textsAt(module, bit);
            std::vector<std::string> others = textsAt(module, 0xFF & ~bit);
            for (const Gate &g : kGates) {
                // Rows of other bits are left to their own pass of the loop, so each row that fits
                // the module is counted once.
                if (g.bit != bit || !names(g.who, module, family)) continue;
                ++gates;
                // At least once, not exactly once, because some lines repeat for each node or row;
                // without the bit the count has to be zero.
                EXPECT_GE(count(only, g.line), 1) << module << ": \"" << g.line << "\" at bit " << bit;
                EXPECT_EQ(count(others, g.line), 0) << module << ": \"" << g.line << "\" without bit " << bit;
            }
        }
        // Guards against a test that checks nothing: a mistyped module or family word would match
        // few rows or none, and the loop alone would still pass.
        EXPECT_GT(gates, 10) << module;
    }
};

TEST_F(TraceGating, EachLineOnlyAtItsBit)
{
    for (const CollectorModule &m : qeltest::kCollectors) {
        // Has to come before check, since the lines expected for a family depend on the rows
        // loaded for it.
        prepare(m);
        check(m.name, familyWord(m.family));
    }
    // Done after the collectors, as it empties and refills the status table on both nodes.
    statusCluster();
    check("QELFILTL", "status");
}

} // namespace
