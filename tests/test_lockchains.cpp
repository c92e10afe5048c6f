/*
 * test_lockchains.cpp - LOCKCHAINS over a table of lock conflicts of the
 * test's own: chains to the root blocker, waiters behind a root, cycles,
 * unknown owners and groups kept apart.
 */
#include "lockchains.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

/* One LOCKCONFLICTS row, as far as the chains read it. */
struct Lock {
    // Plain pointers, not copies: the text they point at has to outlive the chains() call that
    // inserts the row. Most cases pass literals; the long-chain test points into a vector of its
    // own.
    const char *group, *txmid;
    int         pst;
    const char *job, *token;
    int         et;
    const char *status, *otxmid;
    int         opst;
    const char *ojob, *otran;
};

/* A waiter of `group` waiting for the transaction (otxmid, opst). */
Lock waits(const char *group, const char *txmid, int pst, const char *job, const char *token, int et,
           const char *otxmid, int opst, const char *ojob)
{
    // An owner named UNKNOWN gets an empty transaction code and any other owner gets TRN. The rows
    // thus differ in the job name and the code as well as in the empty otxmid that the caller
    // passes.
    return {group, txmid, pst, job, token, et, "WAIT", otxmid, opst, ojob, (std::string(ojob) == "UNKNOWN") ? "" : "TRN"};
}

Lock owns(const char *group, const char *txmid, int pst, const char *job, const char *token)
{
    // An owner row waits for nothing, so its wait time is 0 and its whole other side is blank.
    return {group, txmid, pst, job, token, 0, "OWNER", "", 0, "", ""};
}

struct Case {
    const char              *name;
    std::vector<Lock>        rows;
    /* DSGROUP|TXMID|PSTNR|DEPTH|ROOT_JOBNAME|ROOT_PSTNR|ROOT_WAITERS|ROOT_BEHIND|MAX_WAIT|CYCLE|CHAIN,
     * ordered by group, subsystem, PST and token; "-" for NULL. */
    std::vector<std::string> want;
};

// Loads the rows into an in-memory table LC, has defineLockChains build LOCKCHAINS on it, and
// returns each result row as one string with | between the columns. A failure is told only through
// *error, which is not cleared on success, so the caller has to pass in an empty string.
std::vector<std::string> chains(const std::vector<Lock> &rows, std::string *error, const char *where = "")
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    std::vector<std::string> out;
    char *msg = nullptr;
    if (sqlite3_exec(db,
                     "CREATE TABLE LC(IDNAME TEXT, TXMID TEXT, PSTNR INTEGER, JOBNAME TEXT, TOKEN TEXT, LK_ET INTEGER,"
                     " LK_STATUS TEXT, OTXMID TEXT, OPSTNR INTEGER, OJOBNAME TEXT, OTRANCODE TEXT)",
                     nullptr, nullptr, &msg) != SQLITE_OK) {
        *error = msg;
        sqlite3_free(msg);
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO LC VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    for (const Lock &l : rows) {
        // The texts stand in column order, and a null marks an integer column. The loop skips
        // indexes 2, 5 and 8, which are bound below as parameters 3, 6 and 9, since SQLite counts
        // parameters from 1.
        const char *texts[] = {l.group, l.txmid, nullptr, l.job, l.token, nullptr, l.status, l.otxmid, nullptr, l.ojob,
                               l.otran};
        for (int i = 0; i < 11; ++i)
            if (texts[i]) sqlite3_bind_text(ins, i + 1, texts[i], -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 3, l.pst);
        sqlite3_bind_int(ins, 6, l.et);
        sqlite3_bind_int(ins, 9, l.opst);
        sqlite3_step(ins);
        // A reset keeps the old bindings, but all eleven are set again for the next row, so
        // nothing carries over.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (!front::sql::defineLockChains(db, error, "LC")) {
        sqlite3_close(db);
        return out;
    }
    // TOKEN is a sort key although it is not selected. It fixes the order when one transaction has
    // two waits: the T1 row comes before the T9 row.
    std::string sql = "SELECT DSGROUP, TXMID, PSTNR, DEPTH, ROOT_JOBNAME, ROOT_PSTNR, ROOT_WAITERS, ROOT_BEHIND,"
                      " MAX_WAIT, CYCLE, CHAIN FROM LOCKCHAINS " + std::string(where) +
                      " ORDER BY DSGROUP, TXMID, PSTNR, TOKEN";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) *error = sqlite3_errmsg(db);
    // After a failed prepare st is null: the loop is skipped, and finalizing a null statement does
    // nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "-");
        }
        out.push_back(line);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

