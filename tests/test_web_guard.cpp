/*
 * test_web_guard.cpp - the dashboard's SQL connection: a table of statements
 * the authorizer lets through or refuses, and the time and row limits.
 */
#include "demo.h"
#include "guard.h"

#include "dataserver.h"
#include "subhost.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class WebGuard : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        root_ = subhost::makeScratchDir("qelguard.");
        ASSERT_NE(root_, "");
        dir_ = root_ + "/c";
        demo::Options o;
        o.unreachable = 0;
        demo::Summary s;
        std::string err;
        ASSERT_TRUE(demo::generate(dir_, o, &s, &err)) << err;
    }
    static void TearDownTestSuite()
    {
        dataserver::closeCluster();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void SetUp() override
    {
        std::string err;
        db_ = front::web::openReadOnly(dir_, &err);
        ASSERT_NE(db_, nullptr) << err;
    }
    void TearDown() override { sqlite3_close(db_); }

    static std::string root_, dir_;
    sqlite3           *db_ = nullptr;
};

std::string WebGuard::root_, WebGuard::dir_;

/* Refused with the authorizer's own messages. */
constexpr const char *kNotAuthorized = "not authorized";
/* SQLite has no authorizer action for VACUUM: run() refuses every statement
 * that would write, with its own message. */
constexpr const char *kNotReading = "only reading statements are allowed";

struct Statement {
    const char *sql;
    bool        allowed;
    const char *refusal = kNotAuthorized; /* the message of the layer that must refuse it */
};

