/*
 * fixture.h - what the fuzz targets share: reading an input as lines of
 * escaped fields, a scratch cluster made once per process and emptied
 * between inputs, loaded plug-ins, and the reset of every piece of process
 * state an input can change (faults, trace levels, the data server's
 * connections and request log).
 *
 * Inputs are text, so that a corpus file can be written and read by hand:
 * lines of fields separated by '|', each field with C escapes (\xHH, \n, \t,
 * \\, \|) for the bytes that cannot stand for themselves.
 *
 * Every check that fails prints what it found and aborts, so that libFuzzer
 * and the replay both stop on it.
 */
#ifndef QEL_FUZZ_FIXTURE_H
#define QEL_FUZZ_FIXTURE_H

#include "dataserver.h"
#include "dsinternal.h"
#include "outtables.h"
#include "subhost.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelfuzz {

#define FUZZ_CHECK(cond, what)                                                                                     \
    do {                                                                                                           \
        if (!(cond)) {                                                                                             \
            std::fprintf(stderr, "check failed at %s:%d: %s\n  %s\n", __FILE__, __LINE__, #cond,                   \
                         std::string(what).c_str());                                                               \
            std::abort();                                                                                          \
        }                                                                                                          \
    } while (0)

/* ---- input ---- */

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* A field with its escapes undone; an escape that is not one stands for itself. */
inline std::string unescape(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'x':
            if (i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
                out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
                i += 2;
            } else {
                out += 'x';
            }
            break;
        default: out += e; break;
        }
    }
    return out;
}

/* The input as lines, each split at the '|' that no backslash escapes. */
inline std::vector<std::vector<std::string>> fields(const uint8_t *data, size_t size)
{
    std::vector<std::vector<std::string>> lines;
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at < in.size()) {
        size_t nl = in.find('\n', at);
        if (nl == std::string_view::npos) nl = in.size();
        std::string_view line = in.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i + 1 < line.size() && line[i] == '\\') {
                ++i; /* the escaped character is no separator */
                continue;
            }
            if (i == line.size() || line[i] == '|') {
                f.push_back(unescape(line.substr(start, i - start)));
                start = i + 1;
            }
        }
        lines.push_back(std::move(f));
    }
    return lines;
}

/* An integer field: decimal or 0x hex, with a sign; 0 when it is none. */
inline long long number(const std::string &s)
{
    return std::strtoll(s.c_str(), nullptr, 0);
}

/* ---- SQL ---- */

/* Any bytes as an SQL text value: CAST(X'..' AS TEXT) keeps every byte. */
inline std::string textLiteral(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "CAST(X'";
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + "' AS TEXT)";
}

/* ---- limits on what one statement may cost ----
 *
 * A fuzzed statement can ask SQLite for a join without end or a recursive
 * query; every connection opened in the process gets a budget of virtual
 * machine steps per input, after which its statements are interrupted (the
 * data server reports that as a failed request), and a cap on the size of
 * one value. */
struct Budget {
    bool on = false; /* only the statements of the code under test count */
    long left = 0;
};

inline Budget &budget()
{
    static Budget b;
    return b;
}

inline int budgetHandler(void *)
{
    Budget &b = budget();
    return b.on && --b.left < 0 ? 1 : 0;
}

/* The statements run while one is alive share a budget of `steps`. */
class Limited {
  public:
    explicit Limited(long steps = 20000)
    {
        budget().on = true;
        budget().left = steps;
    }
    ~Limited() { budget().on = false; }
    Limited(const Limited &) = delete;
    Limited &operator=(const Limited &) = delete;
};

inline int limitConnection(sqlite3 *db, const char **, const void *)
{
    sqlite3_progress_handler(db, 100, budgetHandler, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 16);
    return SQLITE_OK;
}

inline void limitSqlite()
{
    static bool done = false;
    if (done) return;
    done = true;
    /* No file is read through a mapping: every input rewrites the nodes'
     * files, and SQLite drops a connection's mapping whenever its file
     * changed, which costs more than the rest of the input.  Only possible
     * before SQLite's first use; later it stays as it is. */
    sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, static_cast<sqlite3_int64>(0), static_cast<sqlite3_int64>(0));
    /* Page caches take their pages one at a time instead of a block of
     * twenty at their first page: a sorted or grouped query makes a cache
     * for its temporary table each time, and a fresh block from the
     * sanitizer's allocator costs a page fault a page. */
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, static_cast<void *>(nullptr), 0, 0);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(limitConnection));
    sqlite3_hard_heap_limit64(256LL << 20);
}

