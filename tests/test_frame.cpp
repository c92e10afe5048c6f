/*
 * The plug-in frame as the host sees it, for every module: registration data,
 * version and build identification, start / process / terminate statuses,
 * the RowCnt lifecycle, trace gating and the faults a host can cause.
 */
#include "qelframe.h"
#include "cluster.h"

using namespace subhost;
using qeltest::countText;
using qeltest::plugin;

namespace {

// The expectations for one module. Each Frame test below runs once per entry, so a new module
// needs only a new row in the table.
struct FrameCase {
    const char *module;
    // Compared with the first eight bytes of the work area after start. It usually equals the
    // module name, but QELLOKML and QELFILTL carry LOKAWORK and FILTWORK.
    const char *eye;
    const char *parmMsg;    /* as written, query word filled in */
    const char *workMsg;
    // Function names as they appear in trace lines. TraceGating uses them to pick out the three
    // entry points from whatever else is traced.
    const char *start, *process, *terminate;
    // The trace bit that alone brings out the "Invoked for table" line. It must not bring out
    // entry and exit events, which TraceGating checks.
    int         invokedBit;
    // 62 is end of data. The QELSQD modules end with 60 instead, because a detail query cannot go
    // on without its group filter.
    int         emptyStatus; /* first process call without filters on an empty cluster */
};

// Messages are searched for in the trace as literal text, so spelling and letter case here must
// match the module's exactly.
const FrameCase kCases[] = {
    {"QELSQS01", "QELSQS01", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR TRAN QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR TRAN QUERY", "elsqs1sr", "elsqs1pr", "elsqs1ts", 0x01, 62},
    {"QELSQS02", "QELSQS02", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR LTRM QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR LTRM QUERY", "elsqs2sr", "elsqs2pr", "elsqs2ts", 0x01, 62},
    {"QELSQS03", "QELSQS03", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR OTMA QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR OTMA QUERY", "elsqs3sr", "elsqs3pr", "elsqs3ts", 0x01, 62},
    {"QELSQS04", "QELSQS04", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR OTMA QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR OTMA QUERY", "elsqs4sr", "elsqs4pr", "elsqs4ts", 0x01, 62},
    {"QELSQS05", "QELSQS05", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR COLD QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR COLD QUERY", "elsqs5sr", "elsqs5pr", "elsqs5ts", 0x01, 62},
    {"QELSQS06", "QELSQS06", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR COLD QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR COLD QUERY", "elsqs6sr", "elsqs6pr", "elsqs6ts", 0x01, 62},
    {"QELSQS07", "QELSQS07", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR APPC QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR APPC QUERY", "elsqs7sr", "elsqs7pr", "elsqs7ts", 0x01, 62},
    {"QELSQS08", "QELSQS08", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR APPC QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR APPC QUERY", "elsqs8sr", "elsqs8pr", "elsqs8ts", 0x01, 62},
    {"QELSQS09", "QELSQS09", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR FPPG QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR FPPG QUERY", "elsqs9sr", "elsqs9pr", "elsqs9ts", 0x01, 62},
    {"QELSQD01", "QELSQD01", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR TRAN QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR TRAN QUERY", "elsqd1sr", "elsqd1pr", "elsqd1ts", 0x01, 60},
    {"QELSQD02", "QELSQD02", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR LTRM QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR LTRM QUERY", "elsqd2sr", "elsqd2pr", "elsqd2ts", 0x01, 60},
    {"QELSQD09", "QELSQD09", "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR FPPG QUERY", "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR FPPG QUERY", "elsqd9sr", "elsqd9pr", "elsqd9ts", 0x01, 60},
    {"QELLOKML", "LOKAWORK", "QELLOK50E DATA SERVER PARAMETER LIST NOT FOUND FOR GLOABL LOCK QUERY", "QELLOK51E Unable to locate pWorkA work area", "ellokmsr", "ellokmpr", "ellokmts", 0x01, 62},
    {"QELCFGML", "QELCFGML", "QELCFG06E DATA SERVER PARAMETER LIST NOT FOUND FOR CF STRUCTURE QUERY", "QELCFG07E UNABLE TO LOCATE WORKA AREA FOR CF STRUCTURE QUERY", "elcfgmsr", "elcfgmpr", "elcfgmts", 0x01, 62},
    {"QELFILTL", "FILTWORK", "Data server parameter list not found.", "Unable to locate pWorkA work area.", "elfiltsr", "elfiltpr", "elfiltts", 0x08, 62},
};

// GoogleTest finds this overload by argument type and prints the module name for a failing
// parameter instead of the bytes of the struct.
void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.module;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the cluster fixture already has.
class Frame : public qeltest::ClusterTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frame, RegistrationDataAsTheHostReadsIt)
{
    const FrameCase &c = GetParam();
    const Plugin &p = plugin(c.module);
    EXPECT_EQ(p.name(), c.module);
    const qel::ModuleDescriptor *d = p.descriptor();
    // The module names are eight characters long, so the rest of the field must be zero. The first
    // stray byte ends the test.
    for (size_t i = 8; i < sizeof d->name; ++i) ASSERT_EQ(d->name[i], 0) << "descriptor name byte " << i;
    ASSERT_EQ(d->count, 1);
    EXPECT_STREQ(d->entries[0].name, c.module);
    const qel::EntryVector *v = p.vector();
    EXPECT_EQ(v->w0, 23);
    EXPECT_EQ(v->w1, 130);
    // The OR is zero only when each of these words is zero, so one check covers them all, though a
    // failure does not tell which word was set.
    EXPECT_EQ(v->w2 | v->w4 | v->w5 | v->w7 | v->w8 | v->w10 | v->w11, 0);
    for (intptr_t w : v->rest) EXPECT_EQ(w, 0);

    VersionInfo ver = p.version();
    EXPECT_EQ(ver.version, "V130");
    EXPECT_EQ(ver.date.size(), 11u) << ver.date;  /* "Mmm dd yyyy" */
    EXPECT_EQ(ver.time.size(), 8u) << ver.time;   /* "hh:mm:ss" */
    EXPECT_EQ(ver.time[2], ':');

    const qel::BuildValues *b = p.buildValues();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->infoCount, 18);
    EXPECT_EQ(b->commentCount, 17);
    for (int i = 0; i < 18; ++i) EXPECT_NE(b->info[i], nullptr);
    // Both lists end in a null pointer just past their count, at index 18 for info and 17 for
    // comments, so a reader may go by the count or by the terminator.
    EXPECT_EQ(b->info[18], nullptr);
    EXPECT_EQ(b->comments[17], nullptr);
}

TEST_P(Frame, QueryOnAnEmptyClusterEndsAtOnceAndStartsAgain)
{
    const FrameCase &c = GetParam();
    // Taken before the query exists and compared after its scope has closed, so handles released
    // by the destructor count as released too.
    int before = liveHandles();
    {
        Query q(plugin(c.module), 0);
        ASSERT_EQ(q.start(), 0);
        auto *w = static_cast<qel::WorkHead *>(q.workArea());
        ASSERT_NE(w, nullptr);
        // The eye is built from exactly eight bytes, without relying on a terminating null in the
        // work area.
        EXPECT_EQ(std::string(w->eye, 8), c.eye);
        EXPECT_EQ(w->rowCnt, 0);
        EXPECT_EQ(q.process(), c.emptyStatus);
        EXPECT_EQ(w->rowCnt, 0);
        EXPECT_EQ(q.process(), c.emptyStatus) << "a call after end of data collects again";
        EXPECT_TRUE(q.rows().empty());
        EXPECT_EQ(q.terminate(), 0);
    }
    EXPECT_EQ(liveHandles(), before);
}

TEST_P(Frame, MissingParameterListAndWorkArea)
{
    const FrameCase &c = GetParam();
    // The cast gives both list elements the type int, which the braced list needs for its type to
    // be deduced.
    for (int level : {0, int(TRK_ERROR)}) {
        SCOPED_TRACE(level);
        trace::reset(level);
        trace::clear();
        QueryFaults f;
        f.noParmList = true;
        Query q(plugin(c.module), 0, {}, f);
        EXPECT_EQ(q.start(), 60);
        EXPECT_EQ(q.process(), 60);
        EXPECT_EQ(q.terminate(), 60);
        // Start, process and terminate each look for the list and each report it missing, hence
        // three messages at error tracing and none at level 0.
        EXPECT_EQ(countText(c.parmMsg), level ? 3 : 0) << qeltest::traceDump();

        trace::clear();
        QueryFaults g;
        g.noAnchor = true;
        Query r(plugin(c.module), 0, {}, g);
        // Start succeeds without an anchor. The loss shows only when process and terminate look
        // for the work area, which gives two messages instead of three.
        EXPECT_EQ(r.start(), 0);
        EXPECT_EQ(r.process(), 71);
        EXPECT_EQ(r.terminate(), 71);
        EXPECT_EQ(countText(c.workMsg), level ? 2 : 0) << qeltest::traceDump();
    }
}

TEST_P(Frame, TheNthServiceCallFailsAndTheHostSaysSo)
{
    const FrameCase &c = GetParam();
    trace::reset(0);
    struct Case {
        const char *name;
        // A pointer to member, so that one loop can set a different fault counter for each case.
        int QueryFaults::*at;
        int         n;
        // When start is not 0, the other two statuses are placeholders: the loop makes no further
        // calls.
        int         start, process, terminate;
        const char *warning;
    };
    // A lost parameter list costs only the call that asked for it: with n = 2, start gives 0,
    // process 60 and terminate 0 again. A failed anchor costs both later calls, since neither can
    // find the work area.
    const Case cases[] = {
        {"parameter list of start", &QueryFaults::parmListAt, 1, 60, 0, 0, "No parameter list given"},
        {"parameter list of process", &QueryFaults::parmListAt, 2, 0, 60, 0, "No parameter list given"},
        {"anchor", &QueryFaults::anchorAt, 1, 0, 71, 71, "Work area not anchored"},
        {"view storage", &QueryFaults::viewStorageAt, 1, 64, 0, 0, "View storage refused with status 8"},
    };
    for (const Case &k : cases) {
        QueryFaults f;
        f.*k.at = k.n;
        // Marked before the query is made, so that only warnings from this case are counted.
        const uint64_t mark = warnings::mark();
        Query q(plugin(c.module), 0, {}, f);
        EXPECT_EQ(q.start(), k.start) << k.name;
        if (k.start == 0) {
            EXPECT_EQ(q.process(), k.process) << k.name;
            EXPECT_EQ(q.terminate(), k.terminate) << k.name;
        }
        std::vector<warnings::Warning> w = warnings::since(mark);
        // Exactly one warning, even where two calls fail, as in the anchor case. The assertion
        // also guards the index below.
        ASSERT_EQ(w.size(), 1u) << k.name;
        // For the second case on QELSQS01 the text is "No parameter list given for table QELSQS01
        // (call 2): injected fault".
        EXPECT_EQ(w[0].text, std::string(k.warning) + " for table " + c.module + " (call " + std::to_string(k.n) +
                                 "): injected fault")
            << k.name;
    }
}

TEST_P(Frame, RefusedViewStorageAndVersionMismatches)
{
    const FrameCase &c = GetParam();
    trace::reset(TRK_ERROR);
    const bool lock = std::string(c.module) == "QELLOKML";
    // The module turns either host status into 64. Only QELLOKML passes the original number on, in
    // its message.
    for (int status : {8, 12}) {
        trace::reset(0); /* QELLOK07E is written whatever the level */
        trace::clear();
        QueryFaults f;
        f.viewStorageStatus = status;
        Query q(plugin(c.module), 0, {}, f);
        EXPECT_EQ(q.start(), 64);
        EXPECT_EQ(q.workArea(), nullptr);
        EXPECT_EQ(countText("QELLOK07E UNABLE TO GetViewStorage - STATUS=" + std::to_string(status)), lock ? 1 : 0);
    }
    {
        QueryFaults f;
        f.viewStorageVersion = true;
        Query q(plugin(c.module), 0, {}, f);
        EXPECT_EQ(q.start(), 64) << "a mismatch on the view-storage reference counts as refused storage";
    }
    {
        // The loop above left tracing at 0, and the parameter message is written only at error
        // tracing.
        trace::reset(TRK_ERROR);
        trace::clear();
        QueryFaults f;
        f.requestVersion = true;
        Query q(plugin(c.module), 0, {}, f);
        EXPECT_EQ(q.start(), 60) << "a mismatch on get parameter list shows as a missing list";
        EXPECT_EQ(countText(c.parmMsg), 1);
    }
}

TEST_P(Frame, TraceGating)
{
    const FrameCase &c = GetParam();
    struct Gate {
        int  level;
        bool events, invoked;
    };
    // Off, flow alone, the invoked bit alone, then all bits. The middle two show that each bit is
    // tested by itself and the level is no rising threshold.
    for (Gate g : {Gate{0, false, false}, Gate{TRK_FLOW, true, false}, Gate{c.invokedBit, false, true},
                   Gate{0xFF, true, true}}) {
        SCOPED_TRACE(g.level);
        trace::reset(g.level);
        trace::clear();
        Query q(plugin(c.module), 0, {}, {}, "TESTTAB");
        // The return values are dropped here because the statuses are checked below from the exit
        // lines.
        q.start();
        q.process();
        q.terminate();
        int entries = 0, exits = 0;
        for (const TraceLine &l : trace::lines()) {
            // Other functions may trace at these levels too. Only the three entry points count,
            // which makes three entries and three exits.
            if (l.func != c.start && l.func != c.process && l.func != c.terminate) continue;
            if (l.kind == 1) ++entries;
            if (l.kind == 2) {
                ++exits;
                EXPECT_TRUE(l.hasStatus);
                EXPECT_EQ(l.status, l.func == c.process ? c.emptyStatus : 0);
            }
        }
        EXPECT_EQ(entries, g.events ? 3 : 0);
        EXPECT_EQ(exits, g.events ? 3 : 0);
        EXPECT_EQ(countText("Invoked for table TESTTAB"), g.invoked ? 1 : 0) << qeltest::traceDump();
    }
}

// The module name becomes the test's suffix. GoogleTest needs these suffixes to be unique, so a
// module may stand in the table only once.
INSTANTIATE_TEST_SUITE_P(Modules, Frame, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FrameCase> &pi) { return std::string(pi.param.module); });

/* ---- the row step, on the tests' own plug-in ---- */

class RowStep : public qeltest::HostTest {};

TEST_F(RowStep, RowsComeNewestFirstThenEndOfDataResetsRowCnt)
{
    // The end-of-data lines counted below need detail tracing.
    trace::reset(TRK_DETAIL);
    Query q(plugin("QELTST01"), 8, {Filter::integer("ROWS", 3)});
    ASSERT_EQ(q.start(), 0);
    auto *w = static_cast<qel::WorkHead *>(q.workArea());
    // Each call hands over one row, and rowCnt runs 1, 2, 3 along with the calls. The fourth call
    // finds nothing left and returns 62.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(q.process(), 0);
        EXPECT_EQ(w->rowCnt, i + 1);
        EXPECT_EQ(q.emitted(), 1);
    }
    EXPECT_EQ(q.process(), 62);
    EXPECT_EQ(w->rowCnt, 0);
    // A cleared cursor together with a zero count is the state from which the next call collects
    // anew.
    EXPECT_EQ(w->emitCursor, nullptr);
    EXPECT_EQ(q.rows(), (std::vector<std::string>{"ROW00003", "ROW00002", "ROW00001"}));
    EXPECT_EQ(countText("EOD with 3 summary rows emitted"), 1);
    EXPECT_EQ(countText("RowCnt =  0"), 1);
    EXPECT_EQ(countText("Exit process routine with status 62"), 1);

    /* After end of data the next call collects again into new tables; the
     * old ones are freed first (the sanitizer build checks for leaks). */
    q.clearRows();
    EXPECT_EQ(q.process(), 0);
    EXPECT_EQ(q.process(), 0);
    // Collection starts over at the newest row. ROW00001 is still waiting, so the terminate below
    // also covers a query that is stopped partway.
    EXPECT_EQ(q.rows(), (std::vector<std::string>{"ROW00003", "ROW00002"}));
    EXPECT_EQ(q.terminate(), 0);
    EXPECT_EQ(q.terminate(), 0) << "destroyed tables are not destroyed twice";
}

// A long list must keep the newest-first order from end to end, so the first and last of the 1001
// rows are checked as well as the count.
TEST_F(RowStep, ManyBlocks)
{
    QueryResult r = runQuery(plugin("QELTST01"), 8, {Filter::integer("ROWS", 1001)});
    EXPECT_EQ(r.endStatus, 62);
    ASSERT_EQ(r.rows.size(), 1001u);
    EXPECT_EQ(r.rows.front(), "ROW01001");
    EXPECT_EQ(r.rows.back(), "ROW00001");
}

TEST_F(RowStep, RefusedResultTableEndsTheFirstCallWith64)
{
    // Refuses the first allocation counted from here. Start still returns 0, so the refusal falls
    // on the result table that the first process call creates.
    heap::failAt(1);
    Query q(plugin("QELTST01"), 8, {Filter::integer("ROWS", 2)});
    ASSERT_EQ(q.start(), 0);
    EXPECT_EQ(q.process(), 64);
    EXPECT_EQ(countText("QELTST13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ROWS"), 1);
    EXPECT_EQ(static_cast<qel::WorkHead *>(q.workArea())->rowCnt, 0);
    heap::clear();
    // A refused table leaves the query usable: once the fault is lifted, the same work area
    // collects and delivers a row.
    EXPECT_EQ(q.process(), 0) << "the next call tries again";
    EXPECT_EQ(q.terminate(), 0);
}

} // namespace
