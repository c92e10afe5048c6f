/*
 * fanout_diff.h - the answer of every plug-in table asked as one query and
 * asked one query per group side by side, on a connection of the front end:
 * the two must be the same.
 *
 * The same means: the same rows in the same order, the same E and W
 * messages in the same order, the same requests to agents (target,
 * outcome, rows, failures, statement; in any order) and the same distinct
 * reads of the hub (each query per group reads the hub's node lists again).
 */
#ifndef QEL_TEST_FANOUT_DIFF_H
#define QEL_TEST_FANOUT_DIFF_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qeltest {

using Rows = std::vector<std::string>;

/* Each row of `sql` as its values joined by '|'; an error as "error: ...". */
inline Rows queryRows(sqlite3 *db, const std::string &sql)
{
    Rows rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return {std::string("error: ") + sqlite3_errmsg(db)};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            r += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        rows.push_back(r);
    }
    if (rc != SQLITE_DONE) rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return rows;
}

struct FanAnswer {
    Rows                  rows, messages, agentRequests;
    std::set<std::string> hubReads;
    size_t                hubRequests = 0;
};

inline FanAnswer askWith(sqlite3 *db, const std::string &sql, int workers)
{
    FanAnswer a;
    queryRows(db, "SELECT qel_max_parallel(" + std::to_string(workers) + ")");
    a.rows = queryRows(db, sql);
    a.messages = queryRows(db, "SELECT TABLENAME, MODULE, SEVERITY, MESSAGE FROM QEL_MESSAGES ORDER BY SEQ");
    for (const std::string &r :
         queryRows(db, "SELECT TARGET = 'hub', TARGET, OUTCOME, ROWS, FAILURES, STATEMENT FROM QEL_REQUESTS")) {
        if (r.rfind("1|", 0) == 0) {
            a.hubReads.insert(r);
            ++a.hubRequests;
        } else {
            a.agentRequests.push_back(r);
        }
    }
    std::sort(a.agentRequests.begin(), a.agentRequests.end());
    return a;
}

/* Asks `sql` with one worker and with `workers`, and compares. */
inline void expectSameAnswer(sqlite3 *db, const std::string &sql, int workers, const std::string &what,
                             bool fansOut = false)
{
    FanAnswer one = askWith(db, sql, 1);
    FanAnswer many = askWith(db, sql, workers);
    EXPECT_EQ(many.rows, one.rows) << what << ": " << sql;
    EXPECT_EQ(many.messages, one.messages) << what << ": " << sql;
    EXPECT_EQ(many.agentRequests, one.agentRequests) << what << ": " << sql;
    EXPECT_EQ(many.hubReads, one.hubReads) << what << ": " << sql;
    if (fansOut) {
        EXPECT_GT(many.hubRequests, one.hubRequests) << what << ": " << sql << " did not fan out";
    }
    queryRows(db, "SELECT qel_max_parallel(8)");
}

/* The fifteen tables; a detail table needs its group and queue. */
inline std::vector<std::string> everyTableQuery(sqlite3 *db)
{
    std::vector<std::string> out;
    for (const char *t : {"SQCSMT", "SQCSUM", "SQOSMT", "SQOSUM", "SQASMT", "SQASUM", "SQTSUM", "SQLSUM", "SQFSUM",
                          "CFGDATA", "LOCKCONFLICTS", "TXMSTATUS"})
        out.push_back(std::string("SELECT * FROM ") + t);
    Rows q = queryRows(db, "SELECT ORIGINNODE, QNAME FROM SQTSUM LIMIT 1");
    std::string origin = "none", qname = "none";
    if (!q.empty() && q[0].find('|') != std::string::npos && q[0].rfind("error", 0) != 0) {
        origin = q[0].substr(0, q[0].find('|'));
        qname = q[0].substr(q[0].find('|') + 1);
    }
    for (const char *t : {"SQTDET", "SQLDET", "SQFDET"})
        out.push_back(std::string("SELECT * FROM ") + t + " WHERE ORIGINNODE = '" + origin + "' AND QNAME = '" +
                      qname + "'");
    return out;
}

/* True for a table whose scans run one query per group. */
inline bool fannedTable(const std::string &sql)
{
    for (const char *t : {"SQCSMT", "SQCSUM", "SQOSMT", "SQOSUM", "SQASMT", "SQASUM", "SQTSUM", "SQLSUM", "SQFSUM",
                          "CFGDATA"})
        if (sql == std::string("SELECT * FROM ") + t) return true;
    return false;
}

} // namespace qeltest

#endif