/* ---- process state ---- */

/* Forgets what the last input left behind: injected faults, trace levels and
 * lines, heap faults, the request log, and unless `keepConnections` the data
 * server's connections.  Kept, they serve the next input as they serve the
 * next statement of a session (prepared statements kept, files mapped after
 * a while), and see the rows written since at their next read. */
inline void resetState(bool keepConnections = false)
{
    dataserver::clearFaults();
    dataserver::clearStatements();
    if (!keepConnections) dataserver::closeConnections();
    dataserver::clearNodeStatusFailures();
    subhost::trace::reset(0);
    subhost::trace::clear();
    subhost::heap::clear();
}

/* Frees what an input made that the next one would free only at its start:
 * the request log, trace lines, faults.  libFuzzer counts the allocations
 * and frees of each input, and runs one that leaves more allocations than
 * frees again with a leak check of the whole heap, which costs more than
 * the input itself: an input that gives back what it took costs one run. */
inline void endInput()
{
    resetState(true);
}

/* A plug-in, loaded once per process. */
inline const subhost::Plugin &plugin(const std::string &module)
{
    static std::map<std::string, std::unique_ptr<subhost::Plugin>> loaded;
    auto &p = loaded[module];
    if (!p) {
        std::string err;
        p = subhost::Plugin::load(subhost::pluginPath(module), &err);
        FUZZ_CHECK(p != nullptr, err);
    }
    return *p;
}

/* Loads every plug-in, so that their code is known before the first input. */
inline void loadAll()
{
    for (const std::string &m : subhost::moduleNames()) plugin(m);
}

/* ---- the scratch cluster ---- */

class Cluster {
  public:
    /* The process's cluster, made and opened at the first call; closed and removed at exit. */
    static Cluster &get()
    {
        static Cluster c;
        return c;
    }

    const std::string &dir() const { return dir_; }

    void hub(const std::string &sql)
    {
        std::string err;
        FUZZ_CHECK(dataserver::execHub(sql, &err), err + "\n" + sql);
    }

    /* Runs SQL on a real node's database, making the node when new.  Each
     * node keeps one writing connection for the process, without a journal
     * file or syncs (the files are scratch): an input's rows cost their
     * inserts, not an open, a parse of the schema and a sync. */
    void node(const std::string &realNode, const std::string &sql)
    {
        std::string err;
        auto it = writers_.find(realNode);
        if (it == writers_.end()) {
            FUZZ_CHECK(dataserver::createNode(dir_, realNode, &err), err);
            std::string path = dataserver::nodeDbPath(realNode);
            sqlite3 *db = nullptr;
            FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
                       path + ": " + sqlite3_errmsg(db));
            sqlite3_busy_timeout(db, 5000);
            FUZZ_CHECK(dataserver::execOn(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;", path, &err),
                       err);
            it = writers_.emplace(realNode, db).first;
        }
        if (sql.empty()) return;
        FUZZ_CHECK(dataserver::execOn(it->second, sql, realNode, &err), err + "\n" + sql);
    }

    /* True when the hub may have changed since the last call to
     * hubSettled(): rows were written through the data server's hub
     * connection (node status, check-ins, marks) or by another one. */
    bool hubChanged() const
    {
        sqlite3 *h = dataserver::hubConnection();
        return !h || sqlite3_total_changes64(h) != hubChanges_ || dataVersion(h) != hubVersion_;
    }
    /* The next hubChanged() is true whatever happens meanwhile. */
    void hubForget() { hubChanges_ = -1; }
    /* The hub as it is now is the one the next hubChanged() compares with. */
    void hubSettled()
    {
        sqlite3 *h = dataserver::hubConnection();
        hubChanges_ = h ? sqlite3_total_changes64(h) : -1;
        hubVersion_ = h ? dataVersion(h) : -1;
    }

    /* Empties the hub's tables. */
    void emptyHub()
    {
        std::string sql;
        for (const dataserver::TableDef *t : dataserver::catalog())
            if (std::strcmp(t->schema, "Z9SRV") == 0) sql += std::string("DELETE FROM ") + t->name + ";";
        hub(sql);
    }

