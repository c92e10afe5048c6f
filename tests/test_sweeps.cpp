/*
 * Fault sweeps over every plug-in.  Each plug-in runs one small query that
 * reaches its main paths (two shared-queue and two data-sharing groups, two
 * agents, rows to summarize, merge and join; the status table also as a
 * heartbeat) while one host call fails in turn, at its first call, then its
 * second, and so on until a run no longer reaches the fault:
 *
 *   heap-once, heap-from   the nth result-table allocation fails once, or
 *                          every allocation from the nth on;
 *   ds-STEP                the nth data-server call of one step of the
 *                          request cycle fails with status 6;
 *   described              every output SQLDA, of the hub's requests as
 *                          well, describes 0, 1 or 2 columns, or one fewer,
 *                          as many or one more than the agent request
 *                          selects;
 *   parmlist, filter,      the nth call of a host service of the request
 *   anchor, viewstorage    handle or of view storage fails (the parameter
 *                          list of start and process calls only);
 *   nodestat               the nth node-status call changes nothing.
 *
 * Every case must end cleanly: terminate returns 0 (71, said once more, when
 * the work area was never anchored), no handle is left open
 * (a refused drop leaves its handle to the host, and reports it), nothing
 * leaks, and the answer (with a heartbeat, also the hub's node status) is
 * either the undisturbed one or the failure reaches the user: a status of
 * the query, an E or W message of the plug-in among the trace lines that
 * the SQL front end shows, or a host warning.  Every failing case names its
 * coordinates; QEL_SWEEP=SCENARIO:FAULT:N runs that case alone.
 */
#include "collectors.h"
#include "front.h"
#include "outtables.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_SWEEP_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QEL_SWEEP_LSAN)
#define QEL_SWEEP_LSAN 1
#endif
#ifdef QEL_SWEEP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using subhost::Filter;
using dataserver::Op;

namespace {

/* One query of one plug-in. */
struct Scenario {
    const char         *name;
    const char         *module;
    std::vector<Filter> filters;
    bool                heartbeat = false; /* the hub's node status is part of the answer */
    int                 selected = 0;      /* columns of the agent request */
};

/* Columns of the status plug-in's agent request. */
constexpr int kStatusColumns = 16;

const std::vector<Filter> kDetailFilters = {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"),
                                            Filter::text("QNAME", "PAYROLL"), Filter::integer("QTYPE", 1)};

const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> v;
        for (const std::string &m : subhost::moduleNames()) {
            Scenario s{m.c_str(), m.c_str(), m.compare(0, 6, "QELSQD") == 0 ? kDetailFilters : std::vector<Filter>{}};
            s.selected = kStatusColumns;
            for (const qeltest::CollectorModule &c : qeltest::kCollectors)
                if (m == c.name) s.selected = c.columns;
            v.push_back(s);
        }
        v.push_back(Scenario{"QELFILTL-HB", "QELFILTL", {Filter::text("IDNAME", "*NOFETCH")}, true, kStatusColumns});
        return v;
    }();
    return all;
}

/* One kind of fault, swept over n. */
enum class FaultKind { HeapOnce, HeapFrom, DataServer, Described, ParmList, Filter, Anchor, ViewStorage, NodeStatus };

struct Fault {
    std::string name;
    FaultKind   kind;
    Op          op = Op::CreatePath; /* DataServer */
};

/* The groups of faults, one test each. */
enum class Group { HeapOnce, HeapFrom, DataServer, Services };

const char *groupName(Group g)
{
    switch (g) {
    case Group::HeapOnce: return "heap_once";
    case Group::HeapFrom: return "heap_from";
    case Group::DataServer: return "dataserver";
    case Group::Services: return "services";
    }
    return "?";
}

