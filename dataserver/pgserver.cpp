/*
 * pgserver.cpp - connections to PostgreSQL servers through libpq.
 *
 * Every connection the host makes to a server is made here, so that every
 * one of them is bounded the same way: connect_timeout for the connection
 * attempt (a connection string may set its own), statement_timeout for each
 * statement, and read-only sessions for the data server's reads.
 */
#include "pgserver.h"

#include "backend.h"

#include "dynlib.h"
#include "pqapi.h"
#include "hostdiag.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace dataserver::pg {

namespace {

struct Loaded {
    PqApi       api{};
    bool        ok = false;
    std::string why;
};

const Loaded &loaded()
{
    static const Loaded l = [] {
        Loaded r;
        void *lib = hostdiag::dynlib::open(QEL_LIBPQ_NAME, &r.why);
        if (!lib) {
            r.why = "libpq cannot be loaded: " + r.why;
            return r;
        }
        /* Kept loaded for the life of the process: connections may live
         * until its end. */
#define QEL_LIBPQ_FIND(f)                                                      \
    r.api.f = reinterpret_cast<decltype(&::f)>(hostdiag::dynlib::symbol(lib, #f));       \
    if (!r.api.f) {                                                            \
        r.why = "libpq " QEL_LIBPQ_NAME " has no " #f;                         \
        return r;                                                              \
    }
        QEL_LIBPQ_FUNCTIONS(QEL_LIBPQ_FIND)
#undef QEL_LIBPQ_FIND
#define QEL_LIBPQ_FIND_OPTIONAL(f) r.api.f = reinterpret_cast<decltype(&::f)>(hostdiag::dynlib::symbol(lib, #f));
        QEL_LIBPQ_OPTIONAL(QEL_LIBPQ_FIND_OPTIONAL)
#undef QEL_LIBPQ_FIND_OPTIONAL
        r.ok = true;
        return r;
    }();
    return l;
}

/* How long data sent may go unacknowledged, and an idle connection's
 * keepalive probes unanswered, before the system ends the connection. */
constexpr int kUserTimeoutMillis = 10000;
/* The keepalive probes' interval (seconds), set below with the others. */
constexpr int kKeepaliveIntervalSeconds = 2;

/* Set by the front end, read by requests on any thread. */
std::atomic<int> &connectSeconds()
{
    static std::atomic<int> s{5};
    return s;
}

std::atomic<int> &statementMillis()
{
    static std::atomic<int> ms{30000};
    return ms;
}

/* libpq's messages end in a newline and continue on indented lines. */
std::string oneLine(const char *text)
{
    std::string out;
    bool blank = false;
    for (const char *p = text ? text : ""; *p; ++p) {
        char ch = *p;
        if (ch == '\n' || ch == '\r' || ch == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += ch;
    }
    return out.empty() ? std::string("no message from libpq") : out;
}

struct OptionsFree {
    void operator()(PQconninfoOption *o) const { pq().PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

/* libpq's reason for a string it cannot parse is left out: it quotes the
 * string's pieces, and one of them may be a password. */
Options parse(const std::string &conninfo, std::string *why)
{
    if (!pqLoad(why)) return nullptr;
    char *err = nullptr;
    Options o(pq().PQconninfoParse(conninfo.c_str(), &err));
    if (!o && why)
        *why = err ? "not a connection string: libpq cannot parse it" : "out of memory";
    pq().PQfreemem(err);
    return o;
}

} // namespace

bool pqLoad(std::string *why)
{
    const Loaded &l = loaded();
    if (!l.ok && why) *why = l.why;
    return l.ok;
}

const PqApi &pq()
{
    return loaded().api;
}

void ConnCloser::operator()(PGconn *c) const { pq().PQfinish(c); }
void ResultClearer::operator()(PGresult *r) const { pq().PQclear(r); }

namespace {

/* The parsed settings as a key=value string, without the password; dbname
 * replaced when `dbname` is given. */
std::string rebuild(const std::string &conninfo, const std::string *dbname)
{
    Options o = parse(conninfo, nullptr);
    if (!o)
        return "(a connection string libpq cannot parse)";
    std::string out;
    for (PQconninfoOption *p = o.get(); p->keyword; ++p) {
        std::string key = p->keyword;
        if (key == "password" || (key == "dbname" && dbname))
            continue;
        if (!p->val)
            continue;
        std::string v = p->val, quoted;
        bool plain = !v.empty();
        for (char ch : v) {
            if (ch == '\'' || ch == '\\')
                quoted += '\\';
            quoted += ch;
            plain = plain && ch != ' ' && ch != '\'' && ch != '\\';
        }
        out += (out.empty() ? "" : " ") + key + "=" + (plain ? v : "'" + quoted + "'");
    }
    if (dbname)
        out += (out.empty() ? "" : " ") + std::string("dbname=") + *dbname;
    return out;
}

} // namespace

std::string shown(const std::string &conninfo) { return rebuild(conninfo, nullptr); }

std::string withDatabase(const std::string &conninfo, const std::string &dbname)
{
    return rebuild(conninfo, &dbname);
}

bool checkName(const std::string &conninfo, std::string *why)
{
    Options o = parse(conninfo, why);
    if (!o)
        return false;
    for (PQconninfoOption *p = o.get(); p->keyword; ++p)
        if (p->val && std::string(p->keyword) == "password") {
            if (why)
                *why = "a connection string kept at the hub must not hold a password (use a password file, a "
                       "service file or PGPASSWORD)";
            return false;
        }
    return true;
}

std::string serverOf(const std::string &conninfo)
{
    Options o = parse(conninfo, nullptr);
    if (!o)
        return conninfo;
    std::string host, port;
    for (PQconninfoOption *p = o.get(); p->keyword; ++p) {
        std::string key = p->keyword;
        if (!p->val)
            continue;
        if (key == "host" || key == "hostaddr")
            host = host.empty() ? p->val : host + "/" + p->val;
        else if (key == "port")
            port = p->val;
        else if (key == "service" && host.empty())
            host = std::string("service ") + p->val;
    }
    return (host.empty() ? std::string("(default host)") : host) + ":" + (port.empty() ? "5432" : port);
}

ConnPtr connect(const std::string &conninfo, bool write, std::string *why)
{
    Options parsed = parse(conninfo, why);
    if (!parsed)
        return nullptr;
    std::string timeout = std::to_string(connectSeconds());
    /* The session's settings go with the start-up packet, not as a
     * statement after it: no round trip of their own.  The connection
     * string's own options come after them and win. */
    std::string options = "-c statement_timeout=" + std::to_string(statementMillis());
    if (!write)
        options += " -c default_transaction_read_only=on";
    for (PQconninfoOption *p = parsed.get(); p->keyword; ++p)
        if (p->val && *p->val && std::string(p->keyword) == "options")
            options += std::string(" ") + p->val;
    /* The connection string comes last: its own settings win.  TCP
     * keepalives probe an idle connection after 5 s, every 2 s, and give up
     * after 3 unanswered probes, and data sent may go unacknowledged for at
     * most 10 s: a server host or network that went away is noticed within
     * seconds rather than by the system's defaults (hours).  A Unix socket
     * ignores them. */
    const char *keys[] = {"connect_timeout", "application_name", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname", "options", nullptr};
    const std::string user = std::to_string(kUserTimeoutMillis);
    const std::string interval = std::to_string(kKeepaliveIntervalSeconds);
    const char *values[] = {timeout.c_str(), "qelhost", "1", "5", interval.c_str(), "3", user.c_str(),
                            conninfo.c_str(), options.c_str(), nullptr};
    ++roundTrips();
    ConnPtr c(pq().PQconnectdbParams(keys, values, 1));
    if (!c) {
        *why = "out of memory";
        return nullptr;
    }
    if (pq().PQstatus(c.get()) != CONNECTION_OK) {
        *why = message(c.get());
        return nullptr;
    }
    return c;
}

std::string message(const PGconn *c)
{
    return c ? oneLine(pq().PQerrorMessage(c)) : std::string("out of memory");
}

namespace {

/* The error the system ended a connection with, in words; false while it
 * has none.  Read only when poll says there is one (reading clears it).
 * ETIMEDOUT: the peer acknowledged nothing for the user timeout (data
 * sent) or the keepalive probes (an idle wait), where libpq would say only
 * that the server closed the connection. */
bool socketFailed(int fd, std::string *why)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err == 0)
        return false;
    if (err == ETIMEDOUT)
        *why = "the server stopped answering: nothing sent to it was acknowledged for " +
               std::to_string(kUserTimeoutMillis / 1000) +
               " s (TCP keepalive and user timeout); the connection was closed";
    else if (err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN || err == ENETDOWN)
        /* The system ends a connection with the last routing error it met
         * in place of the timeout when the way to the server went away
         * while it waited. */
        *why = "the server stopped answering: nothing sent to it was acknowledged for " +
               std::to_string(kUserTimeoutMillis / 1000) + " s and the way to it is gone (" + std::strerror(err) +
               "); the connection was closed";
    else
        *why = std::string("the connection to the server failed: ") + std::strerror(err);
    return true;
}

/* Whether the idle connection's keepalive probes are unanswered now (false
 * for a Unix socket), and the milliseconds since the server last answered. */
bool probesUnanswered(int fd, uint32_t *sinceAnswer)
{
    tcp_info ti{};
    socklen_t len = sizeof ti;
    /* A kernel older or newer than the C library's header gives back fewer
     * or more bytes: enough when they cover the fields read here. */
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_last_ack_recv) + sizeof ti.tcpi_last_ack_recv)
        return false;
    *sinceAnswer = ti.tcpi_last_ack_recv;
    return ti.tcpi_probes > 0;
}

/* A kept connection the system ended while it was idle.  One whose
 * keepalive probes go unanswered is not used until they are answered or
 * the system ends it: data sent on it would start the user timeout over
 * (the system measures it from the first data left unacknowledged), so a
 * server that went away while the connection was idle would be waited for
 * up to twice as long. */
bool diedIdle(PGconn *c, std::string *why)
{
    const int fd = c ? pq().PQsocket(c) : -1;
    if (fd < 0)
        return false;
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR) && socketFailed(fd, why))
        return true;
    uint32_t since = 0;
    if (!probesUnanswered(fd, &since))
        return false;
    /* The system ends it at its first probe after the user timeout. */
    const int64_t leftMs = int64_t{kUserTimeoutMillis} + 1000 * (kKeepaliveIntervalSeconds + 1) - int64_t{since};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(leftMs, 0));
    while (std::chrono::steady_clock::now() < until) {
        if (hostdiag::interrupts::requested()) {
            *why = "interrupted";
            return true;
        }
        pollfd q{fd, 0, 0};
        if (poll(&q, 1, 100) == 1) {
            /* Ended: with the system's reason, or else the request meets it. */
            return (q.revents & POLLERR) && socketFailed(fd, why);
        }
        if (!probesUnanswered(fd, &since))
            return false; /* answered: the connection is good */
    }
    return false;
}

