/*
 * dataserver.cpp - the data server "SRVR01": the SQL path interface.
 *
 * A path is made by dsxpcrt.  Create Access Plan takes the statement, finds
 * which database answers it (a file through SQLite, or a database on a
 * PostgreSQL server through libpq), takes the session's connection to it and
 * prepares it (or takes a prepared statement of the same text that the
 * connection kept); the request made from the plan owns that statement, and its cursor
 * delivers the rows into column buffers that the cursor owns.  Every handle
 * is a Handle: the HxObject the plug-ins read (version word, operations
 * block), the handle's kind and its state.  A reference is honoured only when
 * it names a live handle of the right kind with the same version word.
 *
 * The statements the plug-ins send:
 *
 *   SELECT list FROM schema.table [AT('node')] [WHERE ...] [;]
 *
 * Z9SRV tables are the hub's and take no AT; QEL tables are answered by the
 * database of the real node that AT names.  A file's connection attaches that
 * database read-only under the schema's name, and a server's database has the
 * tables in a schema of that name, so the statement runs as sent once AT and
 * the closing semicolon are taken out.  In a LIKE pattern '*' is the wildcard
 * for any run of characters and every other character stands for itself ('%'
 * and '_' included); matching is case sensitive.  Such a predicate runs as
 * GLOB with '?' and '[' bracketed in SQLite, and as LIKE with '%' and '_'
 * escaped in PostgreSQL.
 *
 * Where a request fails:
 *   Create Access Plan - the statement is not of the form above, names an
 *                        unknown table, a node that the cluster does not
 *                        have, its server cannot be reached within
 *                        connect_timeout (kStatusUnreachable), or the
 *                        database refuses it;
 *   OpenRequest        - AT names a node marked unreachable, or the first
 *                        step of the statement fails (on a server: the
 *                        statement runs, past statement_timeout it fails);
 *   Fetch              - a later step fails, or an integer does not fit in
 *                        32 bits.
 * Each such failure writes one host trace line with the reason (SQLite's or
 * libpq's message where one was given) and returns a non-zero status.  Injected
 * faults return their status and write nothing to the trace.
 *
 * The request log.  Every path starts a request of the log; its plan,
 * request and cursor carry the request's log id, so each call knows which
 * request it serves.  serve() runs every operation under the lock, turns an
 * exception into kStatusInternal, writes a failed step into the request's
 * entry and reports the request's first failure as a host warning.  A new
 * statement of the user (clearStatements) drops the last one's entries, so
 * the log never holds more than one statement's requests.
 */
#include "dataserver.h"
#include "dsinternal.h"
#include "hxsql.h"
#include "subhost.h"

#include <sqlite3.h>
#ifdef QEL_POSTGRES
#include "pgserver.h"
#include "pqapi.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace subhost::ds {

namespace {

constexpr const char *kServerName = "SRVR01";

/* ---- the back ends ----
 *
 * A statement is answered by a database file through SQLite or by a
 * PostgreSQL server through libpq.  Everything above (the statement's
 * translation, the handles, the SQLDAs, the request log) is the same for
 * both: a back end only opens connections, prepares statements, steps
 * through their rows and reports its errors in its own words.
 *
 * One connection per database is kept for the session and reused by every
 * request that goes there: it is made the first time a statement goes to the
 * database, dropped when the cluster closes or when more than kConnLimit are
 * kept (the one used longest ago goes), and replaced when it no longer
 * reaches its database (a file replaced at its path, a server connection
 * that broke).  Each connection keeps its prepared statements for the next
 * request with the same text. */

constexpr size_t kConnLimit = 256;
constexpr int kNodeCacheKiB = 256; /* page cache of each node connection */
constexpr size_t kIdleLimit = 32; /* unused prepared statements kept per connection */

struct Failure {
    int         status = 0;
    std::string reason;
};

/* One row's values as a back end hands them over. */
struct Cell {
    bool        null = true;
    int64_t     integer = 0;   /* 'I' columns */
    const char *bytes = nullptr; /* 'C' columns */
    size_t      size = 0;
    bool        valid = true;  /* false: the integer's text is no number */
};

/* Copies a row into the described buffers: integers as 32-bit values in
 * machine order, characters blank padded to the column's width or cut to
 * it.  `cell(i, col)` gives column i's value. */
template <class CellOf>
bool copyRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, CellOf &&cell, std::string *why)
{
    for (int i = 0; i < n; ++i) {
        const Column *col = cols[static_cast<size_t>(i)];
        char *dst = v[i].data;
        Cell x = cell(i, *col);
        if (col->type == 'I') {
            int32_t value = 0;
            if (!x.null) {
                if (!x.valid) {
                    *why = std::string("value of ") + col->name + " is not an integer";
                    return false;
                }
                if (x.integer < INT32_MIN || x.integer > INT32_MAX) {
                    *why = "value " + std::to_string(x.integer) + " of " + col->name +
                           " does not fit a 32-bit integer";
                    return false;
                }
                value = static_cast<int32_t>(x.integer);
            }
            std::memcpy(dst, &value, sizeof value);
        } else {
            std::memset(dst, ' ', static_cast<size_t>(col->width));
            if (!x.null && x.bytes && x.size > 0)
                std::memcpy(dst, x.bytes, std::min(x.size, static_cast<size_t>(col->width)));
        }
    }
    return true;
}

/* A prepared statement handed out for one request. */
struct Stmt {
    virtual ~Stmt() = default;
    /* Back to before the first row. */
    virtual void reset() = 0;
    /* The next row: 1 there is one, 0 no further row, -1 failed (why says why). */
    virtual int step(std::string *why) = 0;
    /* The current row into the first n described buffers. */
    virtual bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) = 0;
};

struct Conn : std::enable_shared_from_this<Conn> {
    virtual ~Conn() = default;
    bool        server = false; /* a PostgreSQL server; else a database file */
    std::string key;            /* the file's path or the server's connection string */
    uint64_t    used = 0;       /* tick of the last statement sent to it */
    /* A statement of `text` and, when asked for, its answer's column names. */
    virtual std::unique_ptr<Stmt> prepare(const std::string &text, std::vector<std::string> *names,
                                          Failure *fail) = 0;
    /* False when a statement of the text could change the database. */
    virtual bool readOnly(const Stmt &) const { return true; }
};

void forget(const Conn *c);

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
    std::vector<std::pair<std::string, sqlite3_stmt *>> idle; /* oldest first */
    ~SqliteConn() override
    {
        for (auto &e : idle)
            sqlite3_finalize(e.second);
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
        if (conn->idle.size() >= kIdleLimit) {
            sqlite3_finalize(conn->idle.front().second);
            conn->idle.erase(conn->idle.begin());
        }
        conn->idle.emplace_back(std::move(key), st);
        /* An idle connection gives its page cache back: the pages are a
         * read away in the file system's cache. */
        if (--conn->active == 0)
            sqlite3_db_release_memory(conn->db);
    }
    void reset() override { sqlite3_reset(st); }
    int  step(std::string *why) override;
    bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) override
    {
        /* One call into the statement per value (each such call checks the
         * statement and its error state again); the value itself is
         * read with the plain value calls.  Text is read as a blob: the
         * bytes are the same on a UTF-8 connection, and no terminator is
         * asked for. */
        return copyRow(v, n, cols, [&](int i, const Column &col) {
            Cell x;
            sqlite3_value *value = sqlite3_column_value(st, i);
            const int type = sqlite3_value_type(value);
            if (type == SQLITE_NULL)
                return x;
            x.null = false;
            if (col.type == 'I') {
                x.integer = sqlite3_value_int64(value);
                return x;
            }
            if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                x.bytes = static_cast<const char *>(sqlite3_value_blob(value));
            } else {
                x.bytes = reinterpret_cast<const char *>(sqlite3_value_text(value)); /* a number's text */
            }
            if (x.bytes) x.size = static_cast<size_t>(sqlite3_value_bytes(value));
            return x;
        }, why);
    }
};