    /* Statements that empty every agent table of a node. */
    static std::string emptyNodeSql()
    {
        std::string sql;
        for (const dataserver::TableDef *t : dataserver::catalog())
            if (std::strcmp(t->schema, "QEL") == 0) sql += std::string("DELETE FROM ") + t->name + ";";
        return sql;
    }

    /* An on-line virtual node of the product at the hub. */
    void online(const std::string &originNode) { hub(onlineSql(originNode)); }
    static std::string onlineSql(const std::string &originNode)
    {
        return "INSERT OR REPLACE INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES (" + textLiteral(originNode) +
               ", 'V', 'Y', '00G0000000000000000000000000000008000000000');";
    }

    /* `member` belongs to the node list named `list`. */
    void member(const std::string &list, const std::string &realNode) { hub(memberSql(list, realNode)); }
    static std::string memberSql(const std::string &list, const std::string &realNode)
    {
        return "INSERT OR REPLACE INTO TNODELST (NODE, NODETYPE, NODELIST) VALUES (" + textLiteral(realNode) + ", 'V', " +
               textLiteral(list) + ");";
    }

    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

  private:
    Cluster()
    {
        limitSqlite();
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = subhost::makeScratchDir("qelfuzz", base.string());
        FUZZ_CHECK(!tmpl.empty(), "cannot make a scratch directory");
        top_ = tmpl;
        dir_ = tmpl + "/cluster";
        std::string err;
        FUZZ_CHECK(dataserver::createCluster(dir_, &err), err);
        FUZZ_CHECK(dataserver::openCluster(dir_, &err), err);
        /* Scratch files: the hub's writes need no sync either. */
        hub("PRAGMA synchronous = OFF;");
        /* The host's state that closing uses, made now: it then outlives this. */
        (void)dataserver::liveHandles();
        (void)dataserver::openConnections();
        (void)dataserver::requests();
        (void)subhost::trace::lines();
        (void)subhost::warnings::mark();
        fillProblems();
    }

    /* The host keeps the newest kProblemsKept failure lines of the process.
     * Filled from the start, the list lets an old line go for each new one,
     * so that an input's problems cost as many frees as allocations (see
     * endInput); the filler is long enough to have a buffer of its own, as
     * the plug-ins' messages have. */
    static void fillProblems()
    {
        for (size_t i = 0; i < subhost::trace::kProblemsKept; ++i)
            subhost::trace::hostWrite("QELFUZ00W filler of the problem list, made by the fuzz fixture");
        subhost::trace::clear();
    }

    /* At exit; the data server's own state was made while this was, so it
     * is still there. */
    ~Cluster()
    {
        for (auto &w : writers_) sqlite3_close(w.second);
        dataserver::closeCluster();
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }

    static long long dataVersion(sqlite3 *db)
    {
        sqlite3_stmt *st = nullptr;
        long long v = -1;
        if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }

    std::string                     top_, dir_;
    std::map<std::string, sqlite3 *> writers_; /* real node -> its writing connection */
    long long                       hubChanges_ = -1, hubVersion_ = -1;
};

/* ---- the scenario of the plug-in targets ----
 *
 * A shared-queue group and a data-sharing group in cluster CLU1, each with
 * the real nodes RN01 and RN02, and two agents: HVTXMA:SYS1:HOS on RN01 and
 * HVTXMB:SYS2:HOS on RN02. */

inline const char *agentOf(const std::string &realNode)
{
    return realNode == "RN01" ? "HVTXMA:SYS1:HOS" : "HVTXMB:SYS2:HOS";
}

inline void scenarioHub(Cluster &c)
{
    /* Made again only when something wrote into it since (node status). */
    if (!c.hubChanged()) return;
    std::string sql = "BEGIN;";
    for (const dataserver::TableDef *t : dataserver::catalog())
        if (std::strcmp(t->schema, "Z9SRV") == 0) sql += std::string("DELETE FROM ") + t->name + ";";
    for (const char *g : {"QSG1:CLU1:SQGROUP", "DSG1:CLU1:DSGROUP"})
        sql += Cluster::onlineSql(g) + Cluster::memberSql(g, "RN01") + Cluster::memberSql(g, "RN02");
    for (const char *n : {"RN01", "RN02"}) sql += Cluster::onlineSql(agentOf(n)) + Cluster::memberSql(agentOf(n), n);
    c.hub(sql + "COMMIT;");
    c.hubSettled();
}

