/*
 * args.cpp - qelhost's command line: the commands and their help, the
 * options and their checks (args.h).
 */
#include "args.h"

#include "dataserver.h"
#include "fanout.h"
#include "front.h"
#include "process.h"
#include "subhost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace front::cli {

namespace {

/* One line of the usage per command, and its own help for COMMAND --help. */
struct Command {
    // Compared exactly, case included; findCommand takes the first match, so a name must appear
    // only once.
    const char *name;
    // Printed directly after "qelhost " or an indent, so it repeats the name, and a second line
    // has to bring its own blanks.
    const char *synopsis;
    // Has to end with a newline, because help prints kOptions straight after it.
    const char *help;
};

// usage, help and isCommand all read this table, so an entry here is enough to document a command
// and make its name known. parse does not consult it: it takes any first word as the command and
// any option with any command.
constexpr Command kCommands[] = {
    {"selftest", "selftest", "load every plug-in, print its version answer and run one query without filters\n"},
    {"sql", "sql DIR [SQL | -f FILE|-] [--strict] [--requests]",
     "run SQL on the cluster at DIR: every plug-in table, QEL_MESSAGES, QEL_REQUESTS, QEL_ABSENT\n"
     "and the hub's own tables.  Without SQL or -f: the interactive shell (.help lists its commands).\n"
     "  -f FILE     run the statements of FILE (- : standard input); stops at the first error\n"
     "  --strict    E and W messages of the plug-ins and failed requests are errors\n"
     "  --requests  after each statement, a line per plug-in table on the requests it made\n"},
    {"shell", "shell DIR", "the interactive shell on the cluster at DIR (as sql DIR without SQL)\n"},
    {"run", "run DIR TABLE [COLUMN=VALUE]...",
     "one query of the plug-in of TABLE (a table or module name, any case) with index filters,\n"
     "the rows as the plug-in hands them over; COLUMN is one of the table's columns\n"},
    {"heartbeat", "heartbeat DIR [--strict]",
     "the reachable agents check in, then a heartbeat request of the status plug-in; writes the\n"
     "group nodes at the hub as rows, its summary on stderr\n"},
    {"checkin", "checkin DIR", "the reachable agents register at the hub again\n"},
    {"tables", "tables", "the plug-in tables, their modules, columns and required filters\n"},
    {"create", "create DIR", "create an empty cluster\n"},
    {"upgrade", "upgrade DIR", "add the filter indexes to a cluster made before them\n"},
    {"serve", "serve DIR [--port N] [--bind ADDR] [--max-age MS] [--max-parallel N] [--web-config FILE]\n"
              "                 [--audit-log FILE] [--insecure]",
     "serve the dashboard of the cluster at DIR: groups and subsystems, queue depth, CF structure\n"
     "use, the lock chains as a graph, the warnings and requests of each refresh, and read-only SQL\n"
     "  --port N     the port (default 8642; 0: any free one); the address is printed at start\n"
     "  --bind ADDR  the address to listen on (default 127.0.0.1: this machine only).  Any other\n"
     "               address needs a web configuration with TLS and logins, or --insecure\n"
     "  --web-config FILE  HTTPS and logins, in the Prometheus exporters' format: tls_server_config\n"
     "               (cert_file, key_file, client_auth_type, client_ca_file, min_version) and\n"
     "               basic_auth_users (user: bcrypt hash); checked at start\n"
     "  --audit-log FILE  heartbeats, SQL statements and failed logins to FILE (default: stderr,\n"
     "               with the journal's priority prefixes)\n"
     "  --insecure   serve plain HTTP without logins on an address other than loopback\n"
     "  --max-age MS viewers asking while the state or the same SQL statement is being read share\n"
     "               that read; a read that finished at most MS milliseconds ago answers again\n"
     "               (default 1000; 0: only reads in progress are shared).  A heartbeat drops them\n"
     "SIGINT or SIGTERM stops it.\n"},
    {"metrics", "metrics DIR [--output FILE]",
     "one scrape of the cluster at DIR in the Prometheus text format (what GET /metrics of serve\n"
     "answers), for node_exporter's textfile collector: queue depth and oldest message, CF structure\n"
     "use, lock waiters, root blockers and deadlocks, subsystem, group and agent status.  The agent\n"
     "counters cover this one scrape (under serve they run on across scrapes).\n"
     "  --output FILE  write FILE.tmp beside FILE, flush it to disk and rename it over FILE, so that\n"
     "                 a reader never sees half of it (default: standard output)\n"
     "Exit status 1 also when a table could not be read (the output then has qel_scrape_ok 0).\n"},
    {"demo",
     "demo DIR [--seed N] [--clusters N] [--subsystems N] [--sq-groups N] [--ds-groups N]\n"
     "           [--queues N] [--messages N] [--locks N] [--structures N] [--unreachable N]\n"
     "  demo --postgres HUB [--node-server NODE=CONNINFO]... [the same knobs]",
     "generate a demo cluster at DIR, or with its hub in the PostgreSQL database HUB (a libpq\n"
     "connection string or service=NAME) and each agent in a database of its own on the server of\n"
     "the first --node-server whose NODE pattern (* and ?) matches its real node, else on the hub's\n"
     "server.  Every command takes such a HUB in place of DIR.\n"},
};

const char *kOptions =
    "options: --format table|csv|json|line  --plugins DIR  --trace [MODULE[.FUNC]=]LEVEL (repeatable)\n"
    "         --trace-file PATH  --max-parallel N (plug-in queries side by side, one per group,\n"
    "         where the agents are on servers; default 8, 1 asks every group in one query)\n"
    "         --max-connections-per-server N\n"
    "         (connections kept to one PostgreSQL server, default 64)  --help  --version\n"
    "exit status: 0 success, 1 error (with --strict also a warning), 2 bad usage\n";

// The stream is the caller's choice: stderr after a mistake, stdout when help was asked for.
void writeUsage(FILE *out)
{
    std::fputs("usage: qelhost COMMAND [ARGS] [OPTIONS]   (qelhost COMMAND --help for one)\n", out);
    for (const Command &c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
    std::fputs(kOptions, out);
}

const Command *findCommand(const std::string &name)
{
    for (const Command &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

/* The demo's knobs, each a number. */
constexpr const char *kKnobs[] = {"--seed",   "--clusters", "--subsystems", "--sq-groups",  "--ds-groups",
                                  "--queues", "--messages", "--locks",      "--structures", "--unreachable"};

} // namespace

bool isCommand(const std::string &name)
{
    return findCommand(name) != nullptr;
}

int usage(const std::string &why)
{
    // An empty reason, as when no command was given, prints the usage alone.
    if (!why.empty()) std::fprintf(stderr, "qelhost: %s\n", why.c_str());
    writeUsage(stderr);
    // The exit status for bad usage, which parse hands on as its own result.
    return 2;
}

int help(const std::string &command)
{
    const Command *c = findCommand(command);
    // An unknown or empty name is not an error here: it gets the general usage and status 0.
    if (!c) {
        writeUsage(stdout);
        return 0;
    }
    std::printf("usage: qelhost %s [OPTIONS]\n%s%s", c->synopsis, c->help, kOptions);
    return 0;
}

bool parseInt(const std::string &s, long long lo, long long hi, int *out)
{
    char *end = nullptr;
    // strtoll sets errno only on overflow and never clears it, so an ERANGE left by an earlier
    // call would refuse a good number.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE) return false;
    // The whole text must be a number: "80x" stops at the x and is refused. The empty string needs
    // its own test, since strtoll gives 0 for it and leaves end at the terminator. On refusal *out
    // keeps its value; lo and hi must lie within int for the cast that follows.
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads the arguments once from left to right, with argv[0] as the command and not the program's
// name. Returns 0, or 2 at the first mistake, when a may be partly filled. Several options act at
// once on settings of the whole process, so those before the mistake stay in force. A repeated
// option with a single value keeps the last one.
int parse(const std::vector<std::string> &argv, Args *a)
{
    if (argv.empty()) return usage();
    a->command = argv[0];
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string &s = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so "--output
        // --strict" names a file "--strict". False when nothing follows.
        auto value = [&](std::string *out) {
            if (i + 1 >= argv.size()) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        bool knob = false;
        // Worked out ahead of the chain so that one branch can serve all the knobs.
        for (const char *k : kKnobs) knob = knob || s == k;
        if (s == "--help" || s == "-h") {
            // Only noted: the rest of the line is still checked, so a bad option beside --help
            // ends in the usage error.
            a->help = true;
        } else if (s == "--format") {
            if (!value(&v) || !front::sql::parseFormat(v, &a->format))
                return usage("--format takes table, csv, json or line");
        } else if (s == "--plugins") {
            if (!value(&v)) return usage("--plugins takes a directory");
            // Goes into the process environment and not into Args. The directory itself is not
            // checked here.
            front::cli::setEnvironment("QEL_PLUGIN_DIR", v.c_str());
        } else if (s == "--trace") {
            if (!value(&v)) return usage("--trace takes a setting");
            // Kept in the order given and applied after the loop.
            a->traces.push_back(v);
        } else if (s == "--trace-file") {
            std::string err;
            if (!value(&v)) return usage("--trace-file takes a path");
            // Takes effect at once; a path that fails here counts as bad usage, with the trace
            // code's own text as the reason.
            if (!subhost::trace::toFile(v, &err)) return usage(err);
        } else if (s == "--strict") {
            a->strict = true;
        } else if (s == "--requests") {
            a->requests = true;
        } else if (s == "--port") {
            // 65535 is the highest TCP port, and 0 is let through because it asks for any free
            // one.
            if (!value(&v) || !parseInt(v, 0, 65535, &a->port)) return usage("--port takes a number from 0 to 65535");
        } else if (s == "--max-parallel") {
            int n = 0;
            // One message covers three failures: no value, a number out of range, and a refusal by
            // setMaxParallel. The setting is kept by front::sql, so Args holds no copy.
            if (!value(&v) || !parseInt(v, 1, front::sql::kMostParallel, &n) || !front::sql::setMaxParallel(n))
                return usage("--max-parallel takes a number of workers from 1 to " +
                             std::to_string(front::sql::kMostParallel));
        } else if (s == "--max-connections-per-server") {
            /* Past the cap a request closes an idle connection of that server
             * or waits, bounded, for one to be freed. */
            int n = 0;
            if (!value(&v) || !parseInt(v, 1, 10000, &n))
                return usage("--max-connections-per-server takes a number from 1 to 10000");
            // Reads the current limits and changes one of them, so that the others keep their
            // values.
            dataserver::ConnectionLimits limits = dataserver::connectionLimits();
            limits.perServer = n;
            dataserver::setConnectionLimits(limits);
        } else if (s == "--max-age") {
            // The upper bound is one hour: 60 * 60 * 1000 milliseconds.
            if (!value(&v) || !parseInt(v, 0, 3600000, &a->maxAge))
                return usage("--max-age takes milliseconds from 0 to 3600000");
        } else if (s == "--bind") {
            // An empty argument still counts as a value for the lambda, so it is refused
            // separately. The same holds for the file options below.
            if (!value(&a->bind) || a->bind.empty()) return usage("--bind takes an address");
        } else if (s == "--web-config") {
            if (!value(&a->webConfig) || a->webConfig.empty()) return usage("--web-config takes a file");
        } else if (s == "--audit-log") {
            if (!value(&a->auditLog) || a->auditLog.empty()) return usage("--audit-log takes a file");
        } else if (s == "--insecure") {
            a->insecure = true;
        } else if (s == "--output") {
            if (!value(&a->output) || a->output.empty()) return usage("--output takes a file");
        } else if (s == "--postgres") {
            if (!value(&a->postgres) || !dataserver::isServerName(a->postgres))
                return usage("--postgres takes a hub's connection string (key=value ... or postgresql://...)");
        } else if (s == "--node-server") {
            // Position 0 would mean an empty NODE, and no = at all a missing CONNINFO. Further =
            // signs, as in "A*=host=db port=5432", do not matter. The text is stored unsplit.
            if (!value(&v) || v.find('=') == 0 || v.find('=') == std::string::npos)
                return usage("--node-server takes NODE=CONNINFO (NODE may hold * and ?)");
            a->nodeServers.push_back(v);
        } else if (s == "-f") {
            // No test for a leading hyphen, so "-f -" stores "-", the form for standard input.
            if (!value(&a->file)) return usage("-f takes a file");
        } else if (knob) {
            int n = 0;
            // --seed runs from 0 to 2147483647, the largest 32-bit int; the other knobs run from
            // -1 to 99999.
            if (!value(&v) || !parseInt(v, s == "--seed" ? 0 : -1, s == "--seed" ? 2147483647L : 99999, &n))
                return usage(s + " takes a number");
            // Stored under the option's full spelling, hyphens included, so a lookup needs
            // "--queues" and a knob that was not given has no entry.
            a->knobs[s] = n;
        } else if (s.size() > 1 && s[0] == '-' && s != "-") {
            // Any other argument of two or more characters with a leading hyphen ends here, "--"
            // included, so there is no way to mark the end of the options.
            return usage("unknown option " + s);
        } else {
            // A single "-" also lands here, because it is too short to count as an option.
            a->positional.push_back(s);
        }
    }
    // Comes after the loop, so a mistake elsewhere on the line is reported before any trace
    // setting is applied.
    for (const std::string &t : a->traces) {
        std::string err;
        if (!front::sql::applyTrace(t, &err)) return usage(err);
    }
    /* Trace lines stream to the trace file, or to stderr; the tool keeps
     * none of them in memory (its failures come from the problem list). */
    subhost::trace::capture(0);
    // Decided once the whole line has been read, so a --trace-file after --trace still keeps the
    // lines off stderr. Without --trace nothing is switched on.
    if (!a->traces.empty() && !subhost::trace::hasFile()) subhost::trace::toStderr(true);
    return 0;
}

} // namespace front::cli
