/*
 * backend_postgres.cpp - the PostgreSQL back end: a database on a server,
 * reached through libpq (pgserver.h, pqapi.h).  Built only where libpq is
 * found; backend_none.cpp takes its place elsewhere.  It may call the
 * back-end interface, the connections kept, the server code and the
 * host's interrupts.
 */
#include "backend.h"
#include "pgserver.h"
#include "pqapi.h"

#include "hostdiag.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <unordered_map>

namespace dataserver {

namespace {

/* ---- PostgreSQL: a server ----
 *
 * A read-only session (its settings sent with the connection's start-up);
 * its statements prepared under a name of their own ("q1", "q2", ...) and
 * kept within the connection's byte budget.  A request takes one round trip
 * when it is opened: its statement goes with its execution in one flight
 * (pipeline mode: parse when the connection has not prepared it yet, then
 * bind and execute), and the statements let go since the last flight are
 * deallocated in the same one.  The answer's column names are read from the
 * select list when the plan is made (the plug-ins list plain columns); a
 * list that does not give them is described then, one round trip more.  A
 * request fetches from the whole answer.  A connection that broke (the
 * server went away) is forgotten at once: the next statement to that server
 * connects again.
 *
 * Locking: `busy` is held across each exchange with the server (one at a
 * time per connection; a request waits for it at most waitMillis()); the
 * kept statements are under Conn::m. */

/* A prepared statement's share of the budget beyond its text: what the
 * server keeps for its plan, which this side cannot see. */
constexpr size_t kPlanShare = 2048;

struct PgConn;

/* The connection held for one exchange; given back when it goes. */
class Held {
  public:
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { unlock(); }
    void hold(PgConn *c) { conn_ = c; }
    void unlock();

  private:
    PgConn *conn_ = nullptr;
};

struct PgConn : Conn {
    pg::ConnPtr       pc;
    /* `busy`: a request's exchange is on the connection. */
    std::mutex              busyMutex;
    std::condition_variable busyFreed;
    bool                    busy = false;
    std::atomic<bool>       broken{false};
    struct Prepared {
        std::string              name;
        std::vector<std::string> names;          /* the answer's columns, as the plan took them */
        bool                     onServer = false; /* prepared on the server (under busy) */
        int                      active = 0;      /* requests using it */
        uint64_t                 used = 0;
        size_t                   bytes = 0;
    };
    /* Under Conn::m. */
    std::unordered_map<std::string, Prepared> prepared;
    std::vector<std::string>                  release;   /* names to deallocate with the next flight */
    size_t                                    bytes = 0;
    uint64_t                                  named = 0, tick = 0;

