/*
 * backend_sqlite.cpp - the SQLite back end: a database file of the cluster,
 * attached read-only under its schema's name, its statements prepared and
 * kept for the next request with the same text.  It may call the back-end
 * interface, the connections kept and SQLite.
 *
 * Connections are opened in SQLite's serialized mode: requests on several
 * threads step their statements on one connection side by side, each call
 * under SQLite's own mutex of that connection (a step and the message of
 * its failure are read under it together).  The kept statements and the
 * counts are the connection's own state, under Conn::m.
 */
#include "backend.h"
#include "dsinternal.h"

#include <sqlite3.h>

#include <sys/stat.h>

namespace dataserver {

namespace {

constexpr int kNodeCacheKiB = 256; /* page cache of each node connection */
constexpr size_t kIdleLimit = 32; /* unused prepared statements kept per connection (and within the byte budget) */
/* Bytes of a node file read through a mapping (64-bit address spaces only),
 * once its connection has served kMapAfter statements. */
constexpr long long kMapBytes = sizeof(void *) >= 8 ? 1LL << 30 : 0;
constexpr unsigned kMapAfter = 32;

/* ---- SQLite: a database file ----
 *
 * A read-only connection: an in-memory main database with the file attached
 * under its schema's name, so the statements run as sent.  Changes written
 * into the same file are seen by SQLite itself at the next read. */

struct SqliteConn : Conn {
    sqlite3 *db = nullptr;
    dev_t    dev = 0;
    ino_t    ino = 0;
    int      active = 0; /* statements handed out */
    std::string schema;  /* the file's name in the connection */
    unsigned served = 0; /* statements handed out so far, up to kMapAfter */
    struct Idle {
        std::string   text;
        sqlite3_stmt *st;
        size_t        bytes;
    };
    std::vector<Idle> idle; /* oldest first */
    size_t            idleBytes = 0;
    ~SqliteConn() override
    {
        for (auto &e : idle)
            sqlite3_finalize(e.st);
        sqlite3_close_v2(db);
    }
    std::unique_ptr<Stmt> prepare(const std::string &text, std::vector<std::string> *names, Failure *fail) override;
    bool readOnly(const Stmt &s) const override;
};

/* Given back (reset) to the connection's idle statements when done with. */
struct SqliteStmt : Stmt {
    std::shared_ptr<SqliteConn> conn;
    std::string                 key;
    sqlite3_stmt               *st = nullptr;
    ~SqliteStmt() override
    {
        if (!st)
            return;
        sqlite3_reset(st);
        const size_t bytes = key.size() + static_cast<size_t>(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_MEMUSED, 0));
        const size_t budget = limits().statementBytes;
        std::vector<sqlite3_stmt *> gone;
        bool last;
        {
            std::lock_guard<std::mutex> lock(conn->m);
            conn->idle.push_back({std::move(key), st, bytes});
            conn->idleBytes += bytes;
            /* The ones used longest ago go first, down to both limits. */
            while (!conn->idle.empty() && (conn->idle.size() > kIdleLimit || conn->idleBytes > budget)) {
                gone.push_back(conn->idle.front().st);
                conn->idleBytes -= conn->idle.front().bytes;
                conn->idle.erase(conn->idle.begin());
            }
            last = --conn->active == 0;
        }
        for (sqlite3_stmt *g : gone)
            sqlite3_finalize(g);
        /* An idle connection gives its page cache back: the pages are a
         * read away in the file system's cache. */
        if (last)
            sqlite3_db_release_memory(conn->db);
    }
    void reset() override { sqlite3_reset(st); }
    bool bind(const std::vector<std::string> &values, std::string *why) override
    {
        if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(st)) {
            *why = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(st)) + " parameters, not " +
                   std::to_string(values.size());
            return false;
        }
        for (size_t i = 0; i < values.size(); ++i)
            if (sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                *why = sqliteMessage(conn->db);
                return false;
            }
        return true;
    }
    int  step(std::string *why) override;
    bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) override
    {
        /* copyRow's rules, written out for SQLite's values so that a row of
         * many columns costs little beside the step: one call into the
         * statement per value, the value read with one plain value call.  A
         * NULL reads as 0 and as no bytes.  Text is read as a blob: the
         * bytes are the same on a UTF-8 connection, no terminator is asked
         * for, and a number comes as its text. */
        for (int i = 0; i < n; ++i) {
            const Column &col = *cols[static_cast<size_t>(i)];
            char *dst = v[i].data;
            sqlite3_value *value = sqlite3_column_value(st, i);
            if (col.type == 'I') {
                const int64_t wide = sqlite3_value_int64(value);
                if (wide < INT32_MIN || wide > INT32_MAX) {
                    *why = "value " + std::to_string(wide) + " of " + col.name + " does not fit a 32-bit integer";
                    return false;
                }
                const int32_t x = static_cast<int32_t>(wide);
                std::memcpy(dst, &x, sizeof x);
                continue;
            }
            const size_t width = static_cast<size_t>(col.width);
            size_t len = 0;
            if (const void *bytes = sqlite3_value_blob(value)) {
                len = std::min(static_cast<size_t>(sqlite3_value_bytes(value)), width);
                std::memcpy(dst, bytes, len);
            }
            std::memset(dst + len, ' ', width - len);
        }
        return true;
    }
};

