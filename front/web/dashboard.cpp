/*
 * dashboard.cpp - the dashboard's views as JSON and the lock graph as SVG
 * (dashboard.h).
 */
#include "dashboard.h"
#include "statements.h"

#include "dataserver.h"
#include "fanout.h"
#include "front.h"
#include "heartbeat.h"
#include "hubstate.h"

#include <gvc.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace front::web {

namespace {

/* ---- JSON ---- */

std::string number(double d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", d);
    return buf;
}

std::string valueJson(const sql::Value &v)
{
    switch (v.kind) {
    case sql::Value::Null: return "null";
    case sql::Value::Integer: return std::to_string(v.i);
    case sql::Value::Real: {
        char buf[40];
        // 17 significant digits carry a double through text and back unchanged, so 0.1 appears as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", v.d);
        std::string s = buf;
        /* JSON has no NaN or infinity. */
        return s.find_first_of("ni") == std::string::npos ? s : "null";
    }
    case sql::Value::Text: return jsonString(v.s);
    case sql::Value::Blob: {
        static const char hex[] = "0123456789ABCDEF";
        std::string s = "X'";
        // Two hex digits a byte, high half first: the single byte 0x4A gives X'4A', the form of an
        // SQL blob literal.
        for (unsigned char ch : v.s) s += hex[ch >> 4], s += hex[ch & 15];
        return jsonString(s + "'");
    }
    }
    return "null";
}

// Integers are written out in decimal; null, real and blob values become the empty string, which
// stateJson takes as "no root" when it reads ROOT_TXMID.
std::string text(const sql::Value &v)
{
    if (v.kind == sql::Value::Integer) return std::to_string(v.i);
    return v.kind == sql::Value::Text ? v.s : "";
}

// Anything but an SQL integer counts as 0, even text made of digits.
long long integer(const sql::Value &v)
{
    return v.kind == sql::Value::Integer ? static_cast<long long>(v.i) : 0;
}

/* ---- the views ---- */

struct View {
    const char *name;
    const char *sql;
};

// The position matters: when the views are read side by side, view i uses connection i. stateJson
// builds the graph from the columns of "locks" and "chains" by name, so a renamed view or alias
// there must be changed in stateJson too.
constexpr View kViews[] = {
    {"status",
     "SELECT CASE WHEN IDTYPE = 'N/A' THEN 'TXM' ELSE IDTYPE END AS KIND,"
     " CASE WHEN IDTYPE = 'N/A' THEN TXMID ELSE IDNAME END AS NAME, NEXANAME AS SYSNEXA,"
     " CASE WHEN IDTYPE <> 'N/A' THEN STATUS WHEN MONSTAT = 'O' THEN 'ONLINE' ELSE 'OFFLINE' END AS STATUS,"
     " GRPCNT AS MEMBERS, HOSID, DSGROUP, SQGROUP, CSQACTIV,"
     " qel_time(CASE WHEN IDTYPE = 'N/A' THEN LASTTIME ELSE TIMESTAMP END) AS TIME, ORIGINNODE AS NODE"
     " FROM TXMSTATUS ORDER BY KIND = 'TXM', STATUS = 'ONLINE', SYSNEXA, NAME"},
    {"queues", kQueueDepths},
    {"cf", kStructureUse},
    {"locks",
     "SELECT IDNAME AS DSGROUP, TXMID, PSTNR, JOBNAME, TOKEN, LK_ET, OTXMID, OPSTNR, OJOBNAME"
     " FROM LOCKCONFLICTS WHERE substr(LK_STATUS, 1, 1) <> 'O' ORDER BY IDNAME, TOKEN"},
    {"chains",
     "SELECT DSGROUP, JOBNAME, TXMID, PSTNR, DEPTH, ROOT_JOBNAME, ROOT_TXMID, ROOT_PSTNR, ROOT_BEHIND, MAX_WAIT,"
     " CYCLE, CHAIN FROM LOCKCHAINS ORDER BY CYCLE DESC, ROOT_BEHIND DESC, DSGROUP, DEPTH DESC"},
};

/* What one refresh (or one statement of the SQL box) raised. */
struct Report {
    std::vector<std::string> warnings; /* JSON objects */
    std::vector<std::string> requests; /* JSON objects */
    // A set, so a node that failed in several requests is listed once.
    std::set<std::string>    failed;   /* nodes of failed requests */