/* Closes a connection libpq still takes for good: it reads the end of it
 * and is never used again. */
void closeDead(PGconn *c, int fd)
{
    shutdown(fd, SHUT_RDWR);
    pq().PQconsumeInput(c);
}

/* Waits until libpq has the next result without blocking on the socket
 * past the deadline; false with the reason when the server said nothing in
 * time (the connection is then closed: libpq sees it so, and it is never
 * waited on again) or the connection failed. */
bool awaitInput(PGconn *c, std::chrono::steady_clock::time_point deadline, bool bounded, std::string *why)
{
    while (pq().PQisBusy(c)) {
        /* In slices: an interrupt ends the wait within one. */
        constexpr int kSlice = 100;
        int wait = kSlice;
        bool last = false;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count();
            wait = left > kSlice ? kSlice : left > 0 ? static_cast<int>(left) : 0;
            last = left <= kSlice;
        }
        pollfd p{pq().PQsocket(c), POLLIN, 0};
        int ready = p.fd < 0 ? -1 : poll(&p, 1, wait);
        if (ready == 0 && !last && hostdiag::interrupts::requested()) {
            /* The server's answer is not waited for: the connection is
             * closed, as after a server that said nothing in time. */
            shutdown(p.fd, SHUT_RDWR);
            pq().PQconsumeInput(c);
            *why = "interrupted";
            return false;
        }
        if (ready == 0 && !last)
            continue;
        if (ready == 0) {
            closeDead(c, p.fd);
            *why = "no answer from the server within " +
                   std::to_string((statementMillis() + 999) / 1000 + connectSeconds()) +
                   " s (statement timeout and connect timeout); the connection was closed";
            return false;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (p.revents & POLLERR) && socketFailed(p.fd, why)) {
            closeDead(c, p.fd);
            return false;
        }
        if (ready < 0 || !pq().PQconsumeInput(c)) {
            *why = message(c);
            return false;
        }
    }
    return true;
}

