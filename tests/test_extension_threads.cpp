/*
 * test_extension_threads.cpp - the sqlite3 extension in a program that runs
 * threads: each thread opens its own connection on the cluster's hub, loads
 * the extension, queries plug-in tables and closes, again and again, while
 * the other does the same.  Every answer must be the one a lone connection
 * gives, and the last connection to close leaves no -wal beside the hub.
 *
 * The program links SQLite only; the extension brings the front end and the
 * host (libhxhost) with it, as in the stock shell.  The cluster is made by
 * `qelhost demo`.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

/* The rows of `sql` on `db`, or the error as one row "error: ...". */
Rows query(sqlite3 *db, const std::string &sql)
{
    Rows rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return {{std::string("error: ") + sqlite3_errmsg(db)}};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            r.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        rows.push_back(r);
    }
    if (rc != SQLITE_DONE) rows = {{std::string("error: ") + sqlite3_errmsg(db)}};
    sqlite3_finalize(st);
    return rows;
}

/* A connection on the hub with the extension loaded; nullptr and `error`
 * when either fails. */
sqlite3 *openWithExtension(const std::string &hub, std::string *error)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(hub.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *msg = nullptr;
    if (sqlite3_load_extension(db, QEL_EXTENSION, "sqlite3_qelfront_init", &msg) != SQLITE_OK) {
        *error = msg ? msg : "cannot load the extension";
        sqlite3_free(msg);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

class ExtensionThreads : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qelext.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        std::string cmd = std::string(QELHOST) + " demo " + root_ + "/c --unreachable 0 >/dev/null && " + QELHOST +
                          " heartbeat " + root_ + "/c >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static std::string root_;
};
std::string ExtensionThreads::root_;

TEST_F(ExtensionThreads, TwoThreadsLoadQueryAndCloseTheirOwnConnections)
{
    const std::string hub = root_ + "/c/hub.db";
    const std::vector<std::string> statements = {
        "SELECT IDNAME, sum(QCNT) FROM SQCSMT GROUP BY IDNAME ORDER BY IDNAME",
        "SELECT count(*) FROM TXMSTATUS WHERE IDTYPE <> 'N/A'",
        "SELECT count(*), sum(MSGLEN) FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1'"
        " AND QTYPE = 1",
    };
    /* What one connection alone answers. */
    std::vector<Rows> want;
    {
        std::string error;
        sqlite3 *db = openWithExtension(hub, &error);
        ASSERT_NE(db, nullptr) << error;
        for (const std::string &s : statements) want.push_back(query(db, s));
        sqlite3_close(db);
    }
    ASSERT_EQ(want[1], (Rows{{"8"}})) << "the demo's groups on line after the heartbeat";

    constexpr int kRounds = 8;
    std::vector<std::string> failures[2];
    auto worker = [&](int me) {
        for (int round = 0; round < kRounds; ++round) {
            std::string error;
            sqlite3 *db = openWithExtension(hub, &error);
            if (!db) {
                failures[me].push_back("open: " + error);
                continue;
            }
            /* Each thread starts at a different statement, so that the two
             * ask different plug-ins as often as the same one. */
            for (size_t k = 0; k < statements.size(); ++k) {
                size_t i = (k + static_cast<size_t>(me)) % statements.size();
                Rows got = query(db, statements[i]);
                if (got != want[i]) failures[me].push_back("round " + std::to_string(round) + ": " + statements[i]);
            }
            sqlite3_close(db);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (int t = 0; t < 2; ++t)
        for (const std::string &f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
    EXPECT_FALSE(std::filesystem::exists(hub + "-wal")) << "the last connection closed the cluster";
}

} // namespace