/* The value a row of the scenario has in a column when the input gives none:
 * the agent, the groups and the cluster of the scenario; NULL elsewhere. */
inline std::string defaultValue(const dataserver::TableDef &t, const dataserver::Column &col,
                                const std::string &realNode)
{
    std::string n = col.name;
    if (n == "ORIGINNODE") return textLiteral(agentOf(realNode));
    if (n == "IDNAME" && std::strcmp(t.name, "LCLOCKCNFL") == 0) return "'DSG1'";
    if (n == "IDNAME" || n == "SQGROUP") return "'QSG1'";
    if (n == "DSGROUP") return "'DSG1'";
    if (n == "SNEXANM" || n == "NEXANAME") return "'CLU1'";
    if (n == "GROUPTYP") return "'DSG'";
    if (n == "QNAME") return "'QUEUE1'";
    return "NULL";
}

/* An INSERT of one row into an agent table: `values` in the table's column
 * order; an empty value takes the default, "~" is NULL, an integer column
 * reads its value as a number (of any size: the data server must refuse one
 * beyond 32 bits) and a character column takes the bytes as they are. */
inline std::string agentRow(const dataserver::TableDef &t, const std::vector<std::string> &values,
                            const std::string &realNode)
{
    std::string names, vals;
    for (int i = 0; i < t.count; ++i) {
        const dataserver::Column &col = t.columns[i];
        std::string v;
        if (static_cast<size_t>(i) >= values.size() || values[i].empty())
            v = defaultValue(t, col, realNode);
        else if (values[i] == "~")
            v = "NULL";
        else if (col.type == 'I')
            v = std::to_string(number(values[i]));
        else
            v = textLiteral(values[i]);
        names += (i ? ", " : "") + std::string(col.name);
        vals += (i ? ", " : "") + v;
    }
    return "INSERT INTO " + std::string(t.name) + " (" + names + ") VALUES (" + vals + ");";
}

/* The agent tables, in catalog order. */
inline std::vector<const dataserver::TableDef *> agentTables()
{
    std::vector<const dataserver::TableDef *> out;
    for (const dataserver::TableDef *t : dataserver::catalog())
        if (std::strcmp(t->schema, "QEL") == 0) out.push_back(t);
    return out;
}

/* A module named by the input: its name, or a number counted round the
 * fifteen modules. */
inline std::string moduleOf(const std::string &text)
{
    const auto &names = subhost::moduleNames();
    for (const std::string &n : names)
        if (n == text) return n;
    return names[static_cast<size_t>(number(text) % static_cast<long long>(names.size()) + names.size()) %
                 names.size()];
}

/* Runs one query of a module to its end (at most maxRows rows) and checks
 * what every query must leave: terminate returns 0 and no host object or
 * data-server handle stays alive. */
inline subhost::QueryResult runChecked(const std::string &module, const std::vector<subhost::Filter> &filters,
                                       size_t maxRows = 200)
{
    const subhost::OutTable *t = subhost::outTableByModule(module);
    FUZZ_CHECK(t != nullptr, module);
    subhost::QueryResult r;
    {
        Limited limit;
        r = subhost::runQuery(plugin(module), static_cast<size_t>(t->rowSize), filters, {}, maxRows);
    }
    FUZZ_CHECK(r.terminateStatus == 0, module + ": terminate returned " + std::to_string(r.terminateStatus));
    FUZZ_CHECK(subhost::liveHandles() == 0, module + ": host objects left alive");
    FUZZ_CHECK(dataserver::liveHandles() == 0, module + ": data-server handles left alive");
    for (const std::string &row : r.rows)
        FUZZ_CHECK(row.size() == static_cast<size_t>(t->rowSize), module + ": row of another size");
    /* QEL_FUZZ_VERBOSE=1 shows what each input's query gave, for looking at a corpus. */
    if (std::getenv("QEL_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%s: start %d, end %d, %zu rows, %zu requests\n", module.c_str(), r.startStatus,
                     r.endStatus, r.rows.size(), dataserver::requests().size());
    if (std::getenv("QEL_FUZZ_VERBOSE") && std::string(std::getenv("QEL_FUZZ_VERBOSE")) == "2")
        for (const dataserver::Request &q : dataserver::requests())
            std::fprintf(stderr, "  %s: %ld rows, %s\n", q.sql.c_str(), q.rows, dataserver::outcome(q));
    return r;
}

} // namespace qelfuzz

#endif
