/*
 * qelhost.cpp - the substitute host's command-line tool.
 *
 *   qelhost selftest              loads every plug-in, prints its version
 *                                 answer and runs one query without filters
 *   qelhost sql DIR [SQL]         runs SQL on a cluster (every plug-in table,
 *        [-f FILE] [--strict]     QEL_MESSAGES, QEL_REQUESTS, QEL_ABSENT and the
 *        [--requests]             hub's own tables); without SQL or -f: an interactive
 *                                 prompt; --requests: a line per plug-in
 *                                 table on the requests it made
 *   qelhost run DIR TABLE [COL=VALUE]...
 *                                 one plug-in query with index filters, rows
 *                                 as the plug-in hands them over
 *   qelhost heartbeat DIR         the reachable agents check in, then a
 *        [--strict]               heartbeat request of the status plug-in
 *   qelhost checkin DIR           the reachable agents register at the hub
 *                                 again
 *   qelhost tables                the plug-in tables and their columns
 *   qelhost create DIR            an empty cluster
 *   qelhost upgrade DIR           the filter indexes for a cluster made before them
 *   qelhost serve DIR [--port N]  the dashboard of the cluster over HTTP, on
 *        [--bind ADDR]            127.0.0.1 unless --bind says otherwise
 *   qelhost metrics DIR           one Prometheus scrape of the cluster, to
 *        [--output FILE]          stdout or to FILE replaced at once
 *   qelhost demo DIR [--seed N] [--clusters N] [--subsystems N] [--sq-groups N]
 *        [--ds-groups N] [--queues N] [--messages N] [--locks N]
 *        [--structures N] [--unreachable N]
 *                                 a generated cluster
 *
 * Options everywhere: --format table|csv|json|line, --plugins DIR,
 * --trace [MODULE[.FUNC]=]LEVEL (repeatable), --trace-file PATH, --help;
 * qelhost --version.
 * Exit status: 0 success, 1 failure (for heartbeat also: the agents could
 * not check in, or its result or one of its node-status writes failed; with
 * --strict also E or W messages or a failed request), 2 bad usage.
 */
#include "dataserver.h"
#include "demo.h"
#include "fanout.h"
#include "front.h"
#include "heartbeat.h"
#include "hubstate.h"
#include "output.h"
#include "args.h"
#include "process.h"
#include "shell.h"
#include "outtables.h"
#include "qelframe.h"
#include "subhost.h"
#ifdef QEL_HAVE_WEB
#include "server.h"
#endif
#ifdef QEL_HAVE_METRICS
#include "metrics.h"
#endif

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#ifdef QEL_WEB_PROGRAM
#include <unistd.h>
#endif
#include <vector>

