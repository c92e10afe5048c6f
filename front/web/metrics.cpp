/*
 * metrics.cpp - the cluster's numbers for Prometheus (metrics.h).
 */
#include "metrics.h"

#include "dashboard.h"
#include "hubstate.h"
#include "statements.h"

#include "dataserver.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <exception>

namespace front::web {

namespace {

/* ---- the statements ---- */

/* The dashboard's queue depths with the kind as a label value and the age
 * of the oldest message in seconds (its time text read as UTC). */
const std::string kQueues = std::string("SELECT GRP, SYSNEXA, lower(KIND) AS KIND, QTYPE, DEPTH,"
                                        " (julianday('now') - julianday(OLDEST)) * 86400 AS AGE FROM (") +
                            kQueueDepths + ")";

/* Per data-sharing group: waiter rows, root blockers (owners that wait for
 * nothing, with waiters behind them), the longest wait of all and the
 * longest behind a root blocker, and the waiters whose chain of owners
 * comes back on itself (a deadlock across members). */
constexpr const char *kLocks =
    "SELECT DSGROUP, count(*) AS WAITERS, max(MAX_WAIT) AS LONGEST,"
    " count(DISTINCT CASE WHEN CYCLE = 0 AND ROOT_TXMID <> '' THEN ROOT_TXMID || ':' || ROOT_PSTNR END) AS ROOTS,"
    " max(CASE WHEN CYCLE = 0 AND ROOT_TXMID <> '' THEN MAX_WAIT END) AS ROOT_WAIT,"
    " sum(CYCLE) AS DEADLOCKED FROM LOCKCHAINS GROUP BY DSGROUP";

// The IDTYPE column tells the two sorts of row apart: scrape() takes 'N/A' as one subsystem and
// other values as a group. Values are looked up by column name, so a name changed here must change
// there too.
constexpr const char *kStatus =
    "SELECT IDTYPE, IDNAME, TXMID, HOSID, NEXANAME, STATUS, MONSTAT, GRPCNT FROM TXMSTATUS";

/* The agents' nodes at the hub: the nodes whose first name part begins
 * with HVTXM, as the plug-ins tell them from group nodes. */
constexpr const char *kHubAgents =
    "SELECT RTRIM(NODE), RTRIM(Z9ONLINE) FROM Z9SRV.INODESTS WHERE substr(NODE, 1, 5) = 'HVTXM'";

/* ---- values ---- */

/* A label value: the text format is UTF-8, so a byte that is not part of a
 * UTF-8 sequence becomes '?'; the serializer escapes the rest. */
std::string labelValue(const std::string &in)
{
    // Walks the input by sequence rather than by byte: i moves on by the length utf8Length()
    // reports, so a valid multi-byte character is copied whole.
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    for (size_t i = 0; i < in.size();) {
        size_t n = utf8Length(p + i, in.size() - i);
        // n becomes 1 so that the loop moves past the bad byte; left at 0 it would never end. Each
        // such byte gives one '?': the bytes 41 FF 42 (hex) come out as "A?B".
        if (n == 0) out += '?', n = 1;
        else out.append(in, i, n);
        i += n;
    }
    return out;
}

// Integers are written in decimal and text goes through labelValue(); NULL and the remaining kinds
// become an empty string, which Prometheus treats like a label that is not there.
std::string text(const sql::Value &v)
{
    if (v.kind == sql::Value::Integer) return std::to_string(v.i);
    return v.kind == sql::Value::Text ? labelValue(v.s) : std::string();
}

bool isNull(const sql::Value &v) { return v.kind == sql::Value::Null; }

// NULL and text both count as 0; text is not parsed, so a column that delivers "12" as text would
// be exported as 0.
double number(const sql::Value &v)
{
    if (v.kind == sql::Value::Integer) return static_cast<double>(v.i);
    if (v.kind == sql::Value::Real) return v.d;
    return 0;
}

/* The families of one scrape, with the cap on the cluster's series. */
class Sink {
public:
    // The registry is held by reference and owns the families the maps point to, so it must
    // outlive the sink.
    Sink(prometheus::Registry &registry, size_t cap) : registry_(registry), cap_(cap) {}