std::chrono::steady_clock::time_point deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(statementMillis()) +
           std::chrono::seconds(connectSeconds());
}

} // namespace

ResultPtr run(PGconn *c, const std::function<int()> &send, std::string *why)
{
    ++roundTrips();
    /* A kept connection may have died while it was idle. */
    if (diedIdle(c, why)) {
        closeDead(c, pq().PQsocket(c));
        return nullptr;
    }
    if (!c || send() != 1) {
        *why = message(c);
        return nullptr;
    }
    const auto until = deadline();
    ResultPtr last;
    for (;;) {
        if (!awaitInput(c, until, statementMillis() > 0, why)) {
            while (ResultPtr(pq().PQgetResult(c))) {
            }
            return nullptr;
        }
        ResultPtr r(pq().PQgetResult(c));
        if (!r)
            break;
        ExecStatusType st = pq().PQresultStatus(r.get());
        bool failed = last && pq().PQresultStatus(last.get()) == PGRES_FATAL_ERROR;
        if (!failed || st == PGRES_FATAL_ERROR)
            last = std::move(r);
    }
    if (!last)
        *why = message(c);
    return last;
}

bool pipelined()
{
    return pq().PQenterPipelineMode && pq().PQexitPipelineMode && pq().PQpipelineSync;
}