#ifdef QEL_POSTGRES
/* ---- PostgreSQL: a server ----
 *
 * A read-only session, its statements prepared once under a name of their
 * own ("q1", "q2", ...) and described; a request runs its statement when it
 * is opened and fetches from the whole answer.  A connection that broke (the
 * server went away) is forgotten at once: the next statement to that server
 * connects again. */

constexpr size_t kPreparedLimit = 256; /* prepared statements kept per server connection */

struct PgConn : Conn {
    pg::ConnPtr pc;
    struct Prepared {
        std::string              name;
        std::vector<std::string> names;  /* the answer's columns */
        int                      active = 0; /* requests using it */
        uint64_t                 used = 0;
    };
    std::unordered_map<std::string, Prepared> prepared;
    uint64_t                                  named = 0, tick = 0;
    /* Makes room for one more: the statement used longest ago that no
     * request holds is deallocated. */
    void makeRoom()
    {
        auto oldest = prepared.end();
        for (auto it = prepared.begin(); it != prepared.end(); ++it)
            if (it->second.active == 0 && (oldest == prepared.end() || it->second.used < oldest->second.used))
                oldest = it;
        if (oldest == prepared.end())
            return;
        pg::ResultPtr r(pg::pq().PQexec(pc.get(), ("DEALLOCATE " + oldest->second.name).c_str()));
        prepared.erase(oldest);
    }
    std::unique_ptr<Stmt> prepare(const std::string &text, std::vector<std::string> *names, Failure *fail) override;
    /* libpq's message, naming the server; a broken connection is forgotten. */
    std::string failed(const std::string &what)
    {
        if (!pg::alive(pc.get()))
            forget(this);
        return what + " (server " + pg::shown(key) + ")";
    }
};

struct PgStmt : Stmt {
    std::shared_ptr<PgConn> conn;
    std::string             key;
    std::string             name;
    pg::ResultPtr           res;
    int                     row = -1, rows = 0;
    ~PgStmt() override
    {
        auto it = conn->prepared.find(key);
        if (it != conn->prepared.end())
            --it->second.active;
    }
    void reset() override
    {
        res.reset();
        row = -1;
        rows = 0;
    }
    int step(std::string *why) override
    {
        if (!res) {
            res.reset(pg::pq().PQexecPrepared(conn->pc.get(), name.c_str(), 0, nullptr, nullptr, nullptr, 0));
            if (!res || pg::pq().PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
                res.reset();
                *why = conn->failed(pg::message(conn->pc.get()));
                return -1;
            }
            rows = pg::pq().PQntuples(res.get());
            row = -1;
        }
        if (row < rows)
            ++row;
        return row < rows ? 1 : 0;
    }
    bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) override
    {
        return copyRow(v, n, cols, [&](int i, const Column &col) {
            Cell x;
            x.null = pg::pq().PQgetisnull(res.get(), row, i) != 0;
            if (x.null)
                return x;
            const char *p = pg::pq().PQgetvalue(res.get(), row, i);
            if (col.type == 'I') {
                char *end = nullptr;
                errno = 0;
                long long ll = std::strtoll(p, &end, 10);
                x.valid = end != p && *end == '\0' && errno == 0;
                x.integer = ll;
            } else {
                x.bytes = p;
                x.size = static_cast<size_t>(pg::pq().PQgetlength(res.get(), row, i));
            }
            return x;
        }, why);
    }
};

std::unique_ptr<Stmt> PgConn::prepare(const std::string &text, std::vector<std::string> *names, Failure *fail)
{
    auto it = prepared.find(text);
    if (it == prepared.end()) {
        if (prepared.size() >= kPreparedLimit)
            makeRoom();
        Prepared p;
        p.name = "q" + std::to_string(++named);
        pg::ResultPtr r(pg::pq().PQprepare(pc.get(), p.name.c_str(), text.c_str(), 0, nullptr));
        if (!r || pg::pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            *fail = {kStatusSqlError, failed(pg::message(pc.get()))};
            return nullptr;
        }
        r.reset(pg::pq().PQdescribePrepared(pc.get(), p.name.c_str()));
        if (!r || pg::pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            *fail = {kStatusSqlError, failed(pg::message(pc.get()))};
            return nullptr;
        }
        for (int i = 0; i < pg::pq().PQnfields(r.get()); ++i)
            p.names.emplace_back(pg::pq().PQfname(r.get(), i));
        it = prepared.emplace(text, std::move(p)).first;
    }
    if (names)
        *names = it->second.names;
    auto s = std::make_unique<PgStmt>();
    s->conn = std::static_pointer_cast<PgConn>(shared_from_this());
    s->key = text;
    s->name = it->second.name;
    ++it->second.active;
    it->second.used = ++tick;
    return s;
}
#endif

/* What Create Access Plan made of a statement; shared by the plan and the
 * requests made from it. */
struct Compiled {
    std::shared_ptr<Conn>      conn;
    std::string                sql;    /* as received */
    std::string                text;   /* as run */
    std::string                node;   /* real node of AT; "" for the hub */
    const TableDef            *table = nullptr;
    std::vector<const Column *> cols;  /* one per answer column */
    std::unique_ptr<Stmt>      stmt;   /* taken by the first request */
};

/* ---- handles ---- */

enum class Kind { Path, Plan, Request, Cursor };

struct State {
    virtual ~State() = default;
    uint64_t logId = 0; /* the request-log entry of the request this handle serves */
};

/* What a reference points at.  The plug-ins read hdr (version word at byte 4,
 * operations block at byte 8), so it must stay the first member. */
struct Handle {
    HxObject hdr;
    Kind     kind;
    State   *state;
};
static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, hdr) == 0);

/* An SQLDA with room for `n` entries, aligned for its pointers. */
class Sqlda {
  public:
    void reset(int n)
    {
        size_t bytes = offsetof(HxSqlda, var) + sizeof(HxSqlVar) * static_cast<size_t>(std::max(n, 1));
        store_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
        get()->count = static_cast<int16_t>(n);
    }
    HxSqlda *get() { return store_.empty() ? nullptr : reinterpret_cast<HxSqlda *>(store_.data()); }
    HxSqlVar *vars() { return get()->var; }

  private:
    std::vector<std::max_align_t> store_;
};

struct PathState : State {};