TEST(LockChains, FollowEachWaiterToItsRootOrCycle)
{
    // How the figures come about in the first case: JA waits 5 and JB waits 9, so both chains have
    // a longest wait of 9. Only JB waits directly for JC, which gives 1 root waiter, but JA and JB
    // are both behind it, which gives 2. In the second case each waiter keeps its own wait, 4 and
    // 7, because neither is on the other's chain.
    const Case cases[] = {
        {"a chain of three: A waits for B, B for C, C waits for nothing",
         {waits("G1", "SYA", 1, "JA", "T1", 5, "SYA", 2, "JB"), waits("G1", "SYA", 2, "JB", "T2", 9, "SYB", 3, "JC"),
          owns("G1", "SYB", 3, "JC", "T2"), owns("G1", "SYA", 2, "JB", "T1")},
         {"G1|SYA|1|2|JC|3|1|2|9|0|JA > JB > JC", "G1|SYA|2|1|JC|3|1|2|9|0|JB > JC"}},
        {"two waiters behind one root",
         {waits("G1", "SYA", 1, "JA", "T1", 4, "SYB", 3, "JC"), waits("G1", "SYA", 2, "JB", "T1", 7, "SYB", 3, "JC"),
          owns("G1", "SYB", 3, "JC", "T1")},
         {"G1|SYA|1|1|JC|3|2|2|4|0|JA > JC", "G1|SYA|2|1|JC|3|2|2|7|0|JB > JC"}},
        {"a cycle of two has no root",
         {waits("G1", "SYA", 1, "JA", "T1", 3, "SYB", 2, "JB"), waits("G1", "SYB", 2, "JB", "T2", 8, "SYA", 1, "JA")},
         {"G1|SYA|1|2|-|-|-|-|8|1|JA > JB > JA", "G1|SYB|2|2|-|-|-|-|8|1|JB > JA > JB"}},
        {"a cycle of three, and a waiter that waits into it",
         {waits("G1", "SYA", 1, "JA", "T1", 1, "SYA", 2, "JB"), waits("G1", "SYA", 2, "JB", "T2", 2, "SYA", 3, "JC"),
          waits("G1", "SYA", 3, "JC", "T3", 3, "SYA", 1, "JA"), waits("G1", "SYB", 9, "JX", "T1", 6, "SYA", 2, "JB")},
         {"G1|SYA|1|3|-|-|-|-|3|1|JA > JB > JC > JA", "G1|SYA|2|3|-|-|-|-|3|1|JB > JC > JA > JB",
          "G1|SYA|3|3|-|-|-|-|3|1|JC > JA > JB > JC", "G1|SYB|9|4|-|-|-|-|6|1|JX > JB > JC > JA > JB"}},
        {"an owner with no waiter gives no row", {owns("G1", "SYA", 1, "JA", "T1")}, {}},
        {"a waiter whose owner the agent did not know",
         {waits("G1", "SYA", 1, "JA", "T1", 2, "", 0, "UNKNOWN")}, {"G1|SYA|1|0|-|-|-|-|2|0|JA > ?"}},
        {"the same subsystem and PST in two groups are two transactions",
         {waits("G1", "SYA", 1, "JA", "T1", 1, "SYA", 2, "JB"), waits("G2", "SYA", 2, "JQ", "T2", 5, "SYA", 3, "JR")},
         {"G1|SYA|1|1|JB|2|1|1|1|0|JA > JB", "G2|SYA|2|1|JR|3|1|1|5|0|JQ > JR"}},
        {"a transaction waiting for two locks: its second wait comes back to it",
         {waits("G1", "SYA", 1, "JA", "T1", 1, "SYA", 2, "JB"), waits("G1", "SYA", 1, "JA", "T9", 4, "SYA", 3, "JC"),
          waits("G1", "SYA", 3, "JC", "T3", 2, "SYA", 1, "JA"), owns("G1", "SYA", 2, "JB", "T1")},
         {"G1|SYA|1|1|JB|2|1|2|1|0|JA > JB", "G1|SYA|1|2|-|-|-|-|4|1|JA > JC > JA",
          "G1|SYA|3|2|JB|2|1|2|2|0|JC > JA > JB"}},
    };
    for (const Case &c : cases) {
        std::string error;
        std::vector<std::string> got = chains(c.rows, &error);
        // Needed beside the list compare: a failure also returns an empty list, which is just what
        // the case of an owner without a waiter wants.
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(LockChains, GroupFilterAndLongChains)
{
    std::string error;
    const std::vector<Lock> twoGroups = {waits("G1", "SYA", 1, "JA", "T1", 1, "SYA", 2, "JB"),
                                         waits("G2", "SYA", 2, "JQ", "T2", 5, "SYA", 3, "JR")};
    EXPECT_EQ(chains(twoGroups, &error, "WHERE DSGROUP = 'G2'"),
              (std::vector<std::string>{"G2|SYA|2|1|JR|3|1|1|5|0|JQ > JR"}));
    EXPECT_EQ(error, "");

    /* J0 waits for J1, ..., J19 for J20, which waits for nothing: the text
     * stops after 16 links, the figures do not. */
    std::vector<Lock> rows;
    // All 21 names are in place before any row takes a c_str() from them. Adding a name later
    // could move the strings and leave the rows with dangling pointers.
    std::vector<std::string> jobs;
    for (int i = 0; i <= 20; ++i) jobs.push_back("J" + std::to_string(i));
    // i serves as both PST and wait time, so the longest wait on every chain is the 19 of the last
    // waiter, J19.
    for (int i = 0; i < 20; ++i)
        rows.push_back(waits("G1", "SYA", i, jobs[static_cast<size_t>(i)].c_str(), "T", i, "SYA", i + 1,
                             jobs[static_cast<size_t>(i) + 1].c_str()));
    std::vector<std::string> got = chains(rows, &error, "WHERE PSTNR IN (0, 19)");
    ASSERT_EQ(got.size(), 2u) << error;
    // J0 is 20 links from J20. Only J19 waits directly for the root, so there is 1 root waiter,
    // with 20 behind it.
    EXPECT_EQ(got[0], "G1|SYA|0|20|J20|20|1|20|19|0|J0 > J1 > J2 > J3 > J4 > J5 > J6 > J7 > J8 > J9 > J10 > J11 > "
                      "J12 > J13 > J14 > J15 > J16 > ...");
    EXPECT_EQ(got[1], "G1|SYA|19|1|J20|20|1|20|19|0|J19 > J20");
}

} // namespace