    /* Lets go of the statements used longest ago that no request holds,
     * down to the budget; under Conn::m. */
    void fitBudget(size_t budget)
    {
        while (bytes > budget) {
            auto oldest = prepared.end();
            for (auto it = prepared.begin(); it != prepared.end(); ++it)
                if (it->second.active == 0 && (oldest == prepared.end() || it->second.used < oldest->second.used))
                    oldest = it;
            if (oldest == prepared.end())
                return;
            if (oldest->second.onServer)
                release.push_back(oldest->second.name);
            bytes -= oldest->second.bytes;
            prepared.erase(oldest);
        }
    }
    /* The connection for one exchange: false with the reason when another
     * request held it past the wait, or the front end was interrupted. */
    bool take(Held &held, std::string *why)
    {
        const int wait = waitMillis();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        std::unique_lock<std::mutex> lock(busyMutex);
        while (busy) {
            busyFreed.wait_for(lock, std::chrono::milliseconds(20));
            if (!busy)
                break;
            if (hostdiag::interrupts::requested()) {
                *why = "interrupted";
                return false;
            }
            if (std::chrono::steady_clock::now() >= until) {
                *why = "the connection to " + who + " is busy with another request and was not freed within " +
                       std::to_string(wait) + " ms (server " + pg::shown(key) + ")";
                return false;
            }
        }
        busy = true;
        held.hold(this);
        return true;
    }
    void give()
    {
        {
            std::lock_guard<std::mutex> lock(busyMutex);
            busy = false;
        }
        busyFreed.notify_one();
    }
    std::unique_ptr<Stmt> prepare(const std::string &text, std::vector<std::string> *names, Failure *fail) override;
    /* libpq's message, naming the server; a broken connection is forgotten.
     * Under busy. */
    std::string failed(const std::string &what)
    {
        if (!pg::alive(pc.get())) {
            broken = true;
            forget(this);
        }
        return what + " (server " + pg::shown(key) + ")";
    }
};

void Held::unlock()
{
    if (conn_)
        conn_->give();
    conn_ = nullptr;
}

/* The names of a select list of plain columns ("SELECT A, B.C, D AS E
 * FROM"); false when an entry is anything else. */
bool selectNames(const std::string &text, std::vector<std::string> *names)
{
    auto word = [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '$';
    };
    auto upper = [](std::string w) {
        for (char &ch : w)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return w;
    };
    size_t i = 0;
    std::vector<std::string> tokens; /* words and punctuation up to FROM */
    while (i < text.size()) {
        char ch = text[i];
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            ++i;
        } else if (word(ch)) {
            size_t j = i;
            while (j < text.size() && word(text[j])) ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
            if (tokens.size() > 1 && upper(tokens.back()) == "FROM")
                break;
        } else if (ch == ',' || ch == '.') {
            tokens.emplace_back(1, ch);
            ++i;
        } else {
            return false; /* quoted names, expressions, '*' */
        }
    }
    if (tokens.size() < 3 || upper(tokens.front()) != "SELECT" || upper(tokens.back()) != "FROM")
        return false;
    names->clear();
    /* Entries between SELECT and FROM: NAME, QUAL.NAME, NAME AS ALIAS. */
    std::vector<std::string> entry;
    for (size_t k = 1; k < tokens.size(); ++k) {
        if (tokens[k] != "," && k + 1 < tokens.size()) {
            entry.push_back(tokens[k]);
            continue;
        }
        std::string name;
        if (entry.size() == 1 && entry[0] != ".")
            name = entry[0];
        else if (entry.size() == 3 && entry[1] == "." && entry[0] != "." && entry[2] != ".")
            name = entry[2];
        else if (entry.size() == 3 && upper(entry[1]) == "AS")
            name = entry[2];
        else
            return false;
        const std::string u = upper(name);
        if (u == "DISTINCT" || u == "ALL" || u == "FROM" || u == "AS")
            return false;
        names->push_back(name);
        entry.clear();
    }
    return !names->empty();
}

struct PgStmt : Stmt {
    std::shared_ptr<PgConn> conn;
    std::string             key;
    std::string             name;
    pg::ResultPtr           res;
    int                     row = -1, rows = 0;
    ~PgStmt() override
    {
        std::lock_guard<std::mutex> lock(conn->m);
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
    /* Runs the statement: one flight. */
    bool run(std::string *why);
    int step(std::string *why) override
    {
        if (!res) {
            if (!run(why))
                return -1;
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

bool sameName(const std::string &a, const char *b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

bool PgStmt::run(std::string *why)
{
    Held busy;
    if (!conn->take(busy, why))
        return false;
    PGconn *pc = conn->pc.get();
    const pg::PqApi &api = pg::pq();
    bool onServer;
    std::vector<std::string> release, names;
    {
        std::lock_guard<std::mutex> lock(conn->m);
        PgConn::Prepared &p = conn->prepared.at(key); /* held by this request: never let go meanwhile */
        onServer = p.onServer;
        names = p.names;
        release.swap(conn->release);
    }
    std::vector<std::string> deallocate;
    for (const std::string &r : release)
        deallocate.push_back("DEALLOCATE " + r);
    std::string lost;
    const PGresult *bad = nullptr;
    std::vector<pg::ResultPtr> rs;
    bool answered;
    if (pg::pipelined()) {
        /* Parse (when not prepared yet), bind and execute, and the
         * deallocations after them: one round trip. */
        answered = pg::runPipeline(pc, [&] {
            if (!onServer && api.PQsendPrepare(pc, name.c_str(), key.c_str(), 0, nullptr) != 1) return false;
            if (api.PQsendQueryPrepared(pc, name.c_str(), 0, nullptr, nullptr, nullptr, 0) != 1) return false;
            for (const std::string &d : deallocate)
                if (api.PQsendQueryParams(pc, d.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) return false;
            return true;
        }, &rs, &lost);
    } else {
        answered = true;
        if (!onServer) {
            rs.push_back(pg::run(pc, [&] { return api.PQsendPrepare(pc, name.c_str(), key.c_str(), 0, nullptr); }, &lost));
            answered = rs.back() != nullptr;
        }
        if (answered && (onServer || api.PQresultStatus(rs.back().get()) == PGRES_COMMAND_OK)) {
            rs.push_back(pg::run(pc, [&] { return api.PQsendQueryPrepared(pc, name.c_str(), 0, nullptr, nullptr, nullptr, 0); },
                                 &lost));
            answered = rs.back() != nullptr;
        }
        for (const std::string &d : deallocate)
            if (answered)
                pg::run(pc, [&] { return api.PQsendQuery(pc, d.c_str()); }, &lost);
    }
    const size_t query = onServer ? 0 : 1; /* the execution's result */
    if (answered && !onServer && !rs.empty() && api.PQresultStatus(rs[0].get()) != PGRES_COMMAND_OK)
        bad = rs[0].get();
    else if (answered && rs.size() > query && api.PQresultStatus(rs[query].get()) != PGRES_TUPLES_OK)
        bad = rs[query].get();
    if (!answered || bad || rs.size() <= query) {
        *why = conn->failed(!answered ? lost : bad ? pg::resultMessage(bad) : pg::message(pc));
        if (!conn->broken) {
            /* Skipped with the failed command: they go with the next flight. */
            std::lock_guard<std::mutex> lock(conn->m);
            conn->release.insert(conn->release.end(), release.begin(), release.end());
        }
        return false;
    }
    if (!onServer) {
        std::lock_guard<std::mutex> lock(conn->m);
        conn->prepared.at(key).onServer = true;
    }
    busy.unlock();
    res = std::move(rs[query]);
    /* The answer's columns must be those the plan took from the list. */
    bool same = api.PQnfields(res.get()) == static_cast<int>(names.size());
    for (int i = 0; same && i < api.PQnfields(res.get()); ++i)
        same = sameName(names[static_cast<size_t>(i)], api.PQfname(res.get(), i));
    if (!same) {
        res.reset();
        *why = "the server's answer has other columns than the statement's select list (server " + pg::shown(conn->key) +
               ")";
        return false;
    }
    return true;
}

std::unique_ptr<Stmt> PgConn::prepare(const std::string &text, std::vector<std::string> *names, Failure *fail)
{
    auto s = std::make_unique<PgStmt>();
    s->conn = std::static_pointer_cast<PgConn>(shared_from_this());
    s->key = text;
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = prepared.find(text);
        if (it != prepared.end()) {
            if (names)
                *names = it->second.names;
            s->name = it->second.name;
            ++it->second.active;
            it->second.used = ++tick;
            return s;
        }
    }
    Prepared p;
    p.bytes = text.size() + kPlanShare;
    if (!selectNames(text, &p.names)) {
        /* A list whose names cannot be read here: the server describes
         * it, prepared and described in one round trip. */
        std::string lost;
        Held held;
        if (!take(held, &lost)) {
            *fail = {kStatusSqlError, lost};
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(m);
            p.name = "q" + std::to_string(++named);
        }
        PGconn *c = pc.get();
        auto sendPrepare = [&] { return pg::pq().PQsendPrepare(c, p.name.c_str(), text.c_str(), 0, nullptr); };
        auto sendDescribe = [&] { return pg::pq().PQsendDescribePrepared(c, p.name.c_str()); };
        std::vector<pg::ResultPtr> rs;
        bool answered;
        if (pg::pipelined()) {
            answered = pg::runPipeline(c, [&] { return sendPrepare() == 1 && sendDescribe() == 1; }, &rs, &lost);
        } else {
            rs.push_back(pg::run(c, sendPrepare, &lost));
            if (rs.back() && pg::pq().PQresultStatus(rs.back().get()) == PGRES_COMMAND_OK)
                rs.push_back(pg::run(c, sendDescribe, &lost));
            answered = rs.back() != nullptr;
        }
        /* The first command that failed says why (the describe after a
         * failed prepare only says that it was skipped). */
        const PGresult *bad = nullptr;
        for (const pg::ResultPtr &x : rs)
            if (x && pg::pq().PQresultStatus(x.get()) != PGRES_COMMAND_OK) {
                bad = x.get();
                break;
            }
        if (!answered || bad || rs.size() != 2) {
            *fail = {kStatusSqlError, failed(!answered ? lost : bad ? pg::resultMessage(bad) : pg::message(c))};
            return nullptr;
        }
        const pg::ResultPtr &r = rs.back();
        p.names.clear();
        for (int i = 0; i < pg::pq().PQnfields(r.get()); ++i)
            p.names.emplace_back(pg::pq().PQfname(r.get(), i));
        p.onServer = true;
    }
    const size_t budget = limits().statementBytes;
    std::lock_guard<std::mutex> lock(m);
    auto it = prepared.find(text);
    if (it == prepared.end()) {
        if (p.name.empty())
            p.name = "q" + std::to_string(++named);
        bytes += p.bytes;
        it = prepared.emplace(text, std::move(p)).first;
    } else if (p.onServer) {
        /* Another request took the text meanwhile: this one's name goes. */
        release.push_back(p.name);
    }
    if (names)
        *names = it->second.names;
    s->name = it->second.name;
    ++it->second.active;
    it->second.used = ++tick;
    fitBudget(budget);
    return s;
}

} // namespace

std::shared_ptr<Conn> serverConnection(const std::string &conninfo, const std::string &who, int status,
                                       Failure *fail)
{
    Want w;
    w.key = conninfo;
    w.isServer = true;
    w.serverKey = pg::serverOf(conninfo);
    w.who = who;
    w.status = status;
    w.good = [](Conn &c) { return !static_cast<PgConn &>(c).broken.load(); };
    w.make = [&](Failure *f) -> std::shared_ptr<Conn> {
        auto c = std::make_shared<PgConn>();
        c->server = true;
        c->key = conninfo;
        c->who = who;
        std::string why;
        c->pc = pg::connect(conninfo, false, &why);
        if (!c->pc) {
            *f = {status, "cannot connect to the server of " + who + " (" + pg::shown(conninfo) + "): " + why};
            return nullptr;
        }
        return c;
    };
    return obtain(w, fail);
}

} // namespace dataserver