/* Prepared only: the authorizer decides at prepare time. */
constexpr Statement kStatements[] = {
    /* reads of plug-in, front-end and hub tables */
    {"SELECT * FROM SQCSMT", true},
    {"SELECT IDNAME, sum(QCNT) FROM SQOSMT GROUP BY IDNAME", true},
    {"SELECT s.IDNAME, c.STRUCTN FROM SQCSMT s JOIN CFGDATA c ON c.DSGROUP = s.IDNAME", true},
    {"SELECT * FROM LOCKCHAINS WHERE DSGROUP = 'DSG1A'", true},
    {"SELECT * FROM QEL_MESSAGES", true},
    {"SELECT * FROM QEL_REQUESTS", true},
    {"SELECT NODE, Z9ONLINE FROM INODESTS", true},
    {"SELECT * FROM hub.TNODELST", true},
    {"SELECT name FROM hub.sqlite_master", true},
    {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT x FROM c", true},
    {"SELECT qel_time('1250612120007000'), upper('a'), 1 + 2", true},
    {"PRAGMA table_info(SQCSMT)", true},
    {"PRAGMA hub.table_list", true},
    /* writes */
    {"INSERT INTO INODESTS(NODE) VALUES ('X')", false},
    {"UPDATE INODESTS SET Z9ONLINE = 'N'", false},
    {"DELETE FROM hub.AGENTREG", false},
    {"REPLACE INTO hub.INODESTS(NODE) VALUES ('X')", false},
    {"CREATE TABLE t(x)", false},
    {"CREATE TEMP TABLE t(x)", false},
    {"CREATE TEMP VIEW v AS SELECT 1", false},
    {"CREATE TRIGGER hub.t AFTER INSERT ON INODESTS BEGIN SELECT 1; END", false},
    {"CREATE INDEX hub.i ON INODESTS(NODE)", false},
    {"DROP TABLE hub.INODESTS", false},
    {"ALTER TABLE hub.INODESTS ADD COLUMN X", false},
    {"CREATE VIRTUAL TABLE temp.x USING SQCSMT(a)", false},
    {"ANALYZE", false},
    {"REINDEX", false},
    {"VACUUM", false, kNotReading},
    {"VACUUM hub INTO '/tmp/qelguard-copy.db'", false, kNotReading},
    /* other databases, transactions */
    {"ATTACH 'file:/tmp/qelguard-other.db' AS other", false},
    {"DETACH hub", false},
    {"BEGIN", false},
    {"SAVEPOINT a", false},
    /* functions that reach outside the statement */
    {"SELECT load_extension('/tmp/x')", false, "not authorized to use function: load_extension"},
    {"SELECT qel_cluster('/tmp')", false, "not authorized to use function: qel_cluster"},
    {"SELECT qel_trace('0xff')", false, "not authorized to use function: qel_trace"},
    {"SELECT qel_strict(1)", false, "not authorized to use function: qel_strict"},
    {"SELECT qel_warnings(1)", false, "not authorized to use function: qel_warnings"},
    /* pragmas that write or are not on the list */
    {"PRAGMA query_only = 0", false},
    {"PRAGMA hub.journal_mode = DELETE", false},
    {"PRAGMA writable_schema = 1", false},
    {"PRAGMA hub.user_version = 7", false},
    {"PRAGMA hub.user_version", false},
    /* tables other than the plug-in and hub tables */
    {"SELECT * FROM temp.sqlite_master", false, "access to temp.sqlite_temp_master.type is prohibited"},
    {"SELECT * FROM pragma_table_info('SQCSMT')", false},
};

/* Every statement the dashboard must refuse is refused by the layer that
 * is there for it, as its message shows (the authorizer when the statement
 * is prepared), not merely by some layer under it when it runs. */
TEST_F(WebGuard, AuthorizerAllowsOnlyReadsOfPluginAndHubTables)
{
    for (const Statement &s : kStatements) {
        std::string err;
        bool ok = front::web::authorized(db_, s.sql, &err);
        if (s.allowed) {
            EXPECT_TRUE(ok) << s.sql << ": " << err;
            continue;
        }
        EXPECT_EQ(ok, s.refusal != kNotAuthorized && std::string(s.refusal).rfind("not authorized", 0) != 0 &&
                          std::string(s.refusal).rfind("access to", 0) != 0)
            << s.sql << ": " << err;
        front::web::Answer a = front::web::run(db_, s.sql, front::web::Limits{});
        EXPECT_FALSE(a.ok) << s.sql;
        EXPECT_EQ(a.error, s.refusal) << s.sql;
    }
    /* Nothing reached the disk. */
    EXPECT_FALSE(std::filesystem::exists("/tmp/qelguard-copy.db"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/qelguard-other.db"));
}

/* The connection alone, with the authorizer taken away: the hub cannot be
 * written, the main database neither, and extensions cannot be loaded; each
 * refusal is that layer's own. */
TEST_F(WebGuard, TheConnectionItselfIsReadOnlyWithoutTheAuthorizer)
{
    ASSERT_EQ(sqlite3_set_authorizer(db_, nullptr, nullptr), SQLITE_OK);
    struct Case {
        std::string sql;
        const char *error;
    } cases[] = {
        /* query_only: no write anywhere, the temp schema included */
        {"CREATE TEMP TABLE t(x)", "attempt to write a readonly database"},
        {"INSERT INTO hub.INODESTS(NODE) VALUES ('X')", "attempt to write a readonly database"},
        /* extension loading off */
        {"SELECT load_extension('/tmp/qelguard-none')", "not authorized"},
        /* (it leaves an empty file: run() refuses it before it runs) */
        {"VACUUM hub INTO '" + root_ + "/copy.db'", "attempt to write a readonly database"},
    };
    for (const Case &c : cases) {
        char *msg = nullptr;
        EXPECT_NE(sqlite3_exec(db_, c.sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << c.sql;
        EXPECT_EQ(std::string(msg ? msg : ""), c.error) << c.sql;
        sqlite3_free(msg);
    }
    /* With query_only turned off as well: the hub is attached read-only and
     * the main database is opened read-only. */
    ASSERT_EQ(sqlite3_exec(db_, "PRAGMA query_only = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char *sql : {"INSERT INTO hub.INODESTS(NODE) VALUES ('X')", "UPDATE hub.INODESTS SET Z9ONLINE = 'N'",
                            "DELETE FROM hub.AGENTREG", "CREATE TABLE main.t(x)", "CREATE TABLE hub.t(x)"}) {
        char *msg = nullptr;
        EXPECT_NE(sqlite3_exec(db_, sql, nullptr, nullptr, &msg), SQLITE_OK) << sql;
        EXPECT_EQ(std::string(msg ? msg : ""), "attempt to write a readonly database") << sql;
        sqlite3_free(msg);
    }
    /* Defensive mode: the schema cannot be made writable. */
    EXPECT_EQ(sqlite3_exec(db_, "PRAGMA writable_schema = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    char *msg = nullptr;
    EXPECT_NE(sqlite3_exec(db_, "UPDATE hub.sqlite_master SET sql = 'x'", nullptr, nullptr, &msg), SQLITE_OK);
    EXPECT_NE(std::string(msg ? msg : ""), "");
    sqlite3_free(msg);
}

TEST_F(WebGuard, RunRefusesASecondStatementAndWrites)
{
    front::web::Answer a = front::web::run(db_, "SELECT 1; DELETE FROM INODESTS", front::web::Limits{});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("not authorized"), std::string::npos) << a.error;
    a = front::web::run(db_, "SELECT 1; SELECT 2", front::web::Limits{});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "one statement at a time");
    a = front::web::run(db_, "SELECT count(*) AS N FROM INODESTS; -- a comment", front::web::Limits{});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.columns, std::vector<std::string>{"N"});
    EXPECT_GT(a.rows.at(0).at(0).i, 0);
}

TEST_F(WebGuard, RowAndTimeLimits)
{
    front::web::Limits limits;
    limits.rows = 100;
    const char *endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    front::web::Answer a = front::web::run(db_, endless, limits);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.rows.size(), 100u);
    EXPECT_TRUE(a.truncated);

    limits.millis = 200;
    a = front::web::run(db_,
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c",
                          limits);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "the statement ran longer than its limit of 200 ms");
    EXPECT_LT(a.millis, 5000);

    /* The limit is per statement: the next one runs. */
    a = front::web::run(db_, "SELECT 1", limits);
    EXPECT_TRUE(a.ok) << a.error;

    /* No value of a gigabyte. */
    a = front::web::run(db_, "SELECT length(zeroblob(1000000000))", limits);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "string or blob too big");

    /* No statement of more than 100 KB: refused before it is parsed. */
    std::string longSql = "SELECT '" + std::string(200 * 1000, 'x') + "'";
    a = front::web::run(db_, longSql, limits);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "statement too long");
}

} // namespace
