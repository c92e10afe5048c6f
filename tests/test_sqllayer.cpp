/*
 * The SQL request layer on the data server: the order of host calls, the
 * clean-up of partly created handles, statuses and messages.
 */
#include "cluster.h"
#include "qelmsql.h"

using namespace qel;
using dataserver::Op;
using qeltest::countText;

namespace {

// Two nodes are on line in each test, which is why the statement below yields two rows. The trace
// is set to errors and emptied last, so that the counts of texts cover the test's own calls and
// not the set-up.
class SqlLayer : public qeltest::ClusterTest {
  protected:
    void SetUp() override
    {
        ClusterTest::SetUp();
        online("N1:C1:HOS");
        online("N2:C1:HOS");
        subhost::trace::reset(TRK_ERROR);
        subhost::trace::clear();
    }
    std::string sql = "SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V';";
};

TEST_F(SqlLayer, FullCycleReadsEveryRowAndLeavesNoHandle)
{
    int before = subhost::liveHandles();
    SqlRequest r; /* not cleared, as the callers do */
    // The fill makes every field look used, so the checks on state, cursorCount and cursorList
    // pass only if qelsqlp sets them itself.
    std::memset(&r, 0xEE, sizeof r);
    r.sql = sql.c_str();
    ASSERT_EQ(qelsqlp(&r), 0);
    EXPECT_EQ(std::string(r.eye, 8), "QELSQLAP");
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.cursorCount, 1);
    EXPECT_EQ(r.cursorList, &r.cursor);
    ASSERT_EQ(qelsqli(&r), 0);
    EXPECT_EQ(sqlColumns(&r), 1);
    std::vector<std::string> nodes;
    // Any status but 0 ends the loop, an error as well as the end of the data; the row count after
    // it tells the two apart.
    while (qelsqlf(&r) == 0) {
        char n[32];
        sqlCol(&r, 0, n);
        // The column fills all 32 bytes and has no terminator, so the length is given.
        nodes.emplace_back(n, 32);
    }
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_EQ(qelsqlc(&r), 0);
    EXPECT_EQ(qelsqld(&r), 0);
    EXPECT_EQ(subhost::liveHandles(), before);
    EXPECT_TRUE(subhost::trace::problems().empty()) << qeltest::traceDump();
}