struct PlanState : State {
    Handle                   *path = nullptr; /* compared only, never followed */
    std::shared_ptr<Compiled> comp;
};

struct RequestState : State {
    std::shared_ptr<Compiled> comp;
    std::unique_ptr<Stmt>     stmt;
    Handle                   *cursor = nullptr; /* dropped with the request */
    Sqlda                     input;
    bool                      open = false;
    bool                      hasRow = false;   /* a stepped row waits for the next fetch */
    bool                      failed = false;   /* the step after the last row failed */
    std::string               failReason;       /* and why */
};

struct CursorState : State {
    Handle           *request = nullptr; /* alive as long as the cursor is */
    Sqlda             output;
    std::vector<char> buffers;           /* the column buffers, one after another */
    int               described = -1;    /* entries of the output SQLDA; -1 not built yet */
};

/* ---- process-wide state ---- */

struct Fault {
    Op  op;
    int remaining;
    int status;
};

/* Mismatch targets: the Op values that return a reference, and the cursor. */
constexpr int kCursorTarget = -1;
struct Mismatch {
    int target;
    int remaining;
};

/* One request of the log, with what the log needs while it is running. */
struct LogEntry {
    Request                               r;
    std::chrono::steady_clock::time_point start;
    bool                                  warned = false; /* its warning was reported */
};

struct RequestLog {
    uint64_t              nextId = 1;  /* ids of requests, never reused */
    uint64_t              firstId = 1; /* id of the current statement's first request */
    std::vector<LogEntry> entries;     /* from firstId on, at most kLogLimit */
    uint64_t              notKept = 0, notKeptFailed = 0;
    std::unordered_set<uint64_t> notKeptWarned; /* ids of those failed and warned about */
};

struct Server {
    std::unordered_set<Handle *> live;
    uint16_t                     nextVersion = 0x3A00;
    std::vector<Fault>           faults;
    std::vector<Mismatch>        mismatches;
    int                          describe = -1;
    RequestLog                   log;
    std::vector<std::shared_ptr<Conn>> conns; /* the connections kept, at most kConnLimit */
    uint64_t                     tick = 0;
};

Server &server()
{
    static Server s;
    return s;
}

int initToken;

/* ---- handle registry ---- */

Handle *makeHandle(Kind kind, State *state);
void    destroy(Handle *h);

uint16_t newVersion()
{
    uint16_t &v = server().nextVersion;
    if (++v == 0)
        ++v;
    return v;
}

HxRef refOf(Handle *h, bool mismatch)
{
    HxRef r{};
    r.version = h->hdr.version;
    if (mismatch)
        r.version = static_cast<uint16_t>(r.version ^ 0x8001u);
    r.obj = h;
    return r;
}

/* The state behind `r` when it is a live handle of `kind` with its version. */
template <class T> T *resolve(HxRef r, Kind kind, int *status)
{
    Handle *h = static_cast<Handle *>(r.obj);
    if (!h || !server().live.count(h) || h->kind != kind) {
        *status = kStatusBadHandle;
        return nullptr;
    }
    if (h->hdr.version != r.version) {
        *status = kStatusVersion;
        return nullptr;
    }
    *status = 0;
    return static_cast<T *>(h->state);
}

void destroy(Handle *h)
{
    if (!server().live.erase(h))
        return;
    if (h->kind == Kind::Request) {
        auto *rq = static_cast<RequestState *>(h->state);
        if (rq->cursor)
            destroy(rq->cursor);
    } else if (h->kind == Kind::Cursor) {
        auto *cs = static_cast<CursorState *>(h->state);
        if (cs->request && server().live.count(cs->request))
            static_cast<RequestState *>(cs->request->state)->cursor = nullptr;
    }
    delete h->state;
    delete h;
}

/* ---- faults ---- */

int takeFault(Op op)
{
    auto &f = server().faults;
    int status = 0;
    for (auto it = f.begin(); it != f.end();) {
        if (it->op == op && --it->remaining <= 0) {
            if (status == 0)
                status = it->status;
            it = f.erase(it);
        } else {
            ++it;
        }
    }
    return status;
}

