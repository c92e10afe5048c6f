/*
 * backend_postgres.cpp - the PostgreSQL back end: a database on a server,
 * reached through libpq (pgserver.h, pqapi.h).  Built only where libpq is
 * found; backend_none.cpp takes its place elsewhere.  It may call the
 * back-end interface, the connections kept and the server code.
 */
#include "backend.h"
#include "pgserver.h"
#include "pqapi.h"

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

namespace subhost::ds {

namespace {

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
        std::string sql = "DEALLOCATE " + oldest->second.name, why;
        pg::ResultPtr r = pg::run(pc.get(), [&] { return pg::pq().PQsendQuery(pc.get(), sql.c_str()); }, &why);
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
            PGconn *pc = conn->pc.get();
            std::string lost;
            res = pg::run(pc, [&] { return pg::pq().PQsendQueryPrepared(pc, name.c_str(), 0, nullptr, nullptr, nullptr, 0); },
                          &lost);
            if (!res || pg::pq().PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
                *why = conn->failed(res ? pg::message(pc) : lost);
                res.reset();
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
        PGconn *c = pc.get();
        std::string lost;
        auto sendPrepare = [&] { return pg::pq().PQsendPrepare(c, p.name.c_str(), text.c_str(), 0, nullptr); };
        auto sendDescribe = [&] { return pg::pq().PQsendDescribePrepared(c, p.name.c_str()); };
        std::vector<pg::ResultPtr> rs;
        bool answered;
        if (pg::pipelined()) {
            /* Prepared and described in one round trip. */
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

} // namespace

/* The session's connection to the server named by `conninfo`: the one kept
 * while it is good, else a new one.  `who` names the node (or the hub) in
 * the reason of a failed connection. */
std::shared_ptr<Conn> serverConnection(const std::string &conninfo, const std::string &who, int status,
                                       Failure *fail)
{
    Connections &sv = connections();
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

} // namespace subhost::ds
