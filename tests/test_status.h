/*
 * test_status.h - a scratch cluster for the subsystem status table: agents
 * that report rows of QEL.LTXM_SYSS, the table's rows decoded, the hub's
 * node status read back, and the heartbeat's node calls as it traces them.
 */
#ifndef QEL_TEST_STATUS_H
#define QEL_TEST_STATUS_H

#include "../status/filtrow.h"
#include "cluster.h"
#include "qelframe.h"
#include "qelfield.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qeltest {

constexpr size_t kRowSize = sizeof(qel::FiltRow);
constexpr char kClusterNode[] = "TXMnexa:TXMnexa:Nexaview";
constexpr char kHbAffinity[] = "00G0000000000000000000000000000008000000000";

/* One subsystem as an agent reports it. */
struct Sys {
    std::string txmid = "TA01";
    std::string hosid = "SYS1";
    char        monstat = 'O';
    std::string ds = "NONE";
    std::string sq = "NONE";
    char        csq = 'A';
    int32_t     grpcnt = 1;
    std::string ts = "2024010112000000";
    std::string nexa = "CLU1";
    std::string lasttime = "2024010112300000";
};

/* A row of the status table, decoded. */
inline qel::FiltRow decode(const std::string &bytes)
{
    qel::FiltRow r;
    EXPECT_EQ(bytes.size(), kRowSize);
    std::memcpy(&r, bytes.data(), kRowSize);
    return r;
}

template <size_t N> std::string str(const char (&f)[N])
{
    return std::string(f, N);
}

/* One hxnodestat call as the heartbeat traces it. */
struct NodeCall {
    std::string node;   /* as passed: a group node name is 32 blank-padded characters */
    bool        online;
    bool operator==(const NodeCall &o) const { return node == o.node && online == o.online; }
};

inline std::ostream &operator<<(std::ostream &os, const NodeCall &c)
{
    return os << "\"" << c.node << "\" " << (c.online ? "on" : "off");
}

/* A row of INODESTS. */
struct HubNode {
    std::string parent, online, type, product, version, affinity, extra;
};

class StatusTest : public ClusterTest {
  public:
    /* Empties the hub and the agent tables of the nodes created so far. */
    void clearCluster()
    {
        hub("DELETE FROM INODESTS; DELETE FROM TNODELST;");
        for (const std::string &n : realNodes) node(n, "DELETE FROM LTXM_SYSS;");
    }

    /* An agent on line at the hub with one real node. */
    void addAgent(const std::string &origin, const std::string &realNode)
    {
        agent(origin, realNode);
        realNodes.insert(realNode);
    }

    /* A row of QEL.LTXM_SYSS at `realNode`, reported by agent `origin`. */
    void report(const std::string &realNode, const std::string &origin, const Sys &s)
    {
        node(realNode, "INSERT INTO LTXM_SYSS (ORIGINNODE, HOSID, TXMID, TXMTYPE, MONSTAT, TRFSTAT, RTASTAT, "
                       "LKMGVER, TXMVER, DSGROUP, SQGROUP, CSQACTIV, GRPCNT, TIMESTAMP, NEXANAME, LASTTIME) VALUES (" +
                           q(origin) + ", " + q(s.hosid) + ", " + q(s.txmid) + ", 'T', " + q(std::string(1, s.monstat)) +
                           ", 'R', 'S', '2', 'F', " + q(s.ds) + ", " + q(s.sq) + ", " + q(std::string(1, s.csq)) + ", " +
                           std::to_string(s.grpcnt) + ", " + q(s.ts) + ", " + q(s.nexa) + ", " + q(s.lasttime) + ");");
        realNodes.insert(realNode);
    }

    std::set<std::string> realNodes;

    /* Agent HVTXM:AG1:TXM at RN1 reporting `rows`. */
    void oneAgent(std::initializer_list<Sys> rows)
    {
        addAgent("HVTXM:AG1:TXM", "RN1");
        for (const Sys &s : rows) report("RN1", "HVTXM:AG1:TXM", s);
    }

    subhost::QueryResult run(const std::vector<subhost::Filter> &filters = {})
    {
        return subhost::runQuery(plugin("QELFILTL"), kRowSize, filters);
    }

    subhost::QueryResult heartbeat()
    {
        return run({subhost::Filter::text("IDNAME", "*NOFETCH")});
    }

    /* Every node of INODESTS by name (trailing blanks removed). */
    std::map<std::string, HubNode> hubNodes()
    {
        std::map<std::string, HubNode> out;
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2((dir + "/" + dataserver::kHubFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES, EXTRA "
                                     "FROM INODESTS",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        auto col = [&](int i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            std::string s = t ? reinterpret_cast<const char *>(t) : "";
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out[col(0)] = HubNode{col(1), col(2), col(3), col(4), col(5), col(6), col(7)};
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    /* Traces the heartbeat's node calls and its result from here on. */
    void watchHeartbeat()
    {
        subhost::trace::setFunction("QELFILTL", "QELHeartBeat", TRK_STATUS | TRK_FLOW | TRK_DETAIL);
        subhost::trace::clear();
    }

    std::vector<NodeCall> nodeCalls()
    {
        std::vector<NodeCall> calls;
        const std::string head = "Setting node ";
        for (const auto &l : subhost::trace::lines()) {
            if (l.kind != 0 || l.func != "QELHeartBeat" || l.text.rfind(head, 0) != 0) continue;
            bool on = l.text.size() >= 7 && l.text.compare(l.text.size() - 7, 7, " online") == 0;
            size_t tail = on ? 7 : 8;
            calls.push_back({l.text.substr(head.size(), l.text.size() - head.size() - tail), on});
        }
        return calls;
    }

    /* Results of the heartbeat runs traced since watchHeartbeat. */
    std::vector<int> heartbeatResults()
    {
        std::vector<int> r;
        for (const auto &l : subhost::trace::lines())
            if (l.kind == 2 && l.func == "QELHeartBeat" && l.hasStatus) r.push_back(l.status);
        return r;
    }
};

} // namespace qeltest

#endif