namespace {

using front::cli::Args;
using front::cli::help;
using front::cli::isCommand;
using front::cli::parseInt;
using front::cli::usage;
using front::sql::Format;

/* The plug-ins' version, which the tool shares. */
constexpr const char *kVersion = "V130";

int version()
{
#if defined(__s390x__)
    const char *arch = "s390x";
#elif defined(__sparc__) && defined(__arch64__)
    const char *arch = "sparc64";
#elif defined(__sparc__)
    const char *arch = "sparc";
#elif defined(__i386__)
    const char *arch = "i686";
#elif defined(__x86_64__)
    const char *arch = "x86_64";
#else
    const char *arch = "unknown";
#endif
    std::printf("qelhost %s (built %s %s, %s, SQLite %s)\n", kVersion, __DATE__, __TIME__, arch, sqlite3_libversion());
    return 0;
}

int fail(const std::string &why)
{
    std::fprintf(stderr, "qelhost: %s\n", why.c_str());
    return 1;
}

void listTables(FILE *out);

/* The tables as rows in the format asked for; the table format keeps the
 * compact list, one line per table. */
int tablesCommand(const Args &a)
{
    if (!a.positional.empty()) return usage("tables takes no arguments");
    if (a.format == Format::Table) return listTables(stdout), 0;
    front::sql::ResultSet rs;
    rs.columns = {"TABLENAME", "MODULE", "ROWSIZE", "COLUMNS", "REQUIRED"};
    auto text = [](std::string v) {
        front::sql::Value x;
        x.kind = front::sql::Value::Text;
        x.s = std::move(v);
        return x;
    };
    for (const subhost::OutTable *t : subhost::outTables()) {
        std::string cols, req;
        for (int i = 0; i < t->count; ++i) cols += std::string(i ? " " : "") + t->columns[i].name;
        for (const char *const *r = t->required; r && *r; ++r) req += (req.empty() ? "" : " ") + std::string(*r);
        front::sql::Value size;
        size.kind = front::sql::Value::Integer;
        size.i = t->rowSize;
        rs.rows.push_back({text(t->table), text(t->module), size, text(cols), text(req)});
    }
    front::sql::write(stdout, rs, a.format);
    return 0;
}

/* ---- selftest ---- */

int selftest()
{
    int failures = 0;
    for (const std::string &m : subhost::moduleNames()) {
        std::string err;
        auto p = subhost::Plugin::load(subhost::pluginPath(m), &err);
        if (!p) {
            std::fprintf(stderr, "qelhost: %s\n", err.c_str());
            ++failures;
            continue;
        }
        subhost::VersionInfo v = p->version();
        subhost::QueryResult r = subhost::runQuery(*p, 0);
        std::printf("%-8s %s %s %s  start %d, end %d after %zu rows, terminate %d\n", p->name().c_str(),
                    v.version.c_str(), v.date.c_str(), v.time.c_str(), r.startStatus, r.endStatus, r.rows.size(),
                    r.terminateStatus);
        if (r.startStatus != 0 || r.terminateStatus != 0) ++failures;
    }
    return failures ? 1 : 0;
}

/* ---- clusters ---- */

bool openCluster(const std::string &dir, std::string *error)
{
    return dataserver::openCluster(dir, error);
}

std::string hubPath(const std::string &dir)
{
    return (std::filesystem::path(dir) / dataserver::kHubFile).generic_string();
}

/* A connection on the cluster with the front end registered. */
sqlite3 *connect(const std::string &dir, const Args &a, std::string *error)
{
    front::sql::Options o;
    o.strict = a.strict;
    sqlite3 *db = front::sql::openCluster(dir, o, error);
    /* The user's trace settings come after the front end's own. */
    if (db)
        for (const std::string &t : a.traces) front::sql::applyTrace(t, error);
    return db;
}

void listTables(FILE *out)
{
    for (const subhost::OutTable *t : subhost::outTables()) {
        std::fprintf(out, "%-8s %s (%d-byte rows):", t->table, t->module, t->rowSize);
        for (int i = 0; i < t->count; ++i) std::fprintf(out, " %s", t->columns[i].name);
        if (t->required && *t->required) {
            std::fprintf(out, "; needs");
            for (const char *const *r = t->required; *r; ++r) std::fprintf(out, " %s", *r);
        }
        std::fprintf(out, "\n");
    }
    if (subhost::outTables().empty()) std::fprintf(out, "(no plug-in table is described in this build)\n");
}

int sqlCommand(const Args &a)
{
    if (a.positional.empty()) return usage("sql needs a cluster directory");
    if (a.positional.size() > 2 || (a.positional.size() == 2 && !a.file.empty()))
        return usage("sql takes one SQL text or -f FILE");
    std::string err;
    sqlite3 *db = connect(a.positional[0], a, &err);
    if (!db) return fail(err);
    front::cli::ShellOptions so;
    so.format = a.format;
    so.requests = a.requests;
    int rc;
    if (!a.file.empty()) {
        rc = front::cli::runScript(db, a.file, so);
    } else if (a.positional.size() == 2) {
        rc = front::sql::runSql(db, a.positional[1], a.format, stdout, stderr, a.requests) ? 0 : 1;
    } else {
        so.banner = std::string("qelhost ") + kVersion + " on " + dataserver::clusterName(a.positional[0]) +
                    ": SQL statements end with ';', .help lists the commands, .quit leaves";
        if (const char *h = std::getenv("QEL_HISTORY"))
            so.historyFile = h;
        else if (const char *home = std::getenv("HOME"))
            so.historyFile = std::string(home) + "/.qelhost_history";
        rc = front::cli::runShell(db, so);
    }
    if (rc == 0 && a.strict && !front::sql::messages(db).empty()) rc = 1;
    sqlite3_close(db);
    return rc;
}

/* ---- one plug-in directly ---- */

std::string upper(std::string s)
{
    for (char &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

/* A table by its host table name or its module name, in any case, as SQL
 * takes names. */
const subhost::OutTable *findTable(const std::string &name)
{
    std::string n = upper(name);
    if (const subhost::OutTable *t = subhost::outTableByName(n)) return t;
    return subhost::outTableByModule(n);
}

front::sql::ResultSet decodeRows(const subhost::OutTable &t, const std::vector<std::string> &rows)
{
    front::sql::ResultSet rs;
    for (int i = 0; i < t.count; ++i) rs.columns.push_back(t.columns[i].name);
    for (const std::string &row : rows) {
        std::vector<front::sql::Value> vals;
        for (int i = 0; i < t.count; ++i) {
            const subhost::OutColumn &c = t.columns[i];
            front::sql::Value v;
            if (c.offset + c.width <= static_cast<int>(row.size())) {
                const char *f = row.data() + c.offset;
                if (c.type == 'I') {
                    int32_t n;
                    std::memcpy(&n, f, sizeof n);
                    v.kind = front::sql::Value::Integer;
                    v.i = n;
                } else {
                    size_t len = strnlen(f, static_cast<size_t>(c.width));
                    while (len > 0 && f[len - 1] == ' ') --len;
                    v.kind = front::sql::Value::Text;
                    v.s.assign(f, len);
                }
            }
            vals.push_back(std::move(v));
        }
        rs.rows.push_back(std::move(vals));
    }
    return rs;
}

struct RunResult {
    int                      startStatus = 0, endStatus = 0;
    std::vector<std::string> rows;
    std::vector<std::string> problems;
};

RunResult runPlugin(const subhost::OutTable &t, const std::vector<subhost::Filter> &filters, std::string *error,
                    bool *loaded)
{
    RunResult r;
    auto p = subhost::Plugin::load(subhost::pluginPath(t.module), error);
    *loaded = p != nullptr;
    if (!p) return r;
    subhost::trace::clear();
    dataserver::clearStatements();
    uint64_t mark = subhost::warnings::mark();
    uint64_t problemMark = subhost::trace::problemMark();
    subhost::Query q(*p, static_cast<size_t>(t.rowSize), filters, {}, t.table);
    r.startStatus = q.start();
    if (r.startStatus == 0) {
        while ((r.endStatus = q.process()) == 0) {}
        q.terminate();
        r.rows = q.rows();
    }
    /* What the host saw first (a failed request comes before the plug-in's
     * reaction to it), then the plug-in's own E and W messages. */
    for (const subhost::warnings::Warning &w : subhost::warnings::since(mark)) r.problems.push_back(w.text);
    uint64_t missed = 0;
    for (const subhost::trace::Problem &pr : subhost::trace::problemsSince(problemMark, &missed))
        r.problems.push_back(pr.text);
    if (missed) r.problems.push_back(std::to_string(missed) + " further messages were not kept");
    return r;
}

int runCommand(const Args &a)
{
    if (a.positional.size() < 2) return usage("run needs a cluster directory and a table or module");
    const subhost::OutTable *t = findTable(a.positional[1]);
    if (!t) return fail("no plug-in table or module named " + a.positional[1] + " (qelhost tables lists them)");
    std::vector<subhost::Filter> filters;
    for (size_t i = 2; i < a.positional.size(); ++i) {
        const std::string &f = a.positional[i];
        auto eq = f.find('=');
        if (eq == std::string::npos || eq == 0) return usage("a filter is COLUMN=VALUE, not " + f);
        std::string col = upper(f.substr(0, eq)), val = f.substr(eq + 1);
        const subhost::OutColumn *c = nullptr;
        for (int k = 0; k < t->count; ++k)
            if (col == t->columns[k].name) c = &t->columns[k];
        /* A filter on a column the table does not have would be passed over
         * by the plug-in, and the answer would be every row. */
        if (!c && t->count > 0) {
            std::string valid;
            for (int k = 0; k < t->count; ++k) valid += std::string(k ? ", " : "") + t->columns[k].name;
            return usage(std::string(t->table) + " has no column " + f.substr(0, eq) + " (its columns: " + valid + ")");
        }
        if (c && c->type == 'I') {
            int n = 0;
            if (!parseInt(val, INT32_MIN, INT32_MAX, &n)) return usage("column " + col + " takes an integer");
            filters.push_back(subhost::Filter::integer(col, n));
        } else {
            if (c && static_cast<int>(val.size()) > c->width)
                return fail("value of " + col + " is longer than its field (" + std::to_string(c->width) + " bytes)");
            filters.push_back(subhost::Filter::text(col, val));
        }
    }
    std::string err;
    if (!openCluster(a.positional[0], &err)) return fail(err);
    bool loaded = false;
    subhost::trace::setModule(t->module, 0x80);
    for (const std::string &s : a.traces) front::sql::applyTrace(s, &err);
    /* The agents the hub has off line, which the plug-in leaves out, as the
     * SQL front end says them. */
    std::vector<front::sql::AbsentAgent> absent;
    std::string absentError, lacks;
    if (!front::sql::absentAgents(&absent, &absentError))
        lacks = "cannot read which agents the hub has off line: " + absentError;
    else
        lacks = front::sql::absentWarning(absent);
    RunResult r = runPlugin(*t, filters, &err, &loaded);
    if (!loaded) return fail(err);
    if (r.startStatus == 0) front::sql::write(stdout, decodeRows(*t, r.rows), a.format);
    if (!lacks.empty()) std::fprintf(stderr, "warning: %s: %s\n", t->table, lacks.c_str());
    for (const std::string &p : r.problems) std::fprintf(stderr, "warning: %s: %s\n", t->table, p.c_str());
    if (r.startStatus != 0) return fail(std::string(t->module) + " start routine returned " + std::to_string(r.startStatus));
    if (r.endStatus != qel::kEndOfData)
        return fail(std::string(t->module) + " process routine returned " + std::to_string(r.endStatus));
    return 0;
}

/* ---- heartbeat ---- */

constexpr int kStatusRowSize = 180;

int heartbeatCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("heartbeat needs a cluster directory");
    std::string err;
    if (!openCluster(a.positional[0], &err)) return fail(err);
    const char *label = a.strict ? "error" : "warning";
    using front::sql::kStatusModule;
    const subhost::OutTable *described = subhost::outTableByModule(kStatusModule);
    static const subhost::OutTable bare = {"STATUS", kStatusModule, kStatusRowSize, nullptr, 0, nullptr};
    const subhost::OutTable &t = described ? *described : bare;
    subhost::trace::setModule(kStatusModule, 0x80);
    for (const std::string &s : a.traces) front::sql::applyTrace(s, &err);
    /* Running agents register themselves at the hub before every heartbeat,
     * so that agents set off line while they could not be reached are found
     * again once they can; the plug-in ignores the heartbeat's result and
     * says nothing of the path it took, which its trace shows. */
    front::sql::Heartbeat beat;
    beat.begin();
    const front::sql::CheckInReport &in = beat.checkIn;
    if (!in.ok) std::fprintf(stderr, "error: agents cannot check in: %s\n", in.error.c_str());
    if (!in.result.registrations)
        std::fprintf(stderr, "%s: no agent checks in: %s keeps no agent registrations (table AGENTREG)\n", label,
                     hubPath(a.positional[0]).c_str());
    bool loaded = false;
    RunResult r = runPlugin(t, {subhost::Filter::text("IDNAME", front::sql::kHeartBeatValue)}, &err, &loaded);
    beat.end();
    if (!loaded) return fail(err);
    for (const std::string &p : r.problems) std::fprintf(stderr, "%s: %s: %s\n", label, t.table, p.c_str());
    if (r.startStatus != 0 || r.endStatus != qel::kEndOfData)
        return fail(std::string("heartbeat request ended with status ") +
                    std::to_string(r.startStatus ? r.startStatus : r.endStatus));
    if (beat.result != 0)
        std::fprintf(stderr, "error: heartbeat ended with result %d: %s\n", beat.result,
                     front::sql::heartbeatFailure(beat.result));
    if (!beat.explanation.empty()) std::fprintf(stderr, "heartbeat: %s\n", beat.explanation.c_str());
    if (beat.failedWrites > 0)
        std::fprintf(stderr, "error: heartbeat: %d node-status write%s failed\n", beat.failedWrites,
                     beat.failedWrites == 1 ? "" : "s");
    /* The summary goes to stderr: stdout is the rows, in the format asked for. */
    std::fprintf(stderr, "heartbeat: %zu agents checked in, %zu status rows; group nodes at the hub:\n",
                 in.result.agents.size(), r.rows.size());
    std::vector<std::vector<std::string>> rows;
    if (!front::sql::groupNodes(&rows, &err)) return fail(err);
    front::sql::ResultSet rs;
    rs.columns = {"NODE", "ONLINE", "PARENT"};
    for (const auto &row : rows) {
        std::vector<front::sql::Value> vals;
        for (const std::string &v : row) {
            front::sql::Value x;
            x.kind = front::sql::Value::Text;
            x.s = v;
            vals.push_back(std::move(x));
        }
        rs.rows.push_back(std::move(vals));
    }
    front::sql::write(stdout, rs, a.format);
    if (!in.ok || beat.result != 0 || beat.failedWrites > 0) return 1;
    if (a.strict && (!in.result.registrations || !r.problems.empty())) return 1;
    return 0;
}

int checkinCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("checkin needs a cluster directory");
    std::string err;
    if (!openCluster(a.positional[0], &err)) return fail(err);
    dataserver::CheckInResult in;
    if (!dataserver::checkIn(&in, &err)) return fail(err);
    if (!in.registrations)
        return fail(hubPath(a.positional[0]) + " keeps no agent registrations (table AGENTREG is missing)");
    std::printf("checkin: %zu agents registered at the hub", in.agents.size());
    for (const std::string &u : in.unreachable) std::printf("; %s unreachable, left as it is", u.c_str());
    std::printf("\n");
    return 0;
}

/* ---- create and demo ---- */

int createCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("create needs a cluster directory");
    std::string err;
    if (!dataserver::createCluster(a.positional[0], &err)) return fail(err);
    std::printf("created an empty cluster at %s\n", dataserver::clusterName(a.positional[0]).c_str());
    return 0;
}

int upgradeCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("upgrade needs a cluster directory");
    std::string err;
    int upgraded = 0;
    if (!dataserver::upgradeCluster(a.positional[0], &upgraded, &err)) return fail(err);
    std::printf("upgraded %s: %d node database%s got the filter indexes\n", a.positional[0].c_str(), upgraded,
                upgraded == 1 ? "" : "s");
    return 0;
}

int demoCommand(const Args &a)
{
    if (a.positional.size() != (a.postgres.empty() ? 1u : 0u))
        return usage(a.postgres.empty() ? "demo needs a cluster directory" : "demo --postgres HUB takes no directory");
    const std::string where = a.postgres.empty() ? a.positional[0] : a.postgres;
    demo::Options o;
    auto knob = [&](const char *name, auto *field) {
        auto it = a.knobs.find(name);
        if (it != a.knobs.end()) *field = static_cast<std::remove_pointer_t<decltype(field)>>(it->second);
    };
    knob("--seed", &o.seed);
    knob("--clusters", &o.clusters);
    knob("--subsystems", &o.subsystems);
    knob("--sq-groups", &o.sqGroups);
    knob("--ds-groups", &o.dsGroups);
    knob("--queues", &o.queues);
    knob("--messages", &o.messages);
    knob("--locks", &o.locks);
    knob("--structures", &o.structures);
    knob("--unreachable", &o.unreachable);
    for (const std::string &ns : a.nodeServers) {
        size_t eq = ns.find('=');
        o.nodeServers.emplace_back(ns.substr(0, eq), ns.substr(eq + 1));
    }
    std::string err;
    demo::Summary s;
    if (!demo::generate(where, o, &s, &err)) return fail(err);
    std::printf("demo cluster at %s: %zu agents, %zu group node lists, %ld agent rows", dataserver::clusterName(where).c_str(),
                s.agents.size(), s.groupNodes.size(), s.rows);
    for (const std::string &u : s.unreachable) std::printf("; %s unreachable", u.c_str());
    std::printf("\n");
    /* No group node is on line until a heartbeat; with an agent that cannot
     * be reached the first heartbeat fails at it and sets every group off
     * line, and the second, asking only the agents that checked in, sets
     * them on line. */
    const std::string name = dataserver::clusterName(where);
    if (s.unreachable.empty())
        std::printf("next: the groups come on line with a heartbeat: qelhost heartbeat %s; then qelhost sql %s or "
                    "qelhost serve %s\n",
                    name.c_str(), name.c_str(), name.c_str());
    else
        std::printf("next: the groups come on line with a heartbeat, and the first one fails at the unreachable "
                    "agent%s and sets every group off line: run qelhost heartbeat %s twice (the second asks only the "
                    "agents that checked in); then qelhost sql %s or qelhost serve %s\n",
                    s.unreachable.size() == 1 ? "" : "s", name.c_str(), name.c_str(), name.c_str());
    return 0;
}