bool takeMismatch(int target)
{
    auto &m = server().mismatches;
    bool hit = false;
    for (auto it = m.begin(); it != m.end();) {
        if (it->target == target && --it->remaining <= 0) {
            hit = true;
            it = m.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

/* ---- the dialect ---- */

enum class Tok { Word, Quoted, String, Punct, Space, Other };

struct Token {
    Tok         kind;
    size_t      begin, end; /* source bytes [begin, end) */
    std::string value;      /* literal or identifier with its doubled quotes undone */
};

bool wordChar(unsigned char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80 ||
           (!first && ((c >= '0' && c <= '9') || c == '$' || c == '#' || c == '@'));
}

bool lex(const std::string &s, std::vector<Token> *out, std::string *error)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        Token t{Tok::Other, i, i, ""};
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            while (i < n && std::strchr(" \t\n\r\f\v", s[i]) && s[i] != '\0')
                ++i;
            t.kind = Tok::Space;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            t.kind = Tok::Space;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string::npos) {
                *error = "unterminated comment";
                return false;
            }
            i = e + 2;
            t.kind = Tok::Space;
        } else if (c == '\'' || c == '"') {
            t.kind = c == '\'' ? Tok::String : Tok::Quoted;
            ++i;
            for (;;) {
                if (i >= n) {
                    *error = c == '\'' ? "unterminated string literal" : "unterminated quoted name";
                    return false;
                }
                if (static_cast<unsigned char>(s[i]) == c) {
                    if (i + 1 < n && static_cast<unsigned char>(s[i + 1]) == c) {
                        t.value += s[i];
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.value += s[i++];
            }
        } else if (wordChar(c, true)) {
            while (i < n && wordChar(static_cast<unsigned char>(s[i]), false))
                ++i;
            t.kind = Tok::Word;
            t.value = s.substr(t.begin, i - t.begin);
        } else if (c >= '0' && c <= '9') {
            while (i < n && ((s[i] >= '0' && s[i] <= '9') || wordChar(static_cast<unsigned char>(s[i]), true)))
                ++i;
            t.kind = Tok::Other;
        } else {
            ++i;
            t.kind = Tok::Punct;
            t.value = std::string(1, static_cast<char>(c));
        }
        t.end = i;
        out->push_back(std::move(t));
    }
    return true;
}

bool isWord(const Token &t, const char *w) { return t.kind == Tok::Word && strcasecmp(t.value.c_str(), w) == 0; }
bool isPunct(const Token &t, char c) { return t.kind == Tok::Punct && t.value[0] == c; }
bool isName(const Token &t) { return t.kind == Tok::Word || t.kind == Tok::Quoted; }
/* Takes a token out of the statement. */
void drop(Token *t)
{
    t->kind = Tok::Space;
    t->value.clear();
    t->end = t->begin;
}

/* The quoted SQL literal of a host LIKE pattern as a GLOB pattern. */
std::string globLiteral(const std::string &pattern)
{
    std::string g = "'";
    for (char ch : pattern) {
        switch (ch) {
        case '?': g += "[?]"; break;
        case '[': g += "[[]"; break;
        case '\'': g += "''"; break;
        default: g += ch; break;
        }
    }
    return g + "'";
}

/* The quoted SQL literal of a host LIKE pattern as a PostgreSQL LIKE
 * pattern with '\' as its escape: '*' becomes '%', and '%', '_' and '\'
 * stand for themselves. */
std::string likeLiteral(const std::string &pattern)
{
    std::string g = "'";
    for (char ch : pattern) {
        switch (ch) {
        case '*': g += '%'; break;
        case '%': g += "\\%"; break;
        case '_': g += "\\_"; break;
        case '\\': g += "\\\\"; break;
        case '\'': g += "''"; break;
        default: g += ch; break;
        }
    }
    return g + "' ESCAPE '\\'";
}

/* How a statement is written for the back end that answers it. */
enum class Dialect { Sqlite, Postgres };

struct Translated {
    std::string schema, table, node;
    bool        hasAt = false;
    std::string text;
};

bool translate(const std::string &sql, Dialect dialect, Translated *out, std::string *error)
{
    std::vector<Token> toks;
    if (!lex(sql, &toks, error))
        return false;
    std::vector<size_t> sig; /* indexes of the tokens that are not blank */
    for (size_t i = 0; i < toks.size(); ++i)
        if (toks[i].kind != Tok::Space)
            sig.push_back(i);
    if (sig.empty() || !isWord(toks[sig[0]], "SELECT")) {
        *error = "only SELECT statements are answered";
        return false;
    }
    /* The closing semicolon is dropped; any other one would start a second statement. */
    if (isPunct(toks[sig.back()], ';')) {
        drop(&toks[sig.back()]);
        sig.pop_back();
    }
    for (size_t k : sig)
        if (isPunct(toks[k], ';')) {
            *error = "only one statement is answered";
            return false;
        }

    /* FROM schema.table at the outermost level. */
    size_t from = sig.size();
    int depth = 0;
    for (size_t j = 0; j < sig.size(); ++j) {
        const Token &t = toks[sig[j]];
        if (isPunct(t, '('))
            ++depth;
        else if (isPunct(t, ')'))
            --depth;
        else if (depth == 0 && isWord(t, "FROM")) {
            from = j;
            break;
        }
    }
    if (from + 3 >= sig.size() || !isName(toks[sig[from + 1]]) ||
        !isPunct(toks[sig[from + 2]], '.') || !isName(toks[sig[from + 3]])) {
        *error = "the table must be named as schema.table after FROM";
        return false;
    }
    out->schema = toks[sig[from + 1]].value;
    out->table = toks[sig[from + 3]].value;

    /* AT('node') right after the table: taken out of the statement. */
    size_t j = from + 4;
    if (j < sig.size() && isWord(toks[sig[j]], "AT")) {
        if (j + 3 >= sig.size() || !isPunct(toks[sig[j + 1]], '(') || toks[sig[j + 2]].kind != Tok::String ||
            !isPunct(toks[sig[j + 3]], ')')) {
            *error = "AT must be followed by ('node')";
            return false;
        }
        out->hasAt = true;
        out->node = toks[sig[j + 2]].value;
        for (size_t k = sig[j]; k <= sig[j + 3]; ++k)
            drop(&toks[k]);
    }

    /* LIKE 'pattern' runs as GLOB with the host's wildcard in SQLite, and as
     * LIKE with an escape in PostgreSQL.  PostgreSQL's CHAR values carry
     * their padding into LIKE, so a pattern that does not end in the
     * wildcard sees a plain column's value without its trailing blanks, as
     * SQLite sees a value stored without them. */
    std::vector<std::string> replaced(toks.size());
    std::vector<bool>        isReplaced(toks.size(), false);
    for (size_t k = 0; k + 1 < sig.size(); ++k) {
        const Token &t = toks[sig[k]];
        if (isWord(t, "LIKE") && toks[sig[k + 1]].kind == Tok::String) {
            const std::string &pattern = toks[sig[k + 1]].value;
            isReplaced[sig[k]] = isReplaced[sig[k + 1]] = true;
            if (dialect == Dialect::Sqlite) {
                replaced[sig[k]] = "GLOB";
                replaced[sig[k + 1]] = globLiteral(pattern);
                continue;
            }
            replaced[sig[k]] = "LIKE";
            replaced[sig[k + 1]] = likeLiteral(pattern);
            bool plainColumn = k > 0 && isName(toks[sig[k - 1]]) && !isWord(toks[sig[k - 1]], "NOT") &&
                               (k < 2 || !isPunct(toks[sig[k - 2]], '.'));
            if (plainColumn && (pattern.empty() || pattern.back() != '*')) {
                size_t col = sig[k - 1];
                replaced[col] = "RTRIM(" + sql.substr(toks[col].begin, toks[col].end - toks[col].begin) + ")";
                isReplaced[col] = true;
            }
        }
    }

    std::string text;
    for (size_t k = 0; k < toks.size(); ++k) {
        if (isReplaced[k])
            text += replaced[k];
        else
            text += sql.substr(toks[k].begin, toks[k].end - toks[k].begin);
    }
    out->text = text;
    return true;
}

/* ---- compiling a statement ---- */

/* One call into the data server: the request it serves, where that request
 * goes, and why the call failed.  Filled by the operation, read by serve(). */
struct Call {
    Op          op;
    uint64_t    logId = 0;
    std::string target;
    std::string reason;
    /* Takes the log id and target of the handle state the call works on. */
    void serves(const State *st, const Compiled *c);
    /* Writes the failure's reason to the host trace and keeps it. */
    void report(const std::string &why, const std::string &sql)
    {
        reason = why;
        trace::hostWrite(std::string(kServerName) + ": " + why + " - SQL: " + sql);
    }
};

std::string targetOf(const Compiled &c)
{
    return c.node.empty() ? std::string("hub") : c.node;
}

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
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        return 1;
    if (rc == SQLITE_DONE)
        return 0;
    *why = fileMessage(conn->db, conn->key);
    return -1;
}

void Call::serves(const State *st, const Compiled *c)
{
    if (st) logId = st->logId;
    if (c) target = targetOf(*c);
}

/* Opens a read-only connection to the database at `path`, attached as
 * `schema`.  Every connection the data server reads a file through is made
 * here. */