// Failures of path, plan and request come back with the host's status, 12 for 12; a failed input
// SQLDA becomes 64, and its 15 shows only in the text.
TEST_F(SqlLayer, CreateFailuresDropWhatWasMade)
{
    struct Case {
        const char *name;
        Op          op;
        int         status, expected;
        const char *message;
    };
    const Case cases[] = {
        {"path", Op::CreatePath, 12, 12, "Create Path failed with 12\n"},
        {"access plan", Op::CreatePlan, 13, 13, "Create Access Plan failed with 13\n"},
        {"request", Op::CreateRequest, 14, 14, "Create Request failed with 14.\n"},
        {"input SQLDA", Op::InputSqlda, 15, 64, " GetInputSQLDA failed with 15\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        subhost::trace::clear();
        // Taken anew for each case, so that a handle left by one case is not counted against the
        // next.
        int before = subhost::liveHandles();
        dataserver::failNth(c.op, 1, c.status);
        SqlRequest r;
        r.sql = sql.c_str();
        EXPECT_EQ(qelsqlp(&r), c.expected);
        EXPECT_EQ(r.state, 0);
        std::string msg = c.message;
        // Takes off the line end, which is not part of the text searched for.
        msg.pop_back();
        EXPECT_EQ(countText(msg), 1) << qeltest::traceDump();
        EXPECT_EQ(subhost::liveHandles(), before) << "every partly created handle is dropped";
        dataserver::clearFaults();
    }
}

TEST_F(SqlLayer, OpenCloseAndFetchStatuses)
{
    SqlRequest r;
    r.sql = sql.c_str();
    // The fault waits through qelsqlp, which opens nothing, and strikes in qelsqli.
    dataserver::failNth(Op::Open, 1, 20);
    ASSERT_EQ(qelsqlp(&r), 0);
    EXPECT_EQ(qelsqli(&r), 64);
    EXPECT_EQ(countText(" OpenRequest returned with 20"), 1);
    EXPECT_EQ(qelsqlc(&r), 0) << "a request that never opened is not closed";
    EXPECT_EQ(qelsqld(&r), 0);

    // Here the open works and the step after it fails. qelsqli returns 64 as before, but the
    // request is now open, so a caller has to close it even after a failed qelsqli.
    dataserver::failNth(Op::OutputSqlda, 1, 21);
    ASSERT_EQ(qelsqlp(&r), 0);
    EXPECT_EQ(qelsqli(&r), 64);
    EXPECT_EQ(countText(" GetOutputSQLDA request returned with 21"), 1);
    EXPECT_EQ(qelsqlc(&r), 0) << "opened: closed before the drop";
    EXPECT_EQ(qelsqld(&r), 0);

    dataserver::failNth(Op::Fetch, 1, 33);
    dataserver::failNth(Op::Close, 1, 22);
    ASSERT_EQ(qelsqlp(&r), 0);
    ASSERT_EQ(qelsqli(&r), 0);
    EXPECT_EQ(qelsqlf(&r), 33) << "a fetch status is passed back unchanged";
    EXPECT_EQ(qelsqlc(&r), 64);
    EXPECT_EQ(countText(" CloseRequest returned with 22"), 1);
    EXPECT_EQ(qelsqlc(&r), 0) << "the open flag was cleared";
    EXPECT_EQ(qelsqld(&r), 0);
}

TEST_F(SqlLayer, DropStatusesAndMisuse)
{
    SqlRequest r;
    // qelsqld reads the block to see whether there is a path, so it has to be zeroed here; zeros
    // mean that nothing is open.
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(qelsqld(&r), 64);
    EXPECT_EQ(countText("Drop request incorrectly called with closed path "), 1);

    r.sql = sql.c_str();
    ASSERT_EQ(qelsqlp(&r), 0);
    // Two of the three drops fail. The text for 43 shows that qelsqld goes on after the first
    // failure, although it returns 41.
    dataserver::failNth(Op::DropRequest, 1, 41);
    dataserver::failNth(Op::DropPath, 1, 43);
    EXPECT_EQ(qelsqld(&r), 41) << "the request's status comes first";
    EXPECT_EQ(countText("Drop reqHdl failed with 41"), 1);
    EXPECT_EQ(countText("Drop pathHdl failed with 43"), 1);
    EXPECT_EQ(countText("Drop planHdl failed with 0"), 0);
}

TEST_F(SqlLayer, VersionMismatchCountsAsStatusTwoWithoutACall)
{
    /* The request reference the host hands back does not match: the input
     * SQLDA cannot be asked for, and the request cannot be dropped. */
    dataserver::versionMismatch(Op::CreateRequest, 1);
    SqlRequest r;
    r.sql = sql.c_str();
    EXPECT_EQ(qelsqlp(&r), 64);
    EXPECT_EQ(countText(" GetInputSQLDA failed with 2"), 1) << qeltest::traceDump();
    dataserver::clearFaults();

    ASSERT_EQ(qelsqlp(&r), 0);
    // Flipping the lowest bit gives a version that surely differs. The resulting 2 is returned as
    // it is by qelsqld, whereas qelsqlp above turned it into 64.
    r.plan.version ^= 1;
    EXPECT_EQ(qelsqld(&r), 2);
    EXPECT_EQ(countText("Drop planHdl failed with 2"), 1);
}

TEST_F(SqlLayer, SqlTextsAreTracedUnderTheirOwnBit)
{
    // With this level alone the statement is traced, but not the success text of the request.
    subhost::trace::reset(TRK_SQL);
    SqlRequest r;
    r.sql = sql.c_str();
    ASSERT_EQ(qelsqlp(&r), 0);
    EXPECT_EQ(countText("Creating path for SQL\n " + sql), 1) << qeltest::traceDump();
    EXPECT_EQ(countText("Create Request successful"), 0);
    EXPECT_EQ(qelsqld(&r), 0);
}

} // namespace