    /* Runs `sql` and notes what its plug-in scans raised. */
    Answer run(sqlite3 *db, const char *view, const std::string &sql, const Limits &limits)
    {
        uint64_t before = 0, after = 0;
        // The generation moves on when a statement opens its first plug-in cursor. If it is the
        // same before and after, this statement scanned no plug-in table, and the kept messages
        // and requests belong to an earlier one and are left out.
        sql::messages(db, &before);
        Answer a = web::run(db, sql, limits);
        std::vector<sql::Message> msgs = sql::messages(db, &after);
        if (after == before) return a;
        for (const sql::Message &m : msgs)
            warnings.push_back("{\"view\":" + jsonString(view) + ",\"table\":" + jsonString(m.table) +
                               ",\"module\":" + jsonString(m.module) + ",\"severity\":" +
                               jsonString(std::string(1, m.severity)) + ",\"text\":" + jsonString(m.text) + "}");
        for (const std::string &line : sql::requestSummary())
            requests.push_back("{\"view\":" + jsonString(view) + ",\"line\":" + jsonString(line) + "}");
        for (const dataserver::Request &r : dataserver::requests())
            if (!r.failures.empty()) failed.insert(r.target.empty() ? "(no node)" : r.target);
        return a;
    }

    // Returns three members without surrounding braces, for the callers to splice into their own
    // object. Warnings and requests are JSON already and go in as they are; the failed nodes are
    // plain names and get quoted.
    std::string json() const
    {
        auto list = [](const auto &items, bool quote) {
            std::string s = "[";
            for (const auto &i : items) s += (s.size() > 1 ? "," : "") + (quote ? jsonString(i) : i);
            return s + "]";
        };
        return "\"warnings\":" + list(warnings, false) + ",\"requests\":" + list(requests, false) +
               ",\"failedAgents\":" + list(failed, true);
    }
};

/* The agents left out, each as {"agent","realNodes","reason","since","lastFailure"}. */
std::string absentJson(const std::vector<sql::AbsentAgent> &agents)
{
    std::string s = "[";
    for (const sql::AbsentAgent &a : agents) {
        std::string nodes = "[", reason = sql::absentReason(a);
        for (const std::string &n : a.realNodes) nodes += (nodes.size() > 1 ? "," : "") + jsonString(n);
        s += (s.size() > 1 ? "," : "") + std::string("{\"agent\":") + jsonString(a.agent) + ",\"realNodes\":" + nodes +
             "],\"reason\":" + jsonString(reason) + ",\"since\":" + jsonString(a.since) +
             ",\"lastFailure\":" + jsonString(a.lastFailure) + "}";
    }
    return s + "]";
}

std::string nowText()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

/* ---- the lock graph ---- */

/* Graphviz reads backslash sequences in labels, and its text layout wants
 * UTF-8: labels keep printable ASCII, the rest becomes '?'. */
std::string labelText(const std::string &s)
{
    std::string out;
    for (unsigned char ch : s) {
        // Doubling keeps a backslash in the data from being read as an escape; lockGraph adds its
        // own \n line breaks after this call. The loop goes by bytes, so a two-byte character
        // becomes two question marks.
        if (ch == '\\') out += "\\\\";
        else out += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    return out;
}

GVC_t *graphviz()
{
    // The initialiser runs once, even if threads meet here. A failed start leaves a null pointer,
    // which lockGraph checks, and is not tried again.
    static GVC_t *gvc = [] {
        agseterr(AGMAX); /* no warnings on stderr */
        return gvContext();
    }();
    return gvc;
}

// Tells releaseGraphviz that a context exists; without it, the release would create one through
// graphviz() just to free it.
bool g_graphvizUsed = false;

void set(void *obj, const char *name, const std::string &value)
{
    // The strings are copied because the library is given writable char pointers. The empty string
    // is the default with which an attribute is declared if the graph does not know it yet.
    std::string n = name, v = value, empty;
    agsafeset(obj, n.data(), v.data(), empty.data());
}

// One node of the graph: a transaction, or the unknown owner of a lock. waits, owns and hop are
// gathered from the edges; cycle and root are derived once the edges are in. hop is an index into
// lockGraph's vector, not a pointer, because the vector moves its elements as it grows; -1 means
// no wait for a known owner.
struct Tx {
    std::string group, txmid, job;
    long long   pst = 0;
    int         hop = -1;     /* the transaction its first wait (by TOKEN) waits for */
    std::string hopToken;
    bool        waits = false, owns = false, root = false, cycle = false, unknown = false;
    long long   behind = 0;
    Agnode_t   *node = nullptr;
};

} // namespace

// Returns the length, 1 to 4, of the character at p, or 0 if the bytes there are not well-formed
// UTF-8. p[0] is read without a check, so left must be at least 1.
size_t utf8Length(const unsigned char *p, size_t left)
{
    unsigned char c = p[0];
    size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    // C0 and C1 could begin only over-long forms of ASCII, and bytes above F4 only values past
    // 0x10FFFF, so neither is accepted as a first byte. min is the smallest code point that needs
    // n bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (n > left) return 0;
    // The mask leaves the payload bits of the first byte. For E2 82 AC, n is 3 and the mask 0x0F
    // gives 2; the next two bytes make it 0x82 and then 0x20AC.
    unsigned cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The byte pattern can be right and the value still not allowed: E0 80 AF decodes to 0x2F,
    // below 0x800, and ED A0 80 to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char ch = p[i];
        size_t len = utf8Length(p + i, n - i);
        if (len == 0) {
            // One bad byte becomes one U+FFFD and the scan resumes at the next byte, so good text
            // after it survives: FF 41 gives the replacement character and then A.
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(s, i, len);
            i += len;
            continue;
        }
        ++i;
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        // JSON would allow these three as they are. Escaped, they cannot open a tag or an entity
        // where the JSON is placed inside HTML, and a JSON parser gives them back unchanged.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out + "\"";
}

// Rows are arrays in the order of "columns", not objects. sqlJson relies on the closing brace
// being the last character.
std::string answerJson(const Answer &a)
{
    std::string s = "{\"ok\":" + std::string(a.ok ? "true" : "false") + ",\"error\":" + jsonString(a.error) +
                    ",\"columns\":[";
    for (size_t i = 0; i < a.columns.size(); ++i) s += (i ? "," : "") + jsonString(a.columns[i]);
    s += "],\"rows\":[";
    for (size_t r = 0; r < a.rows.size(); ++r) {
        s += r ? ",[" : "[";
        for (size_t i = 0; i < a.rows[r].size(); ++i) s += (i ? "," : "") + valueJson(a.rows[r][i]);
        s += "]";
    }
    return s + "],\"truncated\":" + (a.truncated ? "true" : "false") + ",\"ms\":" + number(a.millis) + "}";
}

namespace {

/* The layout and the SVG of `g`, in this process. */
void layOutHere(GVC_t *gvc, Agraph_t *g, std::string *svg, std::string *error)
{
    std::string engine = "dot", format = "svg";
    if (gvLayout(gvc, g, engine.c_str()) != 0) {
        *error = "Graphviz could not lay out the graph";
        return;
    }
    char        *data = nullptr;
    unsigned int len = 0;
    if (gvRenderData(gvc, g, format.c_str(), &data, &len) == 0 && data) svg->assign(data, len);
    else *error = "Graphviz could not render the graph";
    // The rendered data is Graphviz's buffer, so it was copied by length before this. The layout
    // is attached to g and is freed while g is still open; lockGraph closes the graph later.
    gvFreeRenderData(data);
    gvFreeLayout(gvc, g);
}

/* Debian's Graphviz keeps some 20 KB of every dot layout for good, whatever
 * is freed after it: a server that drew the lock graph on every refresh grew
 * by megabytes an hour.  So the layout runs in a child process: fork()
 * gives it the graph as built here, it writes the SVG (or a line that
 * starts with a NUL byte and says what failed) to a pipe and ends, and what
 * Graphviz kept ends with it.  Only this thread draws, and the C library
 * keeps its allocator usable in the child of a threaded process.  A child
 * that does not answer within kLayoutSeconds is killed. */
constexpr int kLayoutSeconds = 30;

// On failure *error is set and *svg stays as it was. The caller keeps g and closes it in either
// case.
void layOut(GVC_t *gvc, Agraph_t *g, std::string *svg, std::string *error)
{
#if defined(__SANITIZE_THREAD__)
    /* ThreadSanitizer cannot follow a child of a threaded process that
     * starts threads, as Graphviz's plug-ins may: there the layout runs in
     * this process (the other builds test the child). */
    layOutHere(gvc, g, svg, error);
    return;
#endif
    int fds[2];
    // Close-on-exec keeps a program started by another thread from holding on to the write end.
    // The parent reads until end of file, which comes only when the last write end is closed.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("Graphviz could not be started: ") + std::strerror(errno);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *error = std::string("Graphviz could not be started: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string out, why;
        layOutHere(gvc, g, &out, &why);
        // An SVG does not start with a NUL byte, so this one byte tells the parent that the rest
        // is an error text.
        if (!why.empty()) out = std::string(1, '\0') + why;
        const char *p = out.data();
        size_t      left = out.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            // Exit status 1 makes the parent report a failure instead of returning half a drawing.
            if (n <= 0) _exit(1);
            p += n;
            left -= static_cast<size_t>(n);
        }
        // _exit, not exit: the child is a copy of the server and must not run its exit handlers or
        // flush the stdio buffers copied from it.
        _exit(0);
    }
    // While the parent's own copy of the write end is open, read would not see end of file after
    // the child ends.
    close(fds[1]);
    std::string got;
    bool        late = false;
    // One deadline for the whole answer, on a clock that does not jump with the system time. The
    // time left is worked out anew on each pass, so a child that writes slowly does not extend it.
    auto        until = std::chrono::steady_clock::now() + std::chrono::seconds(kLayoutSeconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int    r = poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char    buf[65536];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The kill has to come before waitpid, which would otherwise block on a child that is stuck.
    // waitpid runs in both cases so that no zombie stays behind.
    if (late) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status is looked at before the bytes: what a crashed child wrote may be half an SVG
    // and is dropped.
    if (late) {
        *error = "Graphviz did not finish the layout within " + std::to_string(kLayoutSeconds) + " s";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = WIFSIGNALED(status) ? "Graphviz failed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                     : "Graphviz failed";
    } else if (!got.empty() && got[0] == '\0') {
        *error = got.substr(1);
    } else {
        *svg = std::move(got);
    }
}

} // namespace