std::shared_ptr<SqliteConn> openConnection(const std::string &path, const char *schema, Failure *fail)
{
    auto c = std::make_shared<SqliteConn>();
    c->key = path;
    /* No SQLite mutex: every use of the connection is under dsMutex. */
    int rc = sqlite3_open_v2(":memory:", &c->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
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
    return c;
}

/* Keeps a new connection, making room for it. */
void keep(const std::shared_ptr<Conn> &c)
{
    Server &sv = server();
    c->used = ++sv.tick;
    if (sv.conns.size() >= kConnLimit)
        sv.conns.erase(std::min_element(sv.conns.begin(), sv.conns.end(),
                                        [](const auto &x, const auto &y) { return x->used < y->used; }));
    sv.conns.push_back(c);
}

/* The kept connection to `key` of the back end asked for, or the end. */
std::vector<std::shared_ptr<Conn>>::iterator kept(const std::string &key, bool isServer)
{
    Server &sv = server();
    return std::find_if(sv.conns.begin(), sv.conns.end(),
                        [&](const auto &c) { return c->server == isServer && c->key == key; });
}

/* A connection that broke is no longer handed out; requests still running
 * on it keep it until they end. */
[[maybe_unused]] void forget(const Conn *c)
{
    Server &sv = server();
    auto it = std::find_if(sv.conns.begin(), sv.conns.end(), [&](const auto &x) { return x.get() == c; });
    if (it != sv.conns.end())
        sv.conns.erase(it);
}

/* The session's connection to the database at `path`: the one kept when it
 * still reads the file at that path, else a new one that takes its place. */
std::shared_ptr<Conn> fileConnection(const std::string &path, const char *schema, Failure *fail)
{
    Server &sv = server();
    struct stat sb {};
    bool known = ::stat(path.c_str(), &sb) == 0;
    auto it = kept(path, false);
    if (it != sv.conns.end()) {
        auto *f = static_cast<SqliteConn *>(it->get());
        if (known && f->dev == sb.st_dev && f->ino == sb.st_ino) {
            f->used = ++sv.tick;
            return *it;
        }
        sv.conns.erase(it); /* requests still running on it keep it until they end */
    }
    std::shared_ptr<SqliteConn> c = openConnection(path, schema, fail);
    if (!c)
        return nullptr;
    /* The file now open: stat again, the path may have changed meanwhile. */
    if (::stat(path.c_str(), &sb) == 0) {
        c->dev = sb.st_dev;
        c->ino = sb.st_ino;
    }
    keep(c);
    return c;
}

#ifdef QEL_POSTGRES
/* The session's connection to the server named by `conninfo`: the one kept
 * while it is good, else a new one.  `who` names the node (or the hub) in
 * the reason of a failed connection. */
std::shared_ptr<Conn> serverConnection(const std::string &conninfo, const std::string &who, int status,
                                       Failure *fail)
{
    Server &sv = server();
    auto it = kept(conninfo, true);
    if (it != sv.conns.end()) {
        if (pg::alive(static_cast<PgConn *>(it->get())->pc.get())) {
            (*it)->used = ++sv.tick;
            return *it;
        }
        sv.conns.erase(it);
    }
    auto c = std::make_shared<PgConn>();
    c->server = true;
    c->key = conninfo;
    std::string why;
    c->pc = pg::connect(conninfo, false, &why);
    if (!c->pc) {
        *fail = {status, "cannot connect to the server of " + who + " (" + pg::shown(conninfo) + "): " + why};
        return nullptr;
    }
    keep(c);
    return c;
}
#endif

/* A prepared statement of `text`: an idle one with that text, or a new one. */
std::unique_ptr<Stmt> SqliteConn::prepare(const std::string &text, std::vector<std::string> *names, Failure *fail)
{
    auto s = std::make_unique<SqliteStmt>();
    for (auto it = idle.rbegin(); it != idle.rend(); ++it)
        if (it->first == text) {
            s->st = it->second;
            idle.erase(std::next(it).base());
            break;
        }
    if (!s->st) {
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &s->st, &tail);
        if (rc != SQLITE_OK || !s->st) {
            sqlite3_finalize(s->st);
            s->st = nullptr;
            /* An unreadable file shows here first: the attach reads nothing. */
            *fail = {kStatusSqlError, rc != SQLITE_OK ? fileMessage(db, key) : "empty statement"};
            return nullptr;
        }
    }
    s->conn = std::static_pointer_cast<SqliteConn>(shared_from_this());
    s->key = text;
    ++active;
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

/* `target` is set as soon as the statement shows where it goes. */
std::shared_ptr<Compiled> compile(const std::string &sql, Failure *fail, std::string *target)
{
    auto c = std::make_shared<Compiled>();
    c->sql = sql;
    Translated tr;
    std::string why;
    if (!translate(sql, Dialect::Sqlite, &tr, &why)) {
        *fail = {kStatusSqlError, why};
        return nullptr;
    }
    c->table = findTable(tr.schema, tr.table);
    if (!c->table) {
        *fail = {kStatusSqlError, "table " + tr.schema + "." + tr.table + " is not known to data server SRVR01"};
        return nullptr;
    }
    bool hub = std::strcmp(c->table->schema, "Z9SRV") == 0;
    std::string where;        /* the database file, or the server's connection string */
    bool        onServer = false;
    if (hub) {
        if (tr.hasAt) {
            *fail = {kStatusSqlError, "hub table Z9SRV." + std::string(c->table->name) + " takes no AT"};
            return nullptr;
        }
        *target = "hub";
        onServer = hubOnServer();
        where = onServer ? hubServer() : (std::filesystem::path(openDir()) / kHubFile).generic_string();
    } else {
        if (!tr.hasAt) {
            *fail = {kStatusSqlError,
                     "agent table QEL." + std::string(c->table->name) + " needs AT('node')"};
            return nullptr;
        }
        if (!normalNodeName(tr.node, &c->node)) {
            *target = tr.node;
            *fail = {kStatusNoNode, "'" + tr.node + "' is not a node name"};
            return nullptr;
        }
        *target = c->node;
        onServer = nodeServer(c->node, &where);
        if (!onServer) {
            where = hubOnServer() ? std::string() : nodeDbPath(c->node);
            std::error_code ec;
            if (where.empty() || !std::filesystem::is_regular_file(where, ec)) {
                *fail = {kStatusNoNode, "node " + c->node + " is not a node of cluster " + openDir()};
                return nullptr;
            }
        }
    }

    if (onServer) {
#ifdef QEL_POSTGRES
        if (!translate(sql, Dialect::Postgres, &tr, &why)) {
            *fail = {kStatusSqlError, why};
            return nullptr;
        }
        c->conn = serverConnection(where, hub ? std::string("the hub") : "node " + c->node,
                                   hub ? kStatusSqlError : kStatusUnreachable, fail);
#else
        *fail = {kStatusSqlError, "this build has no PostgreSQL client (libpq)"};
        return nullptr;
#endif
    } else {
        c->conn = fileConnection(where, c->table->schema, fail);
    }
    if (!c->conn)
        return nullptr;
    c->text = tr.text;
    std::vector<std::string> names;
    c->stmt = c->conn->prepare(c->text, &names, fail);
    if (!c->stmt)
        return nullptr;
    if (!c->conn->readOnly(*c->stmt)) {
        *fail = {kStatusSqlError, "only SELECT statements are answered"};
        return nullptr;
    }
    for (const std::string &name : names) {
        const Column *col = findColumn(*c->table, name);
        if (!col) {
            *fail = {kStatusSqlError, "answer column " + name + " is not a column of " + c->table->schema + "." +
                                          c->table->name};
            return nullptr;
        }
        c->cols.push_back(col);
    }
    return c;
}

/* A fresh statement on the plan's connection (the second request of a plan). */
std::unique_ptr<Stmt> prepareAgain(const Compiled &c, Failure *fail)
{
    return c.conn->prepare(c.text, nullptr, fail);
}

/* ---- rows ---- */

/* Builds the cursor's output SQLDA with `count` entries: the answer's columns
 * first, then entries without data for any described beyond them. */
void describe(CursorState *cs, const Compiled &c, int count)
{
    size_t bytes = 8; /* room for the entries that describe no real column */
    int real = static_cast<int>(c.cols.size());
    for (int i = 0; i < std::min(count, real); ++i)
        bytes += static_cast<size_t>(c.cols[i]->width);
    cs->buffers.assign(bytes, ' ');
    cs->output.reset(count);
    HxSqlVar *v = cs->output.vars();
    size_t off = 0;
    for (int i = 0; i < count; ++i) {
        if (i < real) {
            v[i].type = c.cols[i]->type == 'I' ? 1 : 0;
            v[i].len = static_cast<int16_t>(c.cols[i]->width);
            v[i].data = cs->buffers.data() + off;
            off += static_cast<size_t>(c.cols[i]->width);
        } else {
            v[i].type = 0;
            v[i].len = 0;
            v[i].data = cs->buffers.data() + bytes - 8;
        }
    }
    std::memset(cs->buffers.data() + bytes - 8, 0, 8);
    cs->described = count;
}

/* Copies the current row into the buffers of the described columns. */
bool putRow(CursorState *cs, const Compiled &c, Stmt &st, std::string *why)
{
    int n = std::min(cs->described, static_cast<int>(c.cols.size()));
    return st.putRow(cs->output.vars(), n, c.cols, why);
}

/* Steps to the next row; false (with the reason written and kept in the
 * request) when the step failed. */
bool step(RequestState *rq, Call &call)
{
    std::string why;
    int rc = rq->stmt->step(&why);
    rq->hasRow = rc == 1;
    if (rc >= 0)
        return true;
    call.report(why, rq->comp->sql);
    rq->failReason = call.reason;
    return false;
}

#define DS_GUARD std::lock_guard<std::recursive_mutex> dsLock(dsMutex())

/* ---- the request log ---- */

LogEntry *logEntry(uint64_t id)
{
    RequestLog &l = server().log;
    if (id < l.firstId || id - l.firstId >= l.entries.size())
        return nullptr;
    return &l.entries[id - l.firstId];
}

/* A new request: its path is being made. */
uint64_t logBegin()
{
    RequestLog &l = server().log;
    uint64_t id = l.nextId++;
    if (l.entries.size() >= kLogLimit) {
        ++l.notKept;
        return id;
    }
    LogEntry e;
    e.r.seq = id - l.firstId + 1;
    e.r.module = trace::context();
    e.r.table = trace::tableContext();
    e.start = std::chrono::steady_clock::now();
    l.entries.push_back(std::move(e));
    return id;
}

/* The warning of a request that failed, in plain words. */
std::string warningText(const Call &call, int status, long rows)
{
    std::string where = call.target.empty() ? "a request"
                        : call.target == "hub" ? "the request to the hub"
                                               : "the request to node " + call.target;
    std::string what = call.op == Op::Fetch
                           ? " ended its rows early after " + std::to_string(rows) + (rows == 1 ? " row" : " rows")
                           : std::string(" failed at ") + stepName(call.op);
    return where + what + " (status " + std::to_string(status) + "): " +
           (call.reason.empty() ? "no reason given" : call.reason);
}

/* Records a failed call in its request's entry and reports the request's
 * first failure as a host warning. */
void logFailure(const Call &call, int status)
{
    LogEntry *e = logEntry(call.logId);
    RequestLog &l = server().log;
    if (e) {
        if (e->r.target.empty())
            e->r.target = call.target;
        e->r.failures.push_back({call.op, status, call.reason});
        if (e->warned)
            return;
    } else if (call.logId >= l.firstId) {
        if (!l.notKeptWarned.insert(call.logId).second)
            return;
        ++l.notKeptFailed;
    }
    Call told = call;
    if (e) {
        e->warned = true;
        told.target = e->r.target; /* a path's own calls do not know it */
    }
    warnings::report(warningText(told, status, e ? e->r.rows : 0));
}

void logTouch(uint64_t id)
{
    if (LogEntry *e = logEntry(id))
        e->r.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e->start).count();
}