/* The command line as given, for the dashboard program. */
int    gArgc = 0;
char **gArgv = nullptr;

#if !defined(QEL_HAVE_WEB) && defined(QEL_WEB_PROGRAM)
/* The dashboard is a program of its own beside this one, so that the tool's
 * every other command starts without loading the HTTP, TLS, graph layout
 * and metrics libraries: it takes over this process, same arguments.
 * Returns only when it cannot be started. */
int handOver()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find this program's folder: " + ec.message());
    std::string web = (self.parent_path() / QEL_WEB_PROGRAM).string();
    std::vector<char *> argv(gArgv, gArgv + gArgc + 1);
    argv[0] = web.data();
    execv(web.c_str(), argv.data());
    return fail("cannot start the dashboard program " + web + ": " + std::strerror(errno));
}
#endif

int serveCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("serve needs a cluster directory");
#ifdef QEL_HAVE_WEB
    front::web::ServeOptions o;
    o.dir = a.positional[0];
    if (a.port >= 0) o.port = a.port;
    if (!a.bind.empty()) o.bind = a.bind;
    if (a.maxAge >= 0) o.maxAgeMillis = a.maxAge;
    o.webConfig = a.webConfig;
    o.auditLog = a.auditLog;
    o.insecure = a.insecure;
    return front::web::serve(o);