/* SQLite's message for the statement's connection, naming the file that
 * answers it (a corrupt or locked node database is told apart from a bad
 * statement). */
std::string fileMessage(sqlite3 *db, const std::string &file)
{
    std::string why = sqliteMessage(db);
    switch (sqlite3_errcode(db) & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return file + ": " + why;
    default:
        return why;
    }
}

int SqliteStmt::step(std::string *why)
{
    /* The step and its message together: another thread's call on the
     * connection would replace the message in between. */
    sqlite3_mutex *m = sqlite3_db_mutex(conn->db);
    sqlite3_mutex_enter(m);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        *why = fileMessage(conn->db, conn->key);
    sqlite3_mutex_leave(m);
    if (rc == SQLITE_ROW)
        return 1;
    if (rc == SQLITE_DONE)
        return 0;
    return -1;
}

/* Opens a read-only connection to the database at `path`, attached as
 * `schema`.  Every connection the data server reads a file through is made
 * here. */
std::shared_ptr<SqliteConn> openConnection(const std::string &path, const char *schema, Failure *fail)
{
    auto c = std::make_shared<SqliteConn>();
    c->key = path;
    /* Serialized: requests on several threads step statements on it. */
    int rc = sqlite3_open_v2(":memory:", &c->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *fail = {kStatusSqlError, sqliteMessage(c->db)};
        return nullptr;
    }
    sqlite3_busy_timeout(c->db, busyTimeout());
    std::string attach = std::string("ATTACH DATABASE ?1 AS ") + schema;
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(c->db, attach.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        std::string uri = fileUri(path, "mode=ro");
        /* A name that could not be bound would attach an empty temporary
         * database under the schema's name, and the connection kept would
         * answer "no such table" from then on. */
        rc = sqlite3_bind_text(st, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        *fail = {kStatusSqlError, "cannot attach " + path + ": " + sqliteMessage(c->db)};
        return nullptr;
    }
    /* Agent statements read each page once, and the system's file cache
     * keeps the pages already; a small page cache per connection keeps a
     * session with many node files small. */
    std::string cache = std::string("PRAGMA ") + schema + ".cache_size = -" + std::to_string(kNodeCacheKiB);
    sqlite3_exec(c->db, cache.c_str(), nullptr, nullptr, nullptr);
    c->schema = schema;
    return c;
}

/* A prepared statement of `text`: an idle one with that text, or a new one. */
std::unique_ptr<Stmt> SqliteConn::prepare(const std::string &text, std::vector<std::string> *names, Failure *fail)
{
    /* A connection that keeps serving (a session of many queries) reads its
     * pages through a mapping of the file rather than copying them with a
     * read call each time its idle cache was given back.  Not from the
     * start: a query that reads a file a few times pays more for faulting
     * the mapping in and tearing it down than the copies cost.  Only where
     * the address space is large: SQLite maps as much of the file as it has,
     * up to the limit, and goes on with reads where the mapping fails. */
    auto s = std::make_unique<SqliteStmt>();
    bool map = false;
    {
        std::lock_guard<std::mutex> lock(m);
        map = kMapBytes > 0 && served < kMapAfter && ++served == kMapAfter && active == 0;
        for (auto it = idle.rbegin(); it != idle.rend(); ++it)
            if (it->text == text) {
                s->st = it->st;
                idleBytes -= it->bytes;
                idle.erase(std::next(it).base());
                break;
            }
        ++active; /* given back by the statement, or below */
    }
    if (map) {
        std::string pragma = "PRAGMA " + schema + ".mmap_size = " + std::to_string(kMapBytes);
        sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
    if (!s->st) {
        const char *tail = nullptr;
        sqlite3_mutex *dm = sqlite3_db_mutex(db);
        sqlite3_mutex_enter(dm);
        int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &s->st, &tail);
        if (rc != SQLITE_OK || !s->st) {
            sqlite3_finalize(s->st);
            s->st = nullptr;
            /* An unreadable file shows here first: the attach reads nothing. */
            *fail = {kStatusSqlError, rc != SQLITE_OK ? fileMessage(db, key) : "empty statement"};
        }
        sqlite3_mutex_leave(dm);
        if (!s->st) {
            std::lock_guard<std::mutex> lock(m);
            --active;
            return nullptr;
        }
    }
    s->conn = std::static_pointer_cast<SqliteConn>(shared_from_this());
    s->key = text;
    if (names) {
        names->clear();
        int n = sqlite3_column_count(s->st);
        for (int i = 0; i < n; ++i) {
            const char *name = sqlite3_column_name(s->st, i);
            names->emplace_back(name ? name : "?");
        }
    }
    return s;
}

bool SqliteConn::readOnly(const Stmt &s) const
{
    return sqlite3_stmt_readonly(static_cast<const SqliteStmt &>(s).st) != 0;
}

} // namespace