/* ---- the operations ---- */

/* Runs one operation under the data server's lock.  The body returns a
 * status; an exception becomes kStatusInternal.  A failure is written into
 * the request log (and reported as a warning) here, once for every entry. */
template <class Body> int serve(Op op, Body &&body) noexcept
{
    std::unique_lock<std::recursive_mutex> lock(dsMutex(), std::defer_lock);
    Call call{op};
    int status;
    try {
        lock.lock();
        status = body(call);
    } catch (const std::bad_alloc &) {
        status = kStatusInternal;
        call.reason = "the data server ran out of memory";
    } catch (...) {
        status = kStatusInternal;
        call.reason = "the data server failed inside";
    }
    if (!lock.owns_lock())
        return status;
    try {
        if (status != 0 && !(op == Op::Fetch && status == kStatusNoRow))
            logFailure(call, status);
        logTouch(call.logId);
    } catch (...) {
        /* The log is an observer: its own failure leaves the status alone. */
    }
    return status;
}

/* Resolves a reference for a call: on success the call serves the handle's
 * request; on failure the reason says why the reference was refused. */
template <class T> T *resolveFor(Call &call, HxRef r, Kind kind, int *status)
{
    T *st = resolve<T>(r, kind, status);
    if (st)
        call.serves(st, nullptr);
    else
        call.reason = *status == kStatusVersion ? "the reference's version word does not match its handle"
                                                : "not a live handle of the expected kind";
    return st;
}

/* An injected fault of `op`: its status, with the reason noted. */
int injected(Call &call, Op op)
{
    int f = takeFault(op);
    if (f)
        call.reason = "injected fault";
    return f;
}

int pathDrop(HxRef h) noexcept;
int pathCreateRequest(HxRef path, HxRef *req, int32_t, int32_t, int32_t, int32_t, int32_t cursorCount,
                      HxRef *plan, HxRef **cursorList, int32_t) noexcept;
int pathCreatePlan(HxRef path, const char *sql, HxRef *plan) noexcept;
int planDrop(HxRef h) noexcept;
int requestDrop(HxRef h) noexcept;
int requestOpen(HxRef req, HxSqlda *input) noexcept;
int requestClose(HxRef req) noexcept;
int requestInputSqlda(HxRef req, HxSqlda **sqlda) noexcept;
int cursorDrop(HxRef h) noexcept;
int cursorFetch(HxRef cursor, HxSqlda *output) noexcept;
int cursorOutputSqlda(HxRef cursor, HxSqlda **sqlda) noexcept;

const HxPathOps kPathOps = {
    .slot0 = nullptr,
    .drop = pathDrop,                   /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr,
    .createRequest = pathCreateRequest, /* slot 6 */
    .createPlan = pathCreatePlan,       /* slot 7 */
};
const HxPlanOps kPlanOps = {
    .slot0 = nullptr,
    .drop = planDrop, /* slot 1 */
};
const HxRequestOps kRequestOps = {
    .slot0 = nullptr,
    .drop = requestDrop,                /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr,
    .open = requestOpen,                /* slot 6 */
    .close = requestClose,              /* slot 7 */
    .getInputSqlda = requestInputSqlda, /* slot 8 */
};
const HxCursorOps kCursorOps = {
    .slot0 = nullptr,
    .drop = cursorDrop,                 /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr, .slot6 = nullptr,
    .fetch = cursorFetch,               /* slot 7 */
    .slot8 = nullptr,
    .getOutputSqlda = cursorOutputSqlda, /* slot 9 */
};