// Works in passes: transactions and links from the edges, then cycles, then roots, then the
// drawing. The cycle pass follows first waits, so it needs the edges complete. Without edges the
// result is empty and Graphviz is not touched.
LockGraph lockGraph(const std::vector<LockEdge> &edges, const std::vector<LockRoot> &roots)
{
    LockGraph out;
    if (edges.empty()) return out;
    std::vector<Tx> txs;
    std::map<std::string, int> index;
    auto tx = [&](const std::string &group, const std::string &txmid, long long pst, const std::string &job) {
        // The separator keeps the parts apart: without it, AB with C and A with BC would share a
        // key. The root lookup further down builds the same key and must change with this one.
        std::string key = group + '\x1f' + txmid + '\x1f' + std::to_string(pst);
        auto [it, added] = index.try_emplace(key, static_cast<int>(txs.size()));
        if (added) txs.push_back(Tx{group, txmid, job, pst, -1, "", false, false, false, false, false, 0, nullptr});
        // A transaction may first turn up without a job name; a later edge that has one fills it
        // in.
        if (txs[static_cast<size_t>(it->second)].job.empty()) txs[static_cast<size_t>(it->second)].job = job;
        return it->second;
    };
    struct Link {
        int         from, to;
        std::string label;
        bool        cycle = false;
    };
    std::vector<Link> links;
    size_t drawn = std::min(edges.size(), kMaxGraphEdges);
    out.omitted = edges.size() - drawn;
    for (size_t i = 0; i < drawn; ++i) {
        const LockEdge &e = edges[i];
        int w = tx(e.group, e.txmid, e.pst, e.job);
        int o;
        if (e.ownerKnown) {
            o = tx(e.group, e.otxmid, e.opst, e.ojob);
        } else {
            /* An owner the agent did not know: a node of its own per lock. */
            o = tx(e.group, "?" + e.token, 0, "owner unknown");
            // The token is part of the key, so waiters for the same lock in a group meet at one
            // node, while different locks get nodes of their own.
            txs[static_cast<size_t>(o)].unknown = true;
        }
        // Taken after both tx() calls: a push_back in them may move the vector and would leave an
        // earlier reference dangling.
        Tx &t = txs[static_cast<size_t>(w)];
        t.waits = true;
        txs[static_cast<size_t>(o)].owns = true;
        // The smallest token wins by string comparison, whatever order the edges come in: waits on
        // B2 and then A7 leave the owner of A7 as the hop. An unknown owner leads nowhere and is
        // passed over.
        if (e.ownerKnown && (t.hop < 0 || e.token < t.hopToken)) {
            t.hop = o;
            t.hopToken = e.token;
        }
        links.push_back(Link{w, o, labelText(e.token) + " " + std::to_string(e.wait) + "s"});
    }
    /* On a cycle: following the first waits comes back to the start. */
    for (size_t i = 0; i < txs.size(); ++i) {
        int at = txs[i].hop;
        // The step limit ends walks that run into a cycle without being part of it. With A to B, B
        // to C and C to B, the walk from A circles between B and C and stops after three steps, so
        // A is not marked; the walks from B and C come back and are.
        for (size_t steps = 0; at >= 0 && steps < txs.size(); ++steps) {
            if (at == static_cast<int>(i)) {
                txs[i].cycle = true;
                break;
            }
            at = txs[static_cast<size_t>(at)].hop;
        }
    }
    for (Link &l : links) {
        const Tx &f = txs[static_cast<size_t>(l.from)];
        // Only the first wait of a transaction counts as its link in the cycle; a further wait for
        // another member is drawn as a plain one.
        l.cycle = f.cycle && txs[static_cast<size_t>(l.to)].cycle && f.hop == l.to;
    }
    for (const LockRoot &r : roots) {
        auto it = index.find(r.group + '\x1f' + r.txmid + '\x1f' + std::to_string(r.pst));
        // Roots are looked up, not added, so one that none of the drawn edges mentions is skipped.
        if (it == index.end()) continue;
        txs[static_cast<size_t>(it->second)].root = true;
        // A root can head several chains; the largest count is kept, so 2 and then 5 give 5.
        txs[static_cast<size_t>(it->second)].behind = std::max(txs[static_cast<size_t>(it->second)].behind, r.behind);
    }
    /* A drawn owner that waits for nothing is a root, whatever the chains
     * that were read say. */
    for (Tx &t : txs) t.root = t.root || (t.owns && !t.waits && !t.unknown);

    GVC_t *gvc = graphviz();
    if (!gvc) {
        out.error = "Graphviz could not be started";
        return out;
    }
    g_graphvizUsed = true;
    std::string name = "locks";
    Agraph_t *g = agopen(name.data(), Agdirected, nullptr);
    set(g, "rankdir", "LR");
    set(g, "fontname", "Helvetica");
    set(g, "fontsize", "11");
    set(g, "nodesep", "0.25");
    set(g, "ranksep", "0.4");
    std::map<std::string, Agraph_t *> clusters;
    for (size_t i = 0; i < txs.size(); ++i) {
        Tx &t = txs[i];
        Agraph_t *&sub = clusters[t.group];
        if (!sub) {
            // dot draws a box around a subgraph whose name starts with "cluster". The map entry
            // exists before the size is taken, so the first group is cluster_1.
            std::string sname = "cluster_" + std::to_string(clusters.size());
            sub = agsubg(g, sname.data(), 1);
            set(sub, "label", labelText(t.group));
            set(sub, "style", "rounded");
            set(sub, "color", "#9aa5b1");
            set(sub, "class", "group");
        }
        std::string id = "tx" + std::to_string(i);
        // Creating the node in the subgraph also makes it a node of g, where the edges are added
        // below.
        t.node = agnode(sub, id.data(), 1);
        std::string label = labelText(t.job);
        if (!t.unknown) label += "\\n" + labelText(t.txmid) + " PST " + std::to_string(t.pst);
        if (t.root) label += "\\nroot, " + std::to_string(t.behind) + " behind";
        // One class is chosen, root before cycle before unknown. The counts below are separate, so
        // a transaction that is both root and on a cycle adds to both.
        const char *cls = t.root ? "lock root" : t.cycle ? "lock cycle" : t.unknown ? "lock unknown" : "lock";
        set(t.node, "id", id);
        set(t.node, "class", cls);
        set(t.node, "label", label);
        set(t.node, "shape", "box");
        set(t.node, "style", t.unknown ? "dashed,rounded" : "filled,rounded");
        set(t.node, "fontname", "Helvetica");
        set(t.node, "fontsize", "10");
        set(t.node, "fillcolor", t.root ? "#f8c9c9" : t.cycle ? "#ffe3a3" : "#ffffff");
        set(t.node, "color", t.root ? "#b42318" : t.cycle ? "#b54708" : "#667085");
        set(t.node, "penwidth", t.root || t.cycle ? "2" : "1");
        ++out.nodes;
        out.roots += t.root ? 1 : 0;
        out.cycleNodes += t.cycle ? 1 : 0;
    }
    for (const Link &l : links) {
        std::string ename;
        Agedge_t *e = agedge(g, txs[static_cast<size_t>(l.from)].node, txs[static_cast<size_t>(l.to)].node,
                             ename.data(), 1);
        set(e, "label", l.label);
        set(e, "fontname", "Helvetica");
        set(e, "fontsize", "9");
        set(e, "class", l.cycle ? "wait cycle" : "wait");
        set(e, "color", l.cycle ? "#b54708" : "#667085");
        set(e, "penwidth", l.cycle ? "2.5" : "1");
        ++out.edges;
    }
    layOut(gvc, g, &out.svg, &out.error);
    // The nodes go with the graph, so the node pointers in txs must not be used from here on.
    agclose(g);
    return out;
}