    // The cap is asked first, so a dropped series does not leave an empty family behind. Add()
    // returns the existing series for labels it already has: a repeated label set overwrites the
    // value but still uses up one place under the cap.
    void gauge(const char *name, const char *help, const prometheus::Labels &labels, double value)
    {
        if (!take()) return;
        // A reference to the map's slot: a new name starts as a null pointer, and the assignment
        // below stores the family there, so a name is registered once per scrape.
        auto *&family = gauges_[name];
        if (!family) family = &prometheus::BuildGauge().Name(name).Help(help).Register(registry_);
        family->Add(labels).Set(value);
    }
    // The registry is new for each scrape and its counters start at 0, so value must be the
    // running total, not the growth since the last scrape.
    void counter(const char *name, const char *help, const prometheus::Labels &labels, double value)
    {
        if (!take()) return;
        auto *&family = counters_[name];
        if (!family) family = &prometheus::BuildCounter().Name(name).Help(help).Register(registry_);
        family->Add(labels).Increment(value);
    }
    size_t dropped() const { return dropped_; }

private:
    bool take()
    {
        // With a cap of 2, the first two calls return true and the third returns false with
        // dropped_ at 1. Places go in call order, so the series that scrape() adds last are the
        // first to be lost.
        if (added_ >= cap_) return ++dropped_, false;
        return ++added_, true;
    }
    prometheus::Registry                                          &registry_;
    size_t                                                         cap_, added_ = 0, dropped_ = 0;
    std::map<std::string, prometheus::Family<prometheus::Gauge> *>   gauges_;
    std::map<std::string, prometheus::Family<prometheus::Counter> *> counters_;
};

} // namespace

// Each call builds a new registry, so a queue or group that is gone leaves no stale series. A
// statement that fails clears ok and the scrape carries on with the others. The members are
// changed without a lock, so calls on one Scraper must not overlap; the server holds its cluster
// turn around them.
std::string Scraper::scrape(sqlite3 *db, bool *okOut, std::string *problems)
{
    auto started = std::chrono::steady_clock::now();
    auto registry = std::make_shared<prometheus::Registry>();
    Sink sink(*registry, options_.maxSeries);
    bool ok = true;
    // failed is a subset of asked: a node with three requests of which one failed is in both, and
    // has 1 in failures.
    std::set<std::string> asked, failed; /* agent nodes this scrape */
    std::map<std::string, double> failures;

    // Runs one statement, folds its outcome into ok and problems, and collects the nodes from the
    // request log. The log has to be read before the next call, which clears it. The answer is
    // returned even after a failure, so the loops below export whatever rows it holds.
    auto read = [&](const char *what, const char *sql, bool plugins) {
        /* The request log then holds this statement's requests only, even
         * when it fails before it scans a plug-in table. */
        if (plugins) dataserver::clearStatements();
        Answer a = run(db, sql, options_.limits);
        // A truncated answer counts as a failure, because sums and counts over part of the rows
        // would look complete.
        if (!a.ok || a.truncated) {
            ok = false;
            if (problems)
                *problems +=
                    std::string("error: ") + what + ": " + (a.ok ? "more rows than the limit" : a.error) + "\n";
        }
        if (plugins)
            for (const dataserver::Request &r : dataserver::requests()) {
                // Only requests to agents belong in the per-node series, so those to the hub or
                // without a target are passed over.
                if (r.target.empty() || r.target == "hub") continue;
                asked.insert(r.target);
                if (!r.failures.empty()) {
                    failed.insert(r.target);
                    // Counts requests, not failures: one request with several failures adds 1, and
                    // the warning gives the first of them. ok is left alone, so the scrape can be
                    // ok while an agent did not answer.
                    failures[r.target] += 1;
                    if (problems)
                        *problems += std::string("warning: ") + what + ": the request to node " + r.target +
                                     " failed at " + dataserver::stepName(r.failures.front().step) + ": " +
                                     r.failures.front().reason + "\n";
                }
            }
        return a;
    };

    /* Queues. */
    Answer q = read("queues", kQueues.c_str(), true);
    Columns qc(q);
    for (const auto &r : q.rows) {
        prometheus::Labels l{{"group", text(qc(r, "GRP"))},
                             {"sysplex", text(qc(r, "SYSNEXA"))},
                             {"kind", text(qc(r, "KIND"))},
                             {"qtype", text(qc(r, "QTYPE"))}};
        sink.gauge("qel_queue_messages", "Messages queued in the shared-queue group, per queue kind and type.", l,
                   number(qc(r, "DEPTH")));
        // AGE is NULL without an oldest message, which number() turns into 0. A message stamped
        // ahead of this clock gives a negative age, say -3, which is exported as 0 too.
        double age = number(qc(r, "AGE"));
        sink.gauge("qel_queue_oldest_message_age_seconds",
                   "Age of the oldest queued message (0 without one; its time text read as UTC).", l,
                   std::isfinite(age) && age > 0 ? age : 0);
    }

    /* CF structures. */
    Answer cf = read("cf", kStructureUse, true);
    Columns cc(cf);
    for (const auto &r : cf.rows) {
        prometheus::Labels l{{"group", text(cc(r, "GRP"))},
                             {"group_type", text(cc(r, "GROUPTYP"))},
                             {"sysplex", text(cc(r, "SYSNEXA"))},
                             {"structure", text(cc(r, "STRUCTURE"))},
                             {"cf", text(cc(r, "CFNAME"))}};
        struct Ratio {
            const char *name, *help, *used, *allocated;
        };
        static constexpr Ratio kRatios[] = {
            {"qel_cf_elements_used_ratio", "CF structure elements used of allocated.", "ELEMENTS_USED", "ELEMENTS"},
            {"qel_cf_entries_used_ratio", "CF structure entries used of allocated.", "ENTRIES_USED", "ENTRIES"},
            {"qel_cf_lock_entries_used_ratio", "CF structure lock entries used of allocated.", "LOCKS_USED", "LOCKS"},
        };
        for (const Ratio &k : kRatios) {
            double alloc = number(cc(r, k.allocated));
            // 50 used of 200 allocated gives 0.25. With nothing allocated, or NULL, the series is
            // left out, which avoids the division by zero and a misleading ratio of 0.
            if (alloc > 0) sink.gauge(k.name, k.help, l, number(cc(r, k.used)) / alloc);
        }
    }

    /* Status: subsystems and groups; the data-sharing groups also get lock
     * series of 0 when nothing waits in them. */
    Answer st = read("status", kStatus, true);
    Columns sc(st);
    std::map<std::string, std::string> dataSharing; /* group -> sysplex */
    for (const auto &r : st.rows) {
        std::string type = text(sc(r, "IDTYPE"));
        // A subsystem row ends here, so it does not reach the group series below.
        if (type == "N/A") {
            sink.gauge("qel_subsystem_up", "1 when the TXM subsystem is on line, else 0.",
                       {{"txmid", text(sc(r, "TXMID"))}, {"hosid", text(sc(r, "HOSID"))},
                        {"sysplex", text(sc(r, "NEXANAME"))}},
                       text(sc(r, "MONSTAT")) == "O" ? 1 : 0);
            continue;
        }
        std::string group = text(sc(r, "IDNAME")), sysplex = text(sc(r, "NEXANAME"));
        prometheus::Labels l{{"group", group}, {"type", type}, {"sysplex", sysplex}};
        sink.gauge("qel_group_up", "1 when the data-sharing (DSGRP) or shared-queue (SQGRP) group is on line, else 0.",
                   l, text(sc(r, "STATUS")) == "ONLINE" ? 1 : 0);
        sink.gauge("qel_group_members", "On-line subsystems of the group.", l, number(sc(r, "GRPCNT")));
        if (type == "DSGRP") dataSharing.emplace(group, sysplex);
    }

    /* Locks. */
    Answer lk = read("locks", kLocks, true);
    Columns lc(lk);
    struct Lock {
        double waiters = 0, longest = 0, roots = 0, rootWait = 0, deadlocked = 0;
    };
    std::map<std::string, Lock> locks;
    // Indexing creates a zeroed entry per known group, which the rows below then fill in. A group
    // that has waiters but no status row still gets an entry. Both sides take the key through
    // text(), so the names match.
    for (const auto &g : dataSharing) locks[g.first];
    for (const auto &r : lk.rows) {
        Lock &k = locks[text(lc(r, "DSGROUP"))];
        k.waiters = number(lc(r, "WAITERS"));
        k.longest = number(lc(r, "LONGEST"));
        k.roots = number(lc(r, "ROOTS"));
        // ROOT_WAIT is NULL when no chain ends at a root. Two transactions that wait for each
        // other give ROOTS 0, ROOT_WAIT NULL and DEADLOCKED 2, exported as 0, 0 and 2.
        k.rootWait = isNull(lc(r, "ROOT_WAIT")) ? 0 : number(lc(r, "ROOT_WAIT"));
        k.deadlocked = number(lc(r, "DEADLOCKED"));
    }
    for (const auto &[group, k] : locks) {
        prometheus::Labels l{{"group", group}};
        sink.gauge("qel_lock_waiters", "Transactions waiting for a global lock in the data-sharing group.", l,
                   k.waiters);
        sink.gauge("qel_lock_root_blockers", "Lock owners that wait for nothing and have waiters behind them.", l,
                   k.roots);
        sink.gauge("qel_lock_longest_wait_seconds", "The longest lock wait in the group.", l, k.longest);
        sink.gauge("qel_lock_root_blocker_wait_seconds",
                   "The longest wait on a chain that ends at a root blocker (how long it has held others up).", l,
                   k.rootWait);
        sink.gauge("qel_lock_deadlock_waiters",
                   "Waiters whose chain of lock owners comes back on itself: a deadlock across members.", l,
                   k.deadlocked);
    }

    /* The hub's view of the agents. */
    std::vector<std::vector<std::string>> hub;
    std::string hubError;
    // This read does not go through read(), so its failure has to be added to ok and problems
    // here.
    if (!sql::hubRead(kHubAgents, &hub, &hubError)) {
        ok = false;
        if (problems) *problems += "error: hub: " + hubError + "\n";
    }
    for (auto &r : hub) {
        // Rows of another width are skipped, so the two at() calls below cannot throw.
        if (r.size() != 2) continue;
        r[0] = labelValue(r[0]);
        sink.gauge("qel_agent_hub_online", "1 when the hub has the agent's node on line, else 0.", {{"node", r.at(0)}},
                   r.at(1) == "Y" ? 1 : 0);
    }

    /* The agents the plug-ins asked. */
    ++scrapes_;
    for (const auto &[node, n] : failures) failedRequests_[node] += n;
    // Adding 0 creates the entry of a node without failures, so its counter is there at 0 before
    // the first failure and a rate over it can see the step from 0 to 1.
    for (const std::string &node : asked) failedRequests_[node] += 0;
    for (const auto &[node, n] : failedRequests_) {
        /* An agent asked in an earlier scrape and not in this one (the hub
         * has it off line now) did not answer either. */
        std::string label = labelValue(node);
        // Entries of failedRequests_ are not removed, so a node stays in the output once asked. A
        // node that succeeds, then fails two requests, then is not asked shows 1, 0, 0 here, and
        // 0, 2, 2 in the counter below.
        sink.gauge("qel_agent_answered", "1 when every request to the agent's node in the last scrape succeeded.",
                   {{"node", label}}, asked.count(node) && !failed.count(node) ? 1 : 0);
        sink.counter("qel_agent_failed_requests_total", "Requests to the agent's node that failed, over the scrapes.",
                     {{"node", label}}, n);
    }

    /* The scrape's own series, outside the cap. */
    dropped_ += static_cast<double>(sink.dropped());
    // Taken before the text is serialized, so that step is not in the duration. The steady clock
    // keeps a change of the system time out of it.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    prometheus::BuildGauge()
        .Name("qel_scrape_ok")
        .Help("1 when every table of the scrape could be read, else 0.")
        .Register(*registry)
        .Add({})
        .Set(ok ? 1 : 0);
    prometheus::BuildGauge()
        .Name("qel_scrape_duration_seconds")
        .Help("How long the scrape took.")
        .Register(*registry)
        .Add({})
        .Set(seconds);
    // dropped_ already includes this scrape: with a cap of 10000 and 10012 series offered each
    // time, the first scrape reports 12 and the second 24.
    prometheus::BuildCounter()
        .Name("qel_scrape_series_dropped_total")
        .Help("Series not written because a scrape had more than the cap.")
        .Register(*registry)
        .Add({})
        .Increment(dropped_);
    prometheus::BuildCounter()
        .Name("qel_scrapes_total")
        .Help("Scrapes made by this process.")
        .Register(*registry)
        .Add({})
        .Increment(scrapes_);
    if (okOut) *okOut = ok;
    return prometheus::TextSerializer().Serialize(registry->Collect());
}

namespace {

/* Writes `data` to `path` through `path`.tmp, flushed and renamed over it. */
bool replaceFile(const std::string &path, const std::string &data, std::string *error)
{
    // The temporary file is in the target's own folder because rename() works only within one file
    // system.
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return *error = "cannot write " + tmp + ": " + std::strerror(errno), false;
    size_t done = 0;
    bool ok = true;
    // write() may take fewer bytes than asked: after 4096 of 10000, the next call starts at byte
    // 4096 with 5904 left. An interrupted call is repeated.
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Saved now because close() and unlink() may change errno; a later step replaces it only when
    // nothing failed before.
    int err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    // The rename swaps the file in one step: a reader sees the old content or the new, not a
    // mixture.
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlink(tmp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    }
    /* The rename itself reaches the disk with the folder. */
    std::string dir = std::filesystem::path(path).parent_path().string();
    // A path without a folder part gives an empty dir, hence ".". Errors from here on are not
    // reported, as the new file is already in place.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace

int metricsCommand(const std::string &dir, const std::string &output)
{
    std::string error;
    sqlite3 *db = openReadOnly(dir, &error);
    if (!db) {
        std::fprintf(stderr, "qelhost: %s\n", error.c_str());
        return 1;
    }
    // A new Scraper starts its counters at 0, so this command's output has qel_scrapes_total at 1
    // on every run.
    Scraper scraper;
    bool ok = false;
    std::string problems, text;
    // An exception leaves before the output is touched, so an existing file keeps its content; the
    // handler closes the connection itself.
    try {
        text = scraper.scrape(db, &ok, &problems);
    } catch (const std::exception &e) {
        sqlite3_close(db);
        std::fprintf(stderr, "qelhost: metrics: %s\n", e.what());
        return 1;
    }
    sqlite3_close(db);
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Standard output is buffered, so a failed write, such as on a full disk, may show only at
        // the flush.
        if (std::fflush(stdout) != 0) return std::fprintf(stderr, "qelhost: cannot write the metrics\n"), 1;
    } else if (!replaceFile(output, text, &error)) {
        std::fprintf(stderr, "qelhost: %s\n", error.c_str());
        return 1;
    }
    /* Tables that could not be read, and every failed request, by node. */
    std::fputs(problems.c_str(), stderr);
    // Only ok decides the exit status: warnings about failed requests are printed, but on their
    // own the command still returns 0.
    if (!ok) std::fprintf(stderr, "qelhost: metrics: not every table could be read (qel_scrape_ok 0)\n");
    return ok ? 0 : 1;
}

} // namespace front::web