const HxOpsBlock kPathBlock = {nullptr, &kPathOps, nullptr, nullptr};
const HxOpsBlock kPlanBlock = {nullptr, &kPlanOps, nullptr, nullptr};
const HxOpsBlock kRequestBlock = {nullptr, &kRequestOps, nullptr, nullptr};
const HxOpsBlock kCursorBlock = {nullptr, &kCursorOps, nullptr, nullptr};

Handle *makeHandle(Kind kind, State *state)
{
    std::unique_ptr<State> owned(state);
    auto h = std::make_unique<Handle>();
    h->hdr.word0 = 0;
    h->hdr.version = newVersion();
    h->hdr.spare = 0;
    switch (kind) {
    case Kind::Path: h->hdr.ops = &kPathBlock; break;
    case Kind::Plan: h->hdr.ops = &kPlanBlock; break;
    case Kind::Request: h->hdr.ops = &kRequestBlock; break;
    case Kind::Cursor: h->hdr.ops = &kCursorBlock; break;
    }
    h->kind = kind;
    h->state = owned.get();
    server().live.insert(h.get());
    owned.release();
    return h.release();
}

int dropHandle(HxRef r, Kind kind, Op op) noexcept
{
    return serve(op, [&](Call &call) {
        int status = 0;
        State *st = resolveFor<State>(call, r, kind, &status);
        if (!st)
            return status;
        if (kind == Kind::Plan)
            call.serves(nullptr, static_cast<PlanState *>(st)->comp.get());
        else if (kind == Kind::Request)
            call.serves(nullptr, static_cast<RequestState *>(st)->comp.get());
        if (int f = injected(call, op))
            return f;
        destroy(static_cast<Handle *>(r.obj));
        return 0;
    });
}

int pathDrop(HxRef h) noexcept { return dropHandle(h, Kind::Path, Op::DropPath); }
int planDrop(HxRef h) noexcept { return dropHandle(h, Kind::Plan, Op::DropPlan); }
int requestDrop(HxRef h) noexcept { return dropHandle(h, Kind::Request, Op::DropRequest); }

/* The cursor goes with its request; dropping it alone is not a step of the
 * request cycle and is not logged. */
int cursorDrop(HxRef h) noexcept
{
    try {
        std::lock_guard<std::recursive_mutex> lock(dsMutex());
        int status = 0;
        if (!resolve<CursorState>(h, Kind::Cursor, &status))
            return status;
        destroy(static_cast<Handle *>(h.obj));
        return 0;
    } catch (...) {
        return kStatusInternal;
    }
}

int pathCreatePlan(HxRef path, const char *sql, HxRef *plan) noexcept
{
    return serve(Op::CreatePlan, [&](Call &call) {
        int status = 0;
        PathState *ps = resolveFor<PathState>(call, path, Kind::Path, &status);
        if (!ps)
            return status;
        LogEntry *e = logEntry(call.logId);
        if (sql && e)
            e->r.sql = sql;
        if (!sql || !plan) {
            call.reason = "no statement or no place for the plan";
            return kStatusBadHandle;
        }
        *plan = HxRef{};
        if (int f = injected(call, Op::CreatePlan))
            return f;
        if (openDir().empty()) {
            call.report("no cluster is open", sql);
            return kStatusNoCluster;
        }
        Failure fail;
        std::shared_ptr<Compiled> comp = compile(sql, &fail, &call.target);
        if (e)
            e->r.target = call.target;
        if (!comp) {
            call.report(fail.reason, sql);
            return fail.status;
        }
        auto *pl = new PlanState;
        pl->logId = ps->logId;
        pl->path = static_cast<Handle *>(path.obj);
        pl->comp = std::move(comp);
        Handle *h = makeHandle(Kind::Plan, pl);
        *plan = refOf(h, takeMismatch(static_cast<int>(Op::CreatePlan)));
        return 0;
    });
}

int pathCreateRequest(HxRef path, HxRef *req, int32_t, int32_t, int32_t, int32_t, int32_t cursorCount,
                      HxRef *plan, HxRef **cursorList, int32_t) noexcept
{
    return serve(Op::CreateRequest, [&](Call &call) {
        int status = 0;
        if (!resolveFor<PathState>(call, path, Kind::Path, &status))
            return status;
        if (!req || !plan || !cursorList || !*cursorList || cursorCount != 1) {
            call.reason = "a bad argument (the request, plan or cursor list is missing, or the cursor count is not 1)";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::CreateRequest))
            return f;
        PlanState *ps = resolve<PlanState>(*plan, Kind::Plan, &status);
        if (!ps) {
            call.reason = status == kStatusVersion ? "the plan reference's version word does not match its handle"
                                                   : "not a live plan handle";
            return status;
        }
        call.serves(nullptr, ps->comp.get());
        if (ps->path != path.obj) {
            call.reason = "the plan was made on another path";
            return kStatusBadHandle;
        }
        std::unique_ptr<Stmt> stmt = std::move(ps->comp->stmt);
        if (!stmt) {
            Failure fail;
            stmt = prepareAgain(*ps->comp, &fail);
            if (!stmt) {
                call.report(fail.reason, ps->comp->sql);
                return fail.status;
            }
        }
        auto *rq = new RequestState;
        rq->logId = call.logId;
        rq->comp = ps->comp;
        rq->stmt = std::move(stmt);
        rq->input.reset(0);
        Handle *rh = makeHandle(Kind::Request, rq);
        auto *cs = new CursorState;
        cs->logId = call.logId;
        cs->request = rh;
        Handle *ch = nullptr;
        try {
            ch = makeHandle(Kind::Cursor, cs);
        } catch (...) {
            destroy(rh);
            throw;
        }
        rq->cursor = ch;
        *req = refOf(rh, takeMismatch(static_cast<int>(Op::CreateRequest)));
        (*cursorList)[0] = refOf(ch, takeMismatch(kCursorTarget));
        return 0;
    });
}

int requestInputSqlda(HxRef req, HxSqlda **sqlda) noexcept
{
    return serve(Op::InputSqlda, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (!sqlda) {
            call.reason = "no place for the SQLDA";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::InputSqlda))
            return f;
        *sqlda = rq->input.get();
        return 0;
    });
}

int requestOpen(HxRef req, HxSqlda *) noexcept
{
    return serve(Op::Open, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (int f = injected(call, Op::Open))
            return f;
        rq->open = false;
        rq->hasRow = false;
        rq->failed = false;
        rq->stmt->reset();
        if (!rq->comp->node.empty()) {
            std::string why;
            bool down = nodeUnreachable(rq->comp->node, &why);
            if (!why.empty()) {
                call.report("cannot read the state of node " + rq->comp->node + ": " + why, rq->comp->sql);
                return kStatusSqlError;
            }
            if (down) {
                call.report("node " + rq->comp->node + " is unreachable", rq->comp->sql);
                return kStatusUnreachable;
            }
        }
        if (!step(rq, call)) {
            rq->stmt->reset();
            return kStatusSqlError;
        }
        rq->open = true;
        return 0;
    });
}