#elif defined(QEL_WEB_PROGRAM)
    return handOver();
#else
    return fail("this build has no dashboard (it needs Debian's libcpp-httplib-dev and libgraphviz-dev, native "
                "builds only)");
#endif
}

int metricsCommand(const Args &a)
{
    if (a.positional.size() != 1) return usage("metrics needs a cluster directory");
#ifdef QEL_HAVE_METRICS
    return front::web::metricsCommand(a.positional[0], a.output);
#elif !defined(QEL_HAVE_WEB) && defined(QEL_WEB_PROGRAM)
    return handOver();
#else
    return fail("this build has no metrics (it needs Debian's prometheus-cpp-dev, libcpp-httplib-dev and "
                "libgraphviz-dev, native builds only)");
#endif
}

int dispatch(const Args &a)
{
    const std::string &c = a.command;
    if (c == "--version") return version();
    if (c == "help" || c == "--help" || c == "-h") return help(a.positional.empty() ? "" : a.positional[0]);
    if (!isCommand(c)) return usage("unknown command " + c);
    if (a.help) return help(c);
    if (c == "selftest") return a.positional.empty() ? selftest() : usage();
    if (c == "sql") return sqlCommand(a);
    if (c == "shell") return a.positional.size() == 1 ? sqlCommand(a) : usage("shell needs a cluster directory");
    if (c == "run") return runCommand(a);
    if (c == "heartbeat") return heartbeatCommand(a);
    if (c == "checkin") return checkinCommand(a);
    if (c == "tables") return tablesCommand(a);
    if (c == "create") return createCommand(a);
    if (c == "upgrade") return upgradeCommand(a);
    if (c == "demo") return demoCommand(a);
    if (c == "serve") return serveCommand(a);
    if (c == "metrics") return metricsCommand(a);
    return usage("unknown command " + c);
}

} // namespace

int main(int argc, char **argv)
{
    gArgc = argc;
    gArgv = argv;
    front::cli::tuneProcess(argv);
    Args a;
    if (int rc = parse(std::vector<std::string>(argv + 1, argv + argc), &a)) return rc;
    int rc = dispatch(a);
    /* The data server's connections close with the hub's read-write one last,
     * so that SQLite checkpoints the hub and removes its -wal and -shm files. */
    dataserver::closeCluster();
    subhost::trace::closeFile();
    return rc;
}