bool runPipeline(PGconn *c, const std::function<bool()> &send, std::vector<ResultPtr> *results, std::string *why)
{
    ++roundTrips();
    results->clear();
    if (diedIdle(c, why)) {
        closeDead(c, pq().PQsocket(c));
        return false;
    }
    bool sent = c && pq().PQenterPipelineMode(c) == 1 && send() && pq().PQpipelineSync(c) == 1;
    if (!sent) {
        *why = message(c);
        if (c)
            pq().PQexitPipelineMode(c);
        return false;
    }
    const auto until = deadline();
    int empty = 0; /* a command's results end with a null; two in a row: nothing more comes */
    for (;;) {
        if (!awaitInput(c, until, statementMillis() > 0, why))
            return false; /* the connection is closed: it leaves pipeline mode with it */
        ResultPtr r(pq().PQgetResult(c));
        if (!r) {
            if (++empty == 2) {
                *why = message(c);
                return false;
            }
            continue;
        }
        empty = 0;
        if (pq().PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC)
            break;
        results->push_back(std::move(r));
    }
    pq().PQexitPipelineMode(c);
    return true;
}

std::string resultMessage(const PGresult *r)
{
    return oneLine(pq().PQresultErrorMessage(r));
}

bool alive(const PGconn *c)
{
    return c && pq().PQstatus(c) == CONNECTION_OK;
}

bool exec(PGconn *c, const std::string &sql, std::string *why, const std::vector<std::string> &params,
          std::vector<std::vector<std::string>> *rows)
{
    std::vector<const char *> values;
    for (const std::string &p : params)
        values.push_back(p.c_str());
    std::string lost;
    ResultPtr r = run(c, [&] {
        return params.empty() ? pq().PQsendQuery(c, sql.c_str())
                              : pq().PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                       values.data(), nullptr, nullptr, 0);
    }, &lost);
    ExecStatusType st = r ? pq().PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        *why = r ? oneLine(pq().PQresultErrorMessage(r.get())) : lost;
        if (*why == "no message from libpq")
            *why = message(c);
        return false;
    }
    if (rows) {
        rows->clear();
        int n = pq().PQntuples(r.get()), m = pq().PQnfields(r.get());
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < m; ++j)
                row.emplace_back(pq().PQgetvalue(r.get(), i, j), static_cast<size_t>(pq().PQgetlength(r.get(), i, j)));
            rows->push_back(std::move(row));
        }
    }
    return true;
}

void setTimeouts(int connectSecs, int statementMs)
{
    connectSeconds() = connectSecs < 1 ? 1 : connectSecs;
    statementMillis() = statementMs < 0 ? 0 : statementMs;
}

int connectTimeout() { return connectSeconds(); }

} // namespace dataserver::pg

namespace dataserver {

int longestExchange()
{
    return pg::statementTimeout() + pg::connectTimeout() * 1000;
}

} // namespace dataserver

namespace dataserver::pg {
int statementTimeout() { return statementMillis(); }

} // namespace dataserver::pg