void releaseGraphviz()
{
    // graphviz() keeps returning the same pointer after this, so the release belongs at the end of
    // the program, when no more graphs are drawn.
    if (g_graphvizUsed) gvFreeContext(graphviz());
    g_graphvizUsed = false;
}

size_t viewCount() { return std::size(kViews); }

std::string stateJson(const std::vector<sqlite3 *> &dbs, const Limits &limits)
{
    auto started = std::chrono::steady_clock::now();
    constexpr size_t kCount = std::size(kViews);
    /* Each view notes its own warnings and requests: a thread's statement
     * logs only its own requests (dataserver.h), and a connection keeps the
     * messages of its own last statement. */
    std::array<Report, kCount> reports;
    std::array<Answer, kCount> read;
    auto readView = [&](size_t i, sqlite3 *db) {
        const View &v = kViews[i];
        Limits l = limits;
        /* The graph draws at most kMaxGraphEdges; the rest are counted. */
        if (std::string(v.name) == "locks") l.rows = std::max(limits.rows, kMaxGraphEdges + 1);
        read[i] = reports[i].run(db, v.name, v.sql, l);
    };
    if (sql::sideBySideHere() && dbs.size() >= kCount) {
        std::vector<std::thread> side;
        for (size_t i = 1; i < kCount; ++i) side.emplace_back(readView, i, dbs[i]);
        readView(0, dbs[0]);
        for (std::thread &t : side) t.join();
    } else {
        for (size_t i = 0; i < kCount; ++i) readView(i, dbs.at(0));
    }
    Report report;
    std::map<std::string, Answer> answers;
    std::string views;
    for (size_t i = 0; i < kCount; ++i) {
        const Report &r = reports[i];
        report.warnings.insert(report.warnings.end(), r.warnings.begin(), r.warnings.end());
        report.requests.insert(report.requests.end(), r.requests.begin(), r.requests.end());
        report.failed.insert(r.failed.begin(), r.failed.end());
        views += (views.empty() ? "" : ",") + jsonString(kViews[i].name) + ":" + answerJson(read[i]);
        answers[kViews[i].name] = std::move(read[i]);
    }
    std::vector<LockEdge> edges;
    const Answer &locks = answers["locks"];
    Columns lc(locks);
    for (const auto &r : locks.rows) {
        LockEdge e;
        e.group = text(lc(r, "DSGROUP"));
        e.txmid = text(lc(r, "TXMID"));
        e.pst = integer(lc(r, "PSTNR"));
        e.job = text(lc(r, "JOBNAME"));
        e.token = text(lc(r, "TOKEN"));
        e.wait = integer(lc(r, "LK_ET"));
        e.otxmid = text(lc(r, "OTXMID"));
        e.opst = integer(lc(r, "OPSTNR"));
        e.ojob = text(lc(r, "OJOBNAME"));
        e.ownerKnown = e.ojob.compare(0, 7, "UNKNOWN") != 0;
        edges.push_back(std::move(e));
    }
    std::vector<LockRoot> roots;
    const Answer &chains = answers["chains"];
    Columns cc(chains);
    for (const auto &r : chains.rows)
        if (integer(cc(r, "CYCLE")) == 0 && !text(cc(r, "ROOT_TXMID")).empty())
            roots.push_back(LockRoot{text(cc(r, "DSGROUP")), text(cc(r, "ROOT_TXMID")), integer(cc(r, "ROOT_PSTNR")),
                                     integer(cc(r, "ROOT_BEHIND"))});
    LockGraph graph = lockGraph(edges, roots);
    if (locks.truncated) graph.omitted += 1; /* at least one more than read */
    /* The agents the views left out, as the hub has them now. */
    std::vector<sql::AbsentAgent> absent;
    std::string absentError;
    if (!sql::absentAgents(&absent, &absentError)) absentError = "cannot read the hub's agents: " + absentError;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return "{\"cluster\":" + jsonString(dataserver::clusterDir()) + ",\"generated\":" + jsonString(nowText()) +
           ",\"ms\":" + number(ms) + ",\"views\":{" + views + "},\"graph\":{\"svg\":" + jsonString(graph.svg) +
           ",\"error\":" + jsonString(graph.error) + ",\"nodes\":" + std::to_string(graph.nodes) +
           ",\"roots\":" + std::to_string(graph.roots) + ",\"cycleNodes\":" + std::to_string(graph.cycleNodes) +
           ",\"edges\":" + std::to_string(graph.edges) + ",\"omitted\":" + std::to_string(graph.omitted) + "}," +
           "\"absent\":" + absentJson(absent) + ",\"absentError\":" + jsonString(absentError) + "," + report.json() +
           "}";
}