std::vector<Fault> faults(Group g)
{
    std::vector<Fault> v;
    switch (g) {
    case Group::HeapOnce: v.push_back({"heap-once", FaultKind::HeapOnce}); break;
    case Group::HeapFrom: v.push_back({"heap-from", FaultKind::HeapFrom}); break;
    case Group::DataServer:
        for (Op op : {Op::CreatePath, Op::CreatePlan, Op::CreateRequest, Op::InputSqlda, Op::Open, Op::OutputSqlda,
                      Op::Fetch, Op::Close, Op::DropRequest, Op::DropPlan, Op::DropPath}) {
            std::string n = std::string("ds-") + dataserver::stepName(op);
            std::replace(n.begin(), n.end(), ' ', '-');
            v.push_back({n, FaultKind::DataServer, op});
        }
        v.push_back({"described", FaultKind::Described});
        break;
    case Group::Services:
        v.push_back({"parmlist", FaultKind::ParmList});
        v.push_back({"filter", FaultKind::Filter});
        v.push_back({"anchor", FaultKind::Anchor});
        v.push_back({"viewstorage", FaultKind::ViewStorage});
        v.push_back({"nodestat", FaultKind::NodeStatus});
        break;
    }
    return v;
}

/* The column counts of the described sweep, in the order swept. */
std::vector<int> describedCounts(const Scenario &s)
{
    std::vector<int> v = {0, 1, 2, s.selected - 1, s.selected, s.selected + 1};
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

/* What one run gave. */
struct Outcome {
    int                      start = 0, end = 0, terminate = 0;
    std::vector<std::string> answer;   /* rows sorted, then the hub's node status */
    std::vector<std::string> reports;  /* statuses, messages and warnings that reached the user */
    bool                     reached = false;
    int                      liveHandles = 0;
    int                      heapCalls = 0;
    subhost::ServiceCalls    calls;
    subhost::ServiceCalls    beforeTerminate; /* calls of start and process */
};

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            s += '\\';
            s += digits[c >> 4];
            s += digits[c & 15];
        }
    }
    return s;
}

/* One test: a scenario and a group of faults. */
struct SweepCase {
    int   scenario;
    Group group;
};

void PrintTo(const SweepCase &c, std::ostream *os)
{
    *os << scenarios()[static_cast<size_t>(c.scenario)].name << " " << groupName(c.group);
}