int requestClose(HxRef req) noexcept
{
    return serve(Op::Close, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (int f = injected(call, Op::Close))
            return f;
        if (rq->open) {
            rq->stmt->reset();
            rq->open = false;
            rq->hasRow = false;
        }
        return 0;
    });
}

int cursorOutputSqlda(HxRef cursor, HxSqlda **sqlda) noexcept
{
    return serve(Op::OutputSqlda, [&](Call &call) {
        int status = 0;
        CursorState *cs = resolveFor<CursorState>(call, cursor, Kind::Cursor, &status);
        if (!cs)
            return status;
        const Compiled &c = *static_cast<RequestState *>(cs->request->state)->comp;
        call.serves(nullptr, &c);
        if (!sqlda) {
            call.reason = "no place for the SQLDA";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::OutputSqlda))
            return f;
        int count = server().describe >= 0 ? server().describe : static_cast<int>(c.cols.size());
        if (count != cs->described)
            describe(cs, c, count);
        *sqlda = cs->output.get();
        return 0;
    });
}

int cursorFetch(HxRef cursor, HxSqlda *) noexcept
{
    return serve(Op::Fetch, [&](Call &call) {
        int status = 0;
        CursorState *cs = resolveFor<CursorState>(call, cursor, Kind::Cursor, &status);
        if (!cs)
            return status;
        auto *rq = static_cast<RequestState *>(cs->request->state);
        call.serves(nullptr, rq->comp.get());
        if (int f = injected(call, Op::Fetch))
            return f;
        if (!rq->open) {
            call.reason = "the request is not open";
            return kStatusNotOpen;
        }
        if (rq->failed) {
            rq->failed = false;
            call.reason = rq->failReason;
            return kStatusSqlError;
        }
        if (!rq->hasRow)
            return kStatusNoRow;
        if (cs->described < 0)
            describe(cs, *rq->comp, static_cast<int>(rq->comp->cols.size()));
        std::string why;
        if (!putRow(cs, *rq->comp, *rq->stmt, &why)) {
            call.report(why, rq->comp->sql);
            rq->hasRow = false;
            return kStatusSqlError;
        }
        if (!step(rq, call))
            rq->failed = true; /* this row is good; the next fetch reports the failure */
        call.reason.clear();
        if (LogEntry *e = logEntry(call.logId))
            ++e->r.rows;
        return 0;
    });
}

} // namespace

/* ---- faults and observation ---- */

void failNth(Op op, int nth, int status)
{
    DS_GUARD;
    server().faults.push_back({op, std::max(nth, 1), status});
}

void describeColumns(int count)
{
    DS_GUARD;
    server().describe = count < 0 ? -1 : std::min(count, 1000);
}

void versionMismatch(Op op, int nth)
{
    DS_GUARD;
    if (op == Op::CreatePath || op == Op::CreatePlan || op == Op::CreateRequest)
        server().mismatches.push_back({static_cast<int>(op), std::max(nth, 1)});
}

void versionMismatchCursor(int nth)
{
    DS_GUARD;
    server().mismatches.push_back({kCursorTarget, std::max(nth, 1)});
}

size_t pendingFaults()
{
    DS_GUARD;
    return server().faults.size() + server().mismatches.size() + pendingNodeStatusFaults();
}

void clearFaults()
{
    DS_GUARD;
    server().faults.clear();
    server().mismatches.clear();
    server().describe = -1;
    clearNodeStatusFaults();
}

const char *stepName(Op op)
{
    switch (op) {
    case Op::CreatePath: return "create path";
    case Op::CreatePlan: return "access plan";
    case Op::CreateRequest: return "create request";
    case Op::InputSqlda: return "input SQLDA";
    case Op::Open: return "open";
    case Op::OutputSqlda: return "output SQLDA";
    case Op::Fetch: return "fetch";
    case Op::Close: return "close";
    case Op::DropRequest: return "drop request";
    case Op::DropPlan: return "drop plan";
    case Op::DropPath: return "drop path";
    }
    return "?";
}

const char *outcome(const Request &r)
{
    if (r.failures.empty())
        return "ok";
    return r.failures.front().step == Op::Fetch ? "ended early" : "failed";
}

void clearStatements()
{
    DS_GUARD;
    RequestLog &l = server().log;
    l.firstId = l.nextId;
    /* A fresh vector: the last statement's storage is given back. */
    std::vector<LogEntry>().swap(l.entries);
    l.notKept = l.notKeptFailed = 0;
    std::unordered_set<uint64_t>().swap(l.notKeptWarned);
}

std::vector<Request> requests()
{
    DS_GUARD;
    std::vector<Request> out;
    out.reserve(server().log.entries.size());
    for (const LogEntry &e : server().log.entries)
        out.push_back(e.r);
    return out;
}

uint64_t requestsNotKept(uint64_t *failed)
{
    DS_GUARD;
    if (failed)
        *failed = server().log.notKeptFailed;
    return server().log.notKept;
}

std::vector<std::string> statements()
{
    DS_GUARD;
    std::vector<std::string> out;
    for (const LogEntry &e : server().log.entries)
        if (!e.r.sql.empty())
            out.push_back(e.r.sql);
    return out;
}

int liveHandles()
{
    DS_GUARD;
    return static_cast<int>(server().live.size());
}

void closeConnections()
{
    DS_GUARD;
    server().conns.clear();
}

size_t openConnections()
{
    DS_GUARD;
    return server().conns.size();
}

int reclaimHandles()
{
    DS_GUARD;
    int n = static_cast<int>(server().live.size());
    while (!server().live.empty())
        destroy(*server().live.begin());
    return n;
}

} // namespace subhost::ds

/* ---- the exports ---- */

extern "C" void *dsxpinit(void) { return &subhost::ds::initToken; }

extern "C" int dsxpcrt(const char *name, void *, HxRef *path)
{
    using namespace subhost::ds;
    return serve(Op::CreatePath, [&](Call &call) {
        /* Every path starts a request of the log, even one that fails here. */
        call.logId = logBegin();
        if (!path) {
            call.reason = "no place for the path";
            return kStatusBadHandle;
        }
        *path = HxRef{};
        if (int f = injected(call, Op::CreatePath))
            return f;
        if (!name || std::strcmp(name, kServerName) != 0) {
            call.reason = std::string("no data server named '") + (name ? name : "") + "'";
            subhost::trace::hostWrite(std::string(kServerName) + ": " + call.reason);
            return kStatusNoServer;
        }
        if (openDir().empty()) {
            call.reason = "no cluster is open";
            subhost::trace::hostWrite(std::string(kServerName) + ": " + call.reason);
            return kStatusNoCluster;
        }
        auto *ps = new PathState;
        ps->logId = call.logId;
        Handle *h = makeHandle(Kind::Path, ps);
        *path = refOf(h, takeMismatch(static_cast<int>(Op::CreatePath)));
        return 0;
    });
}
