/*
 * cluster.h - a scratch cluster on disk for tests that run plug-ins against
 * the data server: a hub with on-line nodes and node lists, and agent
 * databases filled from small SQL fixtures.
 */
#ifndef QEL_TEST_CLUSTER_H
#define QEL_TEST_CLUSTER_H

#include "dataserver.h"
#include "qelmutl.h"
#include "testutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qeltest {

/* Single quotes doubled, for building fixture SQL. */
inline std::string q(const std::string &s)
{
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += '\'';
        r += c;
    }
    return r + "'";
}

class ClusterTest : public HostTest {
  protected:
    std::string dir;

    void SetUp() override
    {
        HostTest::SetUp();
        std::string tmpl = subhost::makeScratchDir("qelcluster");
        ASSERT_NE(tmpl, "");
        dir = tmpl + "/cluster";
        std::string err;
        ASSERT_TRUE(dataserver::createCluster(dir, &err)) << err;
        ASSERT_TRUE(dataserver::openCluster(dir, &err)) << err;
        dataserver::clearFaults();
        dataserver::clearStatements();
    }

    void TearDown() override
    {
        dataserver::clearFaults();
        dataserver::closeCluster();
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
        HostTest::TearDown();
    }

    void hub(const std::string &sql)
    {
        std::string err;
        ASSERT_TRUE(dataserver::execHub(sql, &err)) << err << "\n" << sql;
    }

    /* Runs SQL on a real node's database, creating the node when new. */
    void node(const std::string &realNode, const std::string &sql)
    {
        ensureNode(realNode);
        std::string err;
        ASSERT_TRUE(dataserver::execNode(realNode, sql, &err)) << err << "\n" << sql;
    }

    /* Runs an SQL file of tests/data on the hub ("hub") or a node. */
    void fixture(const std::string &target, const std::string &file)
    {
        std::ifstream in(std::string(QEL_TEST_DATA) + "/" + file);
        ASSERT_TRUE(in) << "missing fixture " << file;
        std::stringstream ss;
        ss << in.rdbuf();
        if (target == "hub")
            hub(ss.str());
        else
            node(target, ss.str());
    }

    void ensureNode(const std::string &realNode)
    {
        if (nodes_.count(realNode)) return;
        std::string err;
        ASSERT_TRUE(dataserver::createNode(dir, realNode, &err)) << err;
        nodes_.insert(realNode);
    }

    /* An on-line virtual node of the product at the hub. */
    void online(const std::string &originNode, bool on = true)
    {
        hub("INSERT INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES (" + q(originNode) + ", 'V', " +
            (on ? "'Y'" : "'N'") + ", " + q(qel::kAffinity) + ");");
    }

    /* `member` belongs to the node list named `list`. */
    void member(const std::string &list, const std::string &realNode)
    {
        hub("INSERT INTO TNODELST (NODE, NODETYPE, NODELIST) VALUES (" + q(realNode) + ", 'V', " + q(list) + ");");
    }

    /* An agent: its origin node on line, listing one real node with a database. */
    void agent(const std::string &origin, const std::string &realNode)
    {
        online(origin);
        member(origin, realNode);
        ensureNode(realNode);
    }

    /* A group node on line (e.g. "QSG1:CLU1:SQGROUP") with its member nodes. */
    void group(const std::string &groupNode, std::initializer_list<std::string> members)
    {
        online(groupNode);
        for (const std::string &m : members) member(groupNode, m);
    }

  private:
    std::set<std::string> nodes_;
};

} // namespace qeltest

#endif