class Sweep : public qeltest::ClusterTest, public ::testing::WithParamInterface<SweepCase> {
  protected:
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "sweep/hub.sql");
        fixture("RN01", "sweep/rn01.sql");
        fixture("RN02", "sweep/rn02.sql");
    }

    void TearDown() override
    {
        subhost::trace::keep(true);
        ClusterTest::TearDown();
    }

    /* Node status of every node at the hub, one line each, in name order. */
    std::vector<std::string> hubNodes()
    {
        std::vector<std::string> v;
        sqlite3 *db = nullptr;
        std::string path = dir + "/" + dataserver::kHubFile;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT NODE || '|' || IFNULL(THRUNODE, '') || '|' || IFNULL(Z9ONLINE, '') || '|' ||"
                               " IFNULL(PRODUCT, '') FROM INODESTS ORDER BY NODE",
                               -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                v.push_back("hub " + std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }

    /* Runs the scenario's query once with `fault` set at `n`. */
    Outcome run(const Scenario &s, const Fault *fault, int n)
    {
        if (s.heartbeat) fixture("hub", "sweep/hub.sql");
        const subhost::OutTable *table = subhost::outTableByModule(s.module);
        dataserver::clearStatements();
        dataserver::clearFaults();
        subhost::heap::clear();
        subhost::trace::clear();
        const uint64_t mark = subhost::warnings::mark();

        subhost::QueryFaults qf;
        if (fault) {
            switch (fault->kind) {
            case FaultKind::HeapOnce: subhost::heap::failAt(n, 1); break;
            case FaultKind::HeapFrom: subhost::heap::failAt(n, INT_MAX); break;
            case FaultKind::DataServer: dataserver::failNth(fault->op, n, 6); break;
            case FaultKind::Described:
                if (static_cast<size_t>(n) <= describedCounts(s).size())
                    dataserver::describeColumns(describedCounts(s)[static_cast<size_t>(n - 1)]);
                break;
            case FaultKind::ParmList: qf.parmListAt = n; break;
            case FaultKind::Filter: qf.filterAt = n; break;
            case FaultKind::Anchor: qf.anchorAt = n; break;
            case FaultKind::ViewStorage: qf.viewStorageAt = n; break;
            case FaultKind::NodeStatus: dataserver::failNodeStatus(n, 6); break;
            }
        }

        Outcome o;
        {
            subhost::Query q(qeltest::plugin(s.module), static_cast<size_t>(table->rowSize), s.filters, qf);
            o.start = q.start();
            o.beforeTerminate = q.serviceCalls();
            if (o.start == 0) {
                for (size_t rows = 0;; ++rows) {
                    int rc = q.process();
                    if (rc != 0 || rows > 100000) {
                        o.end = rc;
                        break;
                    }
                }
                o.beforeTerminate = q.serviceCalls();
                o.terminate = q.terminate();
            }
            o.answer = q.rows();
            o.calls = q.serviceCalls();
        }
        std::sort(o.answer.begin(), o.answer.end());
        for (std::string &r : o.answer) r = hex(r);
        if (s.heartbeat)
            for (std::string &h : hubNodes()) o.answer.push_back(std::move(h));

        o.heapCalls = subhost::heap::seen();
        if (fault) {
            switch (fault->kind) {
            case FaultKind::HeapOnce:
            case FaultKind::HeapFrom: o.reached = o.heapCalls >= n; break;
            case FaultKind::DataServer:
            case FaultKind::NodeStatus: o.reached = dataserver::pendingFaults() == 0; break;
            case FaultKind::Described: o.reached = static_cast<size_t>(n) <= describedCounts(s).size(); break;
            case FaultKind::ParmList: o.reached = o.beforeTerminate.parmList >= n; break;
            case FaultKind::Filter: o.reached = o.calls.filter >= n; break;
            case FaultKind::Anchor: o.reached = o.calls.anchor >= n; break;
            case FaultKind::ViewStorage: o.reached = o.calls.viewStorage >= n; break;
            }
        }
        dataserver::clearFaults();
        dataserver::describeColumns(-1);
        subhost::heap::clear();

        if (o.start != 0) o.reports.push_back("start status " + std::to_string(o.start));
        if (o.start == 0 && o.end != 62) o.reports.push_back("end status " + std::to_string(o.end));
        for (const subhost::warnings::Warning &w : subhost::warnings::since(mark))
            o.reports.push_back("warning: " + w.text);
        for (const subhost::TraceLine &l : subhost::trace::lines()) {
            char severity = 0;
            if (l.kind == 0 && front::sql::isProblem(l.module, l.text, &severity))
                o.reports.push_back("message: " + l.text);
        }
        o.liveHandles = subhost::liveHandles();
        return o;
    }

    static std::string describe(const Outcome &o)
    {
        std::ostringstream os;
        os << "start " << o.start << ", end " << o.end << ", terminate " << o.terminate << ", " << o.liveHandles
           << " handles left\nanswer:\n";
        for (const std::string &a : o.answer) os << "  " << a << "\n";
        os << "reports:\n";
        for (const std::string &r : o.reports) os << "  " << r << "\n";
        return os.str();
    }

    /* Checks one case against the undisturbed run; false when it failed. */
    bool check(const Scenario &s, const Fault &f, int n, const Outcome &clean, const Outcome &o)
    {
        const std::string where = std::string("QEL_SWEEP=") + s.name + ":" + f.name + ":" + std::to_string(n);
        bool ok = true;
        auto fail = [&](const std::string &what) {
            ADD_FAILURE() << where << ": " << what << "\n" << describe(o) << "undisturbed:\n" << describe(clean);
            ok = false;
        };
        /* A work area that was never anchored is not found by terminate
         * either, which says so with 71. */
        const bool noWorkArea = f.kind == FaultKind::Anchor && o.terminate == 71 && !o.reports.empty();
        if (o.start == 0 && o.terminate != 0 && !noWorkArea)
            fail("terminate returned " + std::to_string(o.terminate));
        if (o.liveHandles != 0) {
            /* A drop the data server refused leaves that handle (and a
             * request's cursor) with the host, which says so. */
            const bool refusedDrop = f.kind == FaultKind::DataServer &&
                                     (f.op == Op::DropRequest || f.op == Op::DropPlan || f.op == Op::DropPath);
            const int left = dataserver::reclaimHandles();
            if (!refusedDrop || left > 2 || o.reports.empty())
                fail(std::to_string(left) + " handles left open");
        }
        if (o.answer != clean.answer && o.reports.empty()) fail("the answer changed and nothing reported it");
        return ok;
    }

    static bool leakCheck()
    {
#ifdef QEL_SWEEP_LSAN
        return __lsan_do_recoverable_leak_check() == 0;
#else
        return true;
#endif
    }
};

