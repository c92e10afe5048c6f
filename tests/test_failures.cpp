/*
 * The failures that the collecting plug-ins share, as one table of cases
 * over the summary, detail, lock and CF structure modules: a request step
 * that fails at the first agent, a row that cannot be stored, a column count
 * the module did not select, a table that cannot be created, a group or its
 * agents off line.  Each case names the module's message, the status the
 * query ends with, the rows it still answers and the agents it asked; each
 * runs at trace level 0 and at error tracing, so that a message written at
 * every level and one written only for error tracing are told apart.
 */
#include "collectors.h"

#include <cstring>

using qeltest::countText;
using qeltest::Family;
using dataserver::Op;

namespace {

enum class Step {
    Create,        /* the first agent's request is not created (status 6) */
    Open,          /* ... not opened */
    Close,         /* ... not closed */
    Drop,          /* ... not dropped */
    LostRow,       /* the element for the first agent's row is refused */
    FewerColumns,  /* the requests describe one column fewer than selected */
    MoreColumns,   /* ... one more */
    AnswerTable,   /* the module's first table is refused */
    OriginsTable,  /* the node tables, in turn */
    AtnodesTable,
    AgentsTable,
    GroupOffLine,  /* the queried group node is off line */
    NoAgent,       /* no agent on line */
};

const char *stepName(Step s)
{
    switch (s) {
    case Step::Create: return "create";
    case Step::Open: return "open";
    case Step::Close: return "close";
    case Step::Drop: return "drop";
    case Step::LostRow: return "lost row";
    case Step::FewerColumns: return "one column fewer";
    case Step::MoreColumns: return "one column more";
    case Step::AnswerTable: return "answer table";
    case Step::OriginsTable: return "ORIGINS table";
    case Step::AtnodesTable: return "ATNODES table";
    case Step::AgentsTable: return "AGENTS table";
    case Step::GroupOffLine: return "group off line";
    case Step::NoAgent: return "no agent";
    }
    return "?";
}

/*
 * One failure of one family.  In the message "{W}" stands for the query
 * word, "{T}" for the answer table, "{C}" for the selected and "{D}" for the
 * described column count.  Both agents have one row of the queried group,
 * and the first agent's request is the one that fails; the summary and
 * detail modules stop asking once a row of the group's cluster has arrived
 * (one row in the answer), the lock and CF modules ask every agent (two).
 */
struct Failure {
    Family      family;
    Step        step;
    const char *message;
    bool        always;    /* written at every trace level, else only for error tracing */
    int         status;    /* of the last process call */
    size_t      rows;
    size_t      asked;     /* agent statements */
    int         times = 1; /* the message, at error tracing */
};

const Failure kFailures[] = {
    {Family::Summary, Step::Create, "QELSHQ05E UNABLE TO CREATE REQUEST FOR {W} QUERY - STATUS=6", false, 62, 0, 2},
    {Family::Summary, Step::Open, "QELSHQ03E UNABLE TO OPEN REQUEST FOR {W} QUERY - STATUS=64", false, 62, 0, 2},
    {Family::Summary, Step::Close, "QELSHQ02E UNABLE TO CLOSE REQUEST FOR {W} QUERY - STATUS=64", false, 62, 0, 1},
    {Family::Summary, Step::Drop, "QELSHQ04E UNABLE TO DROP REQUEST FOR {W} QUERY - STATUS=6", false, 62, 1, 1},
    {Family::Summary, Step::LostRow, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR {W} QUERY", false, 62, 0, 1},
    {Family::Summary, Step::FewerColumns, "QELSHQ12E COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62,
     0, 1},
    {Family::Summary, Step::MoreColumns, "QELSHQ12E COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62,
     0, 1},
    {Family::Summary, Step::AnswerTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - {T}", true, 64, 0, 0},
    {Family::Summary, Step::OriginsTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ORIGINS", true, 64, 0,
     0},
    {Family::Summary, Step::AtnodesTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ATNODES", true, 64, 0,
     0},
    {Family::Summary, Step::AgentsTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - AGENTS", true, 64, 0,
     0},
    {Family::Summary, Step::GroupOffLine,
     "QELSHQ09W UNABLE TO PROCESS {W} QUERY FOR SQGROUP QSG1     SYSNEXA CLU1     - SQGROUP NOT ONLINE", false, 62, 0,
     0},
    {Family::Summary, Step::NoAgent,
     "QELSHQ08W UNABLE TO PROCESS {W} QUERY FOR SQGROUP QSG1     SYSNEXA CLU1     - NO AGENTS ONLINE", false, 62, 0, 0},

    {Family::Detail, Step::Create, "QELSHQ05E UNABLE TO CREATE REQUEST FOR {W} QUERY - STATUS=6", false, 62, 0, 2},
    {Family::Detail, Step::Open, "QELSHQ03E UNABLE TO OPEN REQUEST FOR {W} QUERY - STATUS=64", false, 62, 0, 2},
    {Family::Detail, Step::Close, "QELSHQ02E UNABLE TO CLOSE REQUEST FOR {W} QUERY - STATUS=64", false, 62, 0, 1},
    {Family::Detail, Step::Drop, "QELSHQ04E UNABLE TO DROP REQUEST FOR {W} QUERY - STATUS=6", false, 62, 1, 1},
    {Family::Detail, Step::LostRow, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR {W} QUERY", false, 62, 0, 1},
    {Family::Detail, Step::FewerColumns, "QELSHQ12E COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62,
     0, 1},
    {Family::Detail, Step::MoreColumns, "QELSHQ12E COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62, 0,
     1},
    {Family::Detail, Step::AnswerTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - {T}", true, 64, 0, 0},
    {Family::Detail, Step::OriginsTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ORIGINS", true, 64, 0,
     0},
    {Family::Detail, Step::AtnodesTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ATNODES", true, 64, 0,
     0},
    {Family::Detail, Step::AgentsTable, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - AGENTS", true, 64, 0,
     0},
    {Family::Detail, Step::GroupOffLine,
     "QELSHQ09W UNABLE TO PROCESS {W} QUERY FOR SQGROUP QSG1     SYSNEXA CLU1     - SQGROUP NOT ONLINE", false, 62, 0,
     0},
    {Family::Detail, Step::NoAgent,
     "QELSHQ08W UNABLE TO PROCESS {W} QUERY FOR SQGROUP QSG1     SYSNEXA CLU1     - NO AGENTS ONLINE", false, 62, 0, 0},

    {Family::Lock, Step::Create, "QELLOK59E Unable to create select request path 6", false, 62, 0, 2},
    {Family::Lock, Step::Open, "QELLOK57E Unable to open request for input 64", false, 62, 0, 2},
    {Family::Lock, Step::Close, "QELLOK56E Unable to close request for input 64", false, 62, 0, 2},
    {Family::Lock, Step::Drop, "QELLOK58E Unable to drop request 6", false, 62, 2, 2},
    {Family::Lock, Step::LostRow, "QELLOK55E Unable to obtain lock result record ", false, 62, 1, 2},
    {Family::Lock, Step::FewerColumns, "Count of colums ({C}) are not equal to SQLDA columns ({D})", true, 62, 0, 2, 2},
    {Family::Lock, Step::MoreColumns, "Count of colums ({C}) are not equal to SQLDA columns ({D})", true, 62, 0, 2, 2},
    {Family::Lock, Step::AnswerTable, "QELLOK52E Unable to allocate Storage for LOKA result", true, 64, 0, 0},
    {Family::Lock, Step::OriginsTable, "QELLOK10E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ORIGINS", true, 64, 0, 0},
    {Family::Lock, Step::AtnodesTable, "QELLOK10E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ATNODES", true, 64, 0, 0},
    {Family::Lock, Step::AgentsTable, "QELLOK10E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - AGENTS", true, 64, 0, 0},
    {Family::Lock, Step::GroupOffLine,
     "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG1     SYSNEXA CLU1     - DSGROUP NOT ONLINE", false,
     62, 0, 0},
    {Family::Lock, Step::NoAgent,
     "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG1     SYSNEXA CLU1     - DSGROUP NOT ONLINE", false,
     62, 0, 0},

    {Family::Cf, Step::Create, "QELCFG05E UNABLE TO CREATE REQUEST FOR CF STRUCTURE QUERY - STATUS=6", false, 62, 0, 2},
    {Family::Cf, Step::Open, "QELCFG03E UNABLE TO OPEN REQUEST FOR CF STRUCTURE QUERY - STATUS=64", false, 62, 0, 2},
    {Family::Cf, Step::Close, "QELCFG02E UNABLE TO CLOSE REQUEST FOR CF STRUCTURE QUERY - STATUS=64", false, 62, 0, 2},
    {Family::Cf, Step::Drop, "QELCFG04E UNABLE TO DROP REQUEST FOR CF STRUCTURE QUERY - STATUS=6", false, 62, 2, 2},
    {Family::Cf, Step::LostRow, "QELCFG01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR CF STRUCTURE QUERY", false, 62, 0,
     2},
    {Family::Cf, Step::FewerColumns, "QELCFG12W COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62, 0, 2,
     2},
    {Family::Cf, Step::MoreColumns, "QELCFG12W COLUMN COUNT OF {C} DOES NOT EQUAL SQLDA COLUMNS OF {D}", true, 62, 0, 2,
     2},
    {Family::Cf, Step::AnswerTable, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - {T}", true, 64, 0, 0},
    {Family::Cf, Step::OriginsTable, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ORIGINS", true, 64, 0, 0},
    {Family::Cf, Step::AtnodesTable, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ATNODES", true, 64, 0, 0},
    {Family::Cf, Step::AgentsTable, "QELCFG13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - AGENTS", true, 64, 0, 0},
    {Family::Cf, Step::GroupOffLine,
     "QELCFG09W UNABLE TO PROCESS CF STRUCTURE QUERY - GROUP DSG1     NOT ONLINE - SYSNEXA CLU1    ", false, 62, 0, 0},
    {Family::Cf, Step::NoAgent,
     "QELCFG08W UNABLE TO PROCESS CF STRUCTURE QUERY - NO AGENTS ONLINE FOR DSGROUP DSG1    ", false, 62, 0, 0},
};

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class Failures : public qeltest::CollectorTest {};

TEST_F(Failures, EachFailureEndsTheQueryAsItsFamilyDoes)
{
    for (const qeltest::CollectorModule &m : qeltest::kCollectors) {
        prepare(m);

        /* The undisturbed query; the first agent's request comes after the hub's. */
        subhost::trace::reset(TRK_ERROR);
        subhost::QueryResult clean = run(m);
        ASSERT_EQ(clean.endStatus, 62) << m.name << "\n" << qeltest::traceDump();
        const bool everyAgent = m.family == Family::Lock || m.family == Family::Cf;
        ASSERT_EQ(clean.rows.size(), everyAgent ? 2u : 1u) << m.name << "\n" << qeltest::traceDump();
        const int allocations = subhost::heap::seen();
        const std::vector<std::string> &all = dataserver::statements();
        int hubStatements = 0;
        while (hubStatements < static_cast<int>(all.size()) &&
               all[static_cast<size_t>(hubStatements)].find(" FROM QEL.") == std::string::npos)
            ++hubStatements;
        const int firstAgent = hubStatements + 1;
        const int tablesBeforeNodes = m.family == Family::Lock ? 2 : 1;
        /* The row's element: the latest allocation whose refusal changes the
         * answer (a refused index is searched around and changes nothing). */
        int lostRowAt = allocations;
        for (; lostRowAt > tablesBeforeNodes + 3; --lostRowAt) {
            subhost::heap::clear();
            subhost::heap::failAt(lostRowAt);
            subhost::QueryResult r = subhost::runQuery(qeltest::plugin(m.name), m.rowSize, filters(m));
            subhost::heap::clear();
            if (r.rows != clean.rows) break;
        }
        ASSERT_GT(lostRowAt, tablesBeforeNodes + 3) << m.name << ": no allocation loses the row";

        for (const Failure &f : kFailures) {
            if (f.family != m.family) continue;
            for (int level : {0, int{TRK_ERROR}}) {
                std::string what = std::string(m.name) + " " + stepName(f.step) + " at level " + std::to_string(level);
                int described = -1;
                switch (f.step) {
                case Step::Create: dataserver::failNth(Op::CreatePlan, firstAgent, 6); break;
                case Step::Open: dataserver::failNth(Op::Open, firstAgent, 6); break;
                case Step::Close: dataserver::failNth(Op::Close, firstAgent, 6); break;
                case Step::Drop: dataserver::failNth(Op::DropRequest, firstAgent, 6); break;
                case Step::FewerColumns: described = m.columns - 1; break;
                case Step::MoreColumns: described = m.columns + 1; break;
                case Step::GroupOffLine:
                    hub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE LIKE '%GROUP';");
                    break;
                case Step::NoAgent: hub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE LIKE 'HVTXM%';"); break;
                default: break;
                }
                if (described >= 0) dataserver::describeColumns(described);
                dataserver::clearStatements();
                subhost::trace::clear();
                subhost::heap::clear();
                switch (f.step) {
                case Step::LostRow: subhost::heap::failAt(lostRowAt); break;
                case Step::AnswerTable: subhost::heap::failAt(1); break;
                case Step::OriginsTable: subhost::heap::failAt(tablesBeforeNodes + 1); break;
                case Step::AtnodesTable: subhost::heap::failAt(tablesBeforeNodes + 2); break;
                case Step::AgentsTable: subhost::heap::failAt(tablesBeforeNodes + 3); break;
                default: break;
                }
                subhost::trace::reset(level);
                subhost::QueryResult r = subhost::runQuery(qeltest::plugin(m.name), m.rowSize, filters(m));
                subhost::trace::reset(0);
                dataserver::describeColumns(-1);
                dataserver::clearFaults();
                subhost::heap::clear();

                std::string message = replaced(f.message, "{W}", m.word);
                message = replaced(message, "{T}", m.answer);
                message = replaced(message, "{C}", std::to_string(m.columns));
                message = replaced(message, "{D}", std::to_string(described));
                EXPECT_EQ(r.endStatus, f.status) << what << "\n" << qeltest::traceDump();
                EXPECT_EQ(r.rows.size(), f.rows) << what << "\n" << qeltest::traceDump();
                EXPECT_EQ(agentStatements().size(), f.asked) << what;
                EXPECT_EQ(countText(message), f.always || level != 0 ? f.times : 0)
                    << what << ": " << message << "\n" << qeltest::traceDump();
                /* Only a failed drop leaves handles behind. */
                if (f.step == Step::Drop)
                    EXPECT_GT(dataserver::liveHandles(), 0) << what;
                else
                    EXPECT_EQ(subhost::liveHandles(), 0) << what;
                dataserver::reclaimHandles();
                if (f.step == Step::GroupOffLine || f.step == Step::NoAgent) cluster();
            }
        }
    }
}

} // namespace
