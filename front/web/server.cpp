/*
 * server.cpp - qelhost serve (server.h), on cpp-httplib.
 */
#include "server.h"

#include "audit.h"
#include "dashboard.h"
#include "gate.h"
#include "heartbeat.h"
#ifdef QEL_HAVE_METRICS
#include "metrics.h"
#endif
#include "logins.h"
#include "shared.h"
#include "web_assets.h"
#include "webconfig.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sqlite3.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace front::web {

namespace {

/* One request's turn on the cluster's connections.  As a turn ends, at
 * most every kTrimSeconds, the memory the reads freed goes back to the
 * system (malloc_trim also returns free pages in the middle of the heap),
 * so that the server's resident memory follows what it holds rather than
 * the largest read so far.  Not after every turn: the pages given back are
 * faulted in again by the next read, which slowed every refresh. */
class ClusterTurn {
  public:
    static constexpr auto kTrimSeconds = std::chrono::seconds(10);

    explicit ClusterTurn(std::mutex &m) : lock_(m) {}
    ~ClusterTurn()
    {
#if defined(__GLIBC__)
        /* Read and set under the turn's lock. */
        static std::chrono::steady_clock::time_point last;
        auto now = std::chrono::steady_clock::now();
        if (now - last >= kTrimSeconds) {
            malloc_trim(0);
            last = now;
        }
#endif
    }
    ClusterTurn(const ClusterTurn &) = delete;
    ClusterTurn &operator=(const ClusterTurn &) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
};

/* What the browser may do with the page: its own script and style only, no
 * inline script (an agent's value that became markup could not run), no
 * frames, no form posts elsewhere. */
constexpr const char *kPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr const char *kPostHeader = "X-QEL-Dashboard";
/* The number of the read that answered (1, 2, ...): equal numbers are one
 * shared read. */
constexpr const char *kReadHeader = "X-QEL-Read";
constexpr size_t      kMaxBody = 64 * 1024;
/* A worker serves one connection at a time, for as long as it is kept
 * alive (two seconds after an answer): the gate starts workers as
 * connections need them, up to its maxWorkers, and hands them only
 * connections whose request has come.  A worker that waits for a shared
 * read costs only its stack. */
constexpr size_t      kKeepAliveRequests = 100;
/* A wrong login is answered after this long, whatever else happens; the
 * gate makes an address's repeated failures wait longer, without a worker. */
constexpr auto        kFailedLoginDelay = std::chrono::milliseconds(500);

/* The user of the request the worker serves ("" without logins). */
thread_local std::string t_user;

void json(httplib::Response &res, const std::string &body, int status = 200)
{
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

bool fromPage(const httplib::Request &req, httplib::Response &res)
{
    if (req.get_header_value(kPostHeader) == "1") return true;
    json(res, "{\"ok\":false,\"error\":" + jsonString(std::string("requests need the header ") + kPostHeader + ": 1") +
                  "}",
         403);
    return false;
}

/* On a loopback address, a request must name this machine as its host: a
 * web site whose name was made to point at 127.0.0.1 (DNS rebinding) gets
 * nothing.  Other addresses are reached under names the server cannot know. */
bool loopback(const std::string &bind)
{
    return bind.compare(0, 4, "127.") == 0 || bind == "::1" || bind == "localhost";
}

bool knownHost(const std::string &host, int port)
{
    std::string p = ":" + std::to_string(port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == name + p || (port == 80 && host == name)) return true;
    /* Any address of 127.0.0.0/8, written as one: a name that only starts
     * like one (127.0.0.1.example.com) is a name anybody can point here. */
    std::string name = host;
    if (host.size() > p.size() && host.compare(host.size() - p.size(), p.size(), p) == 0)
        name = host.substr(0, host.size() - p.size());
    else if (port != 80)
        return false;
    in_addr a{};
    return inet_pton(AF_INET, name.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string outcomeOf(const std::string &body)
{
    if (body.compare(0, 10, "{\"ok\":true") == 0) return "ok";
    size_t at = body.find("\"error\":\"");
    if (at == std::string::npos) return "error";
    at += 9;
    size_t end = at;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    return "error: " + body.substr(at, std::min(end, body.size()) - at);
}

} // namespace

int serve(const ServeOptions &o)
{
    /* The web configuration and the audit trail first: a fault in either
     * stops serve before anything listens. */
    WebConfig config;
    if (!o.webConfig.empty()) {
        std::string why;
        if (!loadWebConfig(o.webConfig, &config, &why)) {
            std::fprintf(stderr, "qelhost: web configuration %s\n", why.c_str());
            return 1;
        }
    }
    /* Off loopback, whoever reaches the address could read the cluster and
     * run heartbeats: only with TLS and logins, or when told so. */
    if (!loopback(o.bind) && !o.insecure && !(config.tls && !config.users.empty())) {
        std::string lacks;
        if (!o.webConfig.empty())
            lacks = " (" + o.webConfig + " lacks " +
                    (config.tls ? "basic_auth_users" : config.users.empty() ? "both" : "tls_server_config") + ")";
        std::fprintf(stderr,
                     "qelhost: refusing to serve on %s without TLS and logins: anyone who reaches it could read the "
                     "cluster and run heartbeats; give --web-config FILE with tls_server_config and "
                     "basic_auth_users%s, or --insecure to serve it as it is\n",
                     o.bind.c_str(), lacks.c_str());
        return 1;
    }
    Audit audit;
    {
        std::string why;
        if (!audit.open(o.auditLog, &why)) {
            std::fprintf(stderr, "qelhost: %s\n", why.c_str());
            return 1;
        }
    }
    Logins logins(config.users);

    /* SIGINT and SIGTERM go to the watcher thread alone: blocked here before
     * any thread starts, so every worker inherits the mask. */
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

#if defined(__GLIBC__)
    /* A read of a large cluster allocates hundreds of MB and frees them; the
     * C library keeps freed memory in the arena of the thread that freed it
     * and gives each new worker thread an arena of its own (up to eight per
     * core), so a server whose reads ran on many workers held one read's
     * peak per arena (256 agents: 200 MB more after each of the first reads).
     * Reads run one at a time (a read's views and groups side by side, on
     * threads that come and go): one arena keeps the peak of one. */
    mallopt(M_ARENA_MAX, 1);
    /* Fixed thresholds: the C library otherwise raises its mmap threshold to
     * the largest block freed so far (up to 32 MB), after which every large
     * answer and row buffer comes from the heap and leaves holes there that
     * the next read of another shape cannot fill: resident memory grew by a
     * few MB a minute under a steady load.  Blocks from 256 KiB are mapped
     * and unmapped on their own, and free memory above 1 MiB at the heap's
     * top goes back at once. */
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    std::string error;
    sqlite3 *db = openReadOnly(o.dir, &error);
    if (!db) {
        std::fprintf(stderr, "qelhost: %s\n", error.c_str());
        return 1;
    }
    /* The state's views read side by side, each on a connection of its own
     * (the first is db). */
    std::vector<sqlite3 *> viewDbs{db};
    auto closeAll = [&viewDbs] {
        for (sqlite3 *v : viewDbs) sqlite3_close(v);
        viewDbs.clear();
    };
    while (viewDbs.size() < viewCount()) {
        sqlite3 *v = openReadOnly(o.dir, &error);
        if (!v) {
            std::fprintf(stderr, "qelhost: %s\n", error.c_str());
            closeAll();
            return 1;
        }
        viewDbs.push_back(v);
    }
    std::mutex cluster; /* one request at a time on the connections and the data server */
    /* Reads of the state and of SQL statements, shared by the viewers that
     * ask at the same time (shared.h). */
    SharedReads shared{std::chrono::milliseconds(o.maxAgeMillis)};

    std::unique_ptr<httplib::Server> server;
    if (config.tls) {
        server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &ctx) {
            std::string why;
            if (configureTls(&ctx, config, &why)) return true;
            std::fprintf(stderr, "qelhost: web configuration %s: %s\n", o.webConfig.c_str(), why.c_str());
            return false;
        });
        if (!server->is_valid()) {
            closeAll();
            return 1;
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    httplib::Server &svr = *server;
    /* Connections reach the workers through the gate (gate.h): a worker
     * takes a connection once its request is there. */
    GateLimits gateLimits;
    Gate gate(config.tls, gateLimits);
    gate.install();
    svr.new_task_queue = [&gate] { return gate.newPool(); };
    svr.set_logger([](const httplib::Request &, const httplib::Response &) { answerWritten(); });
    svr.set_keep_alive_timeout(gateLimits.keepAliveSeconds);
    svr.set_keep_alive_max_count(kKeepAliveRequests);
    /* The headers and the body are separate writes: with Nagle's algorithm
     * the body waits for the client's delayed ACK of the headers, 40 ms on
     * Linux, which was most of a small answer's time. */
    svr.set_tcp_nodelay(true);
    svr.set_read_timeout(5, 0);
    svr.set_payload_max_length(kMaxBody);
    svr.set_default_headers({{"Content-Security-Policy", kPolicy},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"X-Frame-Options", "DENY"},
                             {"Cache-Control", "no-store"}});

    std::atomic<int> port{o.port};
    const bool onLoopback = loopback(o.bind);
    svr.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        t_user.clear();
        if (onLoopback && !knownHost(req.get_header_value("Host"), port.load())) {
            requestArrived();
            json(res, "{\"ok\":false,\"error\":\"unknown host\"}", 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!logins.enabled()) return httplib::Server::HandlerResponse::Unhandled;
        std::string         user;
        Logins::Check       check = logins.check(req.get_header_value("Authorization"), &user);
        if (check == Logins::Check::Ok) {
            t_user = user;
            return httplib::Server::HandlerResponse::Unhandled;
        }
        requestArrived();
        if (check == Logins::Check::Failed) {
            audit.log("login", user, req.remote_addr, "failed");
            std::this_thread::sleep_for(kFailedLoginDelay);
            /* The address's wait runs from the answer. */
            gate.loginFailed(req.remote_addr);
            closeAfterThisAnswer();
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"qelhost\", charset=\"UTF-8\"");
        res.set_content("a login is needed\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });

    svr.Get("/", [](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        res.set_content(kPageHtml, "text/html; charset=utf-8");
    });
    svr.Get("/app.js", [](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        res.set_content(kAppJs, "text/javascript; charset=utf-8");
    });
    svr.Get("/app.css", [](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        res.set_content(kAppCss, "text/css; charset=utf-8");
    });
    /* The state: one read for the viewers that ask while it runs, or
     * within maxAgeMillis after it. */
    svr.Get("/api/state", [&](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        SharedReads::Result r = shared.get("state", [&] {
            ClusterTurn turn(cluster);
            return Reply{stateJson(viewDbs, o.limits)};
        });
        std::string body = r.reply->body;
        body.insert(1, "\"refresh\":" + std::to_string(o.refreshSeconds) + ",");
        res.set_header(kReadHeader, std::to_string(r.read));
        json(res, body, r.reply->status);
    });
    /* Prometheus: one scrape of the cluster per request; the counters run
     * on for the life of the server. */
#ifdef QEL_HAVE_METRICS
    Scraper scraper;
    svr.Get("/metrics", [&](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        ClusterTurn turn(cluster);
        try {
            res.set_content(scraper.scrape(db), "text/plain; version=0.0.4; charset=utf-8");
        } catch (const std::exception &e) {
            res.status = 500;
            res.set_content(std::string("metrics: ") + e.what() + "\n", "text/plain; charset=utf-8");
        }
    });
#else
    svr.Get("/metrics", [](const httplib::Request &, httplib::Response &res) {
        requestArrived();
        res.status = 501;
        res.set_content("this build has no metrics (it needs Debian's prometheus-cpp-dev)\n",
                        "text/plain; charset=utf-8");
    });
#endif
    svr.Post("/api/heartbeat", [&](const httplib::Request &req, httplib::Response &res) {
        requestArrived();
        if (!fromPage(req, res)) {
            audit.log("heartbeat", t_user, req.remote_addr, "refused: no " + std::string(kPostHeader) + " header");
            return;
        }
        ClusterTurn turn(cluster);
        std::string body = heartbeatJson(db, o.limits);
        /* No answer read before the heartbeat is served after it. */
        shared.invalidate();
        audit.log("heartbeat", t_user, req.remote_addr, outcomeOf(body));
        json(res, body);
    });
    /* A statement of the SQL box: requests with the same text share one
     * run, as the state does.  A statement that let the agents check in (a
     * heartbeat in SQL, qel_checkin()) changed the cluster: its answer goes
     * only to those who shared its run, and the kept answers are dropped. */
    svr.Post("/api/sql", [&](const httplib::Request &req, httplib::Response &res) {
        requestArrived();
        if (!fromPage(req, res)) {
            audit.log("sql", t_user, req.remote_addr, "refused: no " + std::string(kPostHeader) + " header", &req.body);
            return;
        }
        SharedReads::Result r = shared.get("sql:" + req.body, [&] {
            ClusterTurn turn(cluster);
            unsigned long long before = sql::checkIns();
            Reply reply;
            reply.body = sqlJson(db, req.body, o.limits);
            reply.status = reply.body.compare(0, 10, "{\"ok\":true") == 0 ? 200 : 400;
            if (sql::checkIns() != before) {
                reply.reusable = false;
                shared.invalidate();
            }
            return reply;
        });
        audit.log("sql", t_user, req.remote_addr, outcomeOf(r.reply->body), &req.body);
        res.set_header(kReadHeader, std::to_string(r.read));
        json(res, r.reply->body, r.reply->status);
    });

    /* The watcher: prints the address once the server listens, and stops
     * it on SIGINT or SIGTERM (or when listening ended on its own). */
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        bool announced = false, stopping = false;
        timespec tick{0, 20 * 1000 * 1000};
        while (!done.load()) {
            if (!announced && svr.is_running()) {
                announced = true;
                std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
                std::printf("qelhost: dashboard of %s at %s://%s:%d/ (SIGINT or SIGTERM stops it)\n", o.dir.c_str(),
                            config.tls ? "https" : "http", host.c_str(), port.load());
                std::fflush(stdout);
            }
            /* A signal that came before the server listened stops it as
             * soon as it does. */
            if (stopping && svr.is_running()) svr.stop();
            int sig = sigtimedwait(&stopSignals, nullptr, &tick);
            if ((sig == SIGINT || sig == SIGTERM) && !stopping) {
                std::fprintf(stderr, "qelhost: %s, stopping\n", sig == SIGINT ? "interrupted" : "terminated");
                stopping = true;
                stopAll();
                sqlite3_interrupt(db);
                svr.stop();
            }
        }
    });

    bool ok;
    if (o.drive) {
        ok = o.drive(svr);
    } else if (o.port == 0) {
        port = svr.bind_to_any_port(o.bind);
        ok = port > 0 && svr.listen_after_bind();
    } else {
        ok = svr.listen(o.bind, o.port);
    }
    int err = errno;
    done = true;
    watcher.join();
    int rc = 0;
    if (!ok && !o.drive) {
        std::fprintf(stderr, "qelhost: cannot listen on %s port %d: %s\n", o.bind.c_str(), o.port,
                     err ? std::strerror(err) : "address not usable");
    }
    if (!ok) rc = 1;
    {
        ClusterTurn turn(cluster);
        closeAll();
    }
    releaseGraphviz();
    return rc;
}

} // namespace front::web