std::string heartbeatJson(sqlite3 *db, const Limits &limits)
{
    Report report;
    // Cleared first, so that the failures read below come from this heartbeat.
    dataserver::clearNodeStatusFailures();
    /* The statement is a heartbeat request: the agents check in before it
     * (the front end does it, as for every heartbeat in SQL). */
    Answer a = report.run(db, "heartbeat", "SELECT count(*) AS ROWS FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'", limits);
    // Read after the statement, because the scan itself performs the check-in when it sees the
    // *NOFETCH filter.
    sql::CheckInReport last = sql::lastCheckIn();
    const dataserver::CheckInResult &in = last.result;
    const std::string &error = last.error;
    bool checkedIn = last.ok;
    int failedWrites = 0;
    std::string failures = "[";
    for (const dataserver::NodeStatusFailure &f : dataserver::nodeStatusFailures(&failedWrites))
        failures += (failures.size() > 1 ? "," : "") + jsonString(f.node + ": " + f.reason);
    failures += "]";
    std::string agents = "[", unreachable = "[";
    for (const std::string &s : in.agents) agents += (agents.size() > 1 ? "," : "") + jsonString(s);
    for (const std::string &s : in.unreachable) unreachable += (unreachable.size() > 1 ? "," : "") + jsonString(s);
    // ok needs three things: the check-in worked, the statement succeeded and no node status write
    // failed. Unreachable agents are listed but do not make it false.
    return "{\"ok\":" + std::string(checkedIn && a.ok && failedWrites == 0 ? "true" : "false") +
           ",\"checkin\":" + jsonString(checkedIn ? "" : error) + ",\"agents\":" + agents + "]" +
           ",\"unreachable\":" + unreachable + "],\"error\":" + jsonString(a.error) +
           ",\"nodeStatusFailures\":" + failures + "," + report.json() + "}";
}

std::string sqlJson(sqlite3 *db, const std::string &sql, const Limits &limits)
{
    Report report;
    Answer a = report.run(db, "sql", sql, limits);
    std::string s = answerJson(a);
    // Drops the closing brace so that the report's members join the same object; the brace is
    // added again at the end.
    s.pop_back();
    return s + "," + report.json() + "}";
}

} // namespace front::web

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ADDRESS_SANITIZER 1 /* clang's way of saying it */
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QEL_ADDRESS_SANITIZER)
/* Graphviz and the font libraries under it keep caches for the life of the
 * process and free some of their blocks never; the leak checker of a
 * sanitizer build is told so (this program's own blocks stay checked). */
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    // The leak checker matches these as substrings of names in the allocation's stack, so
    // libgvplugin_ covers the plug-in libraries whose names contain it.
    return "leak:libgvc.so\nleak:libcgraph.so\nleak:libcdt.so\nleak:libgvplugin_\nleak:libfontconfig.so\n"
           "leak:libpango\nleak:libcairo.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libharfbuzz.so\n";
}
#endif