/* QEL_SWEEP=SCENARIO:FAULT:N, or nothing. */
struct Replay {
    std::string scenario, fault;
    int         n = 0;
    bool        on = false;
};

Replay replay()
{
    Replay r;
    const char *e = std::getenv("QEL_SWEEP");
    if (!e || !*e) return r;
    std::string s = e;
    size_t a = s.find(':'), b = s.rfind(':');
    if (a == std::string::npos || b == a) return r;
    r.scenario = s.substr(0, a);
    r.fault = s.substr(a + 1, b - a - 1);
    r.n = std::atoi(s.c_str() + b + 1);
    r.on = true;
    return r;
}

TEST_P(Sweep, EveryCaseEndsCleanlyAndReportsAChangedAnswer)
{
    const Scenario &s = scenarios()[static_cast<size_t>(GetParam().scenario)];
    const Group group = GetParam().group;
    const Replay rp = replay();
    if (rp.on && rp.scenario != s.name) GTEST_SKIP() << "QEL_SWEEP names another scenario";

    subhost::trace::reset(TRK_ERROR);
    const Outcome clean = run(s, nullptr, 0);
    ASSERT_EQ(clean.start, 0) << s.name;
    ASSERT_EQ(clean.end, 62) << s.name << "\n" << describe(clean);
    ASSERT_TRUE(clean.reports.empty()) << s.name << "\n" << describe(clean);
    ASSERT_GE(clean.answer.size(), 2u) << s.name << "\n" << describe(clean);
    ASSERT_EQ(clean.liveHandles, 0) << s.name;

    int cases = 0;
    std::string perFault;
    for (const Fault &f : faults(group)) {
        if (rp.on && rp.fault != f.name) continue;
        int failed = 0;
        const int before = cases;
        for (int n = rp.on ? rp.n : 1;; ++n) {
            /* Without its parameter list the terminate routine cannot reach
             * the work area and its tables: that case is the frame test's. */
            if (f.kind == FaultKind::ParmList && n > clean.beforeTerminate.parmList) break;
            const Outcome o = run(s, &f, n);
            if (!o.reached) break;
            ++cases;
            if (!check(s, f, n, clean, o) && ++failed >= 20) {
                ADD_FAILURE() << s.name << ":" << f.name << ": further cases not run";
                break;
            }
            if (rp.on) break;
            ASSERT_LT(n, 100000) << s.name << ":" << f.name << ": the fault is reached at every call";
        }
        EXPECT_TRUE(leakCheck()) << s.name << ":" << f.name << ": leaked (see the leak report above)";
        perFault += " " + f.name + " " + std::to_string(cases - before);
    }
    RecordProperty("cases", cases);
    std::printf("%s %s: %d cases (%s )\n", s.name, groupName(group), cases, perFault.c_str());
}

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> v;
    for (int i = 0; i < static_cast<int>(scenarios().size()); ++i)
        for (Group g : {Group::HeapOnce, Group::HeapFrom, Group::DataServer, Group::Services}) v.push_back({i, g});
    return v;
}

std::string caseName(const ::testing::TestParamInfo<SweepCase> &info)
{
    std::string n = scenarios()[static_cast<size_t>(info.param.scenario)].name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n + "_" + groupName(info.param.group);
}

INSTANTIATE_TEST_SUITE_P(All, Sweep, ::testing::ValuesIn(sweepCases()), caseName);

} // namespace