/* The session's connection to the database at `path`: the one kept when it
 * still reads the file at that path, else a new one that takes its place. */
std::shared_ptr<Conn> fileConnection(const std::string &path, const char *schema, Failure *fail)
{
    struct stat sb {};
    bool known = ::stat(path.c_str(), &sb) == 0;
    Want w;
    w.key = path;
    w.who = path;
    w.good = [&](Conn &c) {
        auto &f = static_cast<SqliteConn &>(c);
        return known && f.dev == sb.st_dev && f.ino == sb.st_ino;
    };
    w.make = [&](Failure *f) -> std::shared_ptr<Conn> {
        std::shared_ptr<SqliteConn> c = openConnection(path, schema, f);
        if (!c)
            return nullptr;
        /* The file now open: stat again, the path may have changed meanwhile. */
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0) {
            c->dev = now.st_dev;
            c->ino = now.st_ino;
        }
        return c;
    };
    /* A kept connection to a file replaced at its path gives its place to
     * a new one; requests still running on it keep it until they end. */
    return obtain(w, fail);
}

std::shared_ptr<Conn> memoryConnection(const char *schema, const std::function<bool(sqlite3 *, std::string *)> &fill,
                                       Failure *fail)
{
    auto c = std::make_shared<SqliteConn>();
    c->key = std::string(":memory:") + schema;
    int rc = sqlite3_open_v2(":memory:", &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    std::string why;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(c->db, (std::string("ATTACH DATABASE ':memory:' AS ") + schema).c_str(), nullptr, nullptr,
                          nullptr);
    if (rc != SQLITE_OK)
        why = sqliteMessage(c->db);
    else if (!fill(c->db, &why))
        rc = SQLITE_ERROR;
    if (rc != SQLITE_OK) {
        *fail = {kStatusSqlError, why};
        return nullptr;
    }
    return c;
}

} // namespace dataserver
