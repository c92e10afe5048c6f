/*
 * collectors.h - the collecting plug-ins that share their failure handling
 * and tracing (summary, detail, lock, CF structure), and one small cluster
 * on which each of them answers: a shared-queue and a data-sharing group on
 * RN01, two agents (A on RN01, asked first, and B on RN02), and one row of
 * the queried group at each agent.
 */
#ifndef QEL_TEST_COLLECTORS_H
#define QEL_TEST_COLLECTORS_H

#include "cluster.h"

#include <string>
#include <vector>

namespace qeltest {



inline constexpr const char *kCollectorAgentA = "HVTXMA:SYS1:HOS";
inline constexpr const char *kCollectorAgentB = "HVTXMB:SYS2:HOS";

enum class Family { Summary, Detail, Lock, Cf };

struct CollectorModule {
    const char *name;
    Family      family;
    const char *word;      /* query word of the summary and detail messages */
    const char *table;     /* agent table */
    int         columns;   /* columns of the select list */
    const char *answer;    /* answer table named when it cannot be created */
    size_t      rowSize;
};

inline constexpr CollectorModule kCollectors[] = {
    {"QELSQS01", Family::Summary, "TRAN", "SQATRANS", 11, "SQTSUM", 132},
    {"QELSQS02", Family::Summary, "LTRM", "SQALTRMS", 11, "SQLSUM", 132},
    {"QELSQS03", Family::Summary, "OTMA", "SQAOTMAS", 13, "SQOSUM", 128},
    {"QELSQS04", Family::Summary, "OTMA", "SQAOTMAS", 13, "SQOSUM", 152},
    {"QELSQS05", Family::Summary, "COLD", "SQACOLDS", 18, "SQCSUM", 112},
    {"QELSQS06", Family::Summary, "COLD", "SQACOLDS", 18, "SQCSUM", 260},
    {"QELSQS07", Family::Summary, "APPC", "SQAAPPCS", 17, "SQASUM", 132},
    {"QELSQS08", Family::Summary, "APPC", "SQAAPPCS", 17, "SQASUM", 224},
    {"QELSQS09", Family::Summary, "FPPG", "SQAFPPGS", 11, "SQFSUM", 132},
    {"QELSQD01", Family::Detail, "TRAN", "SQATRAND", 17, "SQTDET", 164},
    {"QELSQD02", Family::Detail, "LTRM", "SQALTRMD", 17, "SQLDET", 164},
    {"QELSQD09", Family::Detail, "FPPG", "SQAFPPGD", 17, "SQFDET", 164},
    {"QELLOKML", Family::Lock, "", "LCLOCKCNFL", 37, "", 320},
    {"QELCFGML", Family::Cf, "", "CF_GROUP", 33, "CFGDATA", 216},
};

class CollectorTest : public ClusterTest {
  protected:
    /* Two groups of RN01, each with a row at the first agent; two agents. */
    void cluster()
    {
        hub("DELETE FROM INODESTS; DELETE FROM TNODELST;");
        group("QSG1:CLU1:SQGROUP", {"RN01"});
        group("DSG1:CLU1:DSGROUP", {"RN01"});
        agent(kCollectorAgentA, "RN01");
        agent(kCollectorAgentB, "RN02");
    }

    /* The cluster with only the rows of `m`'s agent table. */
    void prepare(const CollectorModule &m)
    {
        for (const char *rn : {"RN01", "RN02"}) {
            ensureNode(rn);
            node(rn, std::string("DELETE FROM ") + m.table + ";");
        }
        cluster();
        rows(m);
    }

    /* One row of the queried group at each agent. */
    void rows(const CollectorModule &m)
    {
        for (const char *agent : {kCollectorAgentA, kCollectorAgentB}) {
            const std::string a = q(agent), rn = agent == kCollectorAgentA ? "RN01" : "RN02";
            const std::string id = agent == kCollectorAgentA ? "A" : "B";
            switch (m.family) {
            case Family::Summary:
                node(rn, std::string("INSERT INTO ") + m.table + " (ORIGINNODE, IDNAME, SNEXANM, QCNT) VALUES (" + a +
                             ", 'QSG1', 'CLU1', 3);");
                break;
            case Family::Detail:
                node(rn, std::string("INSERT INTO ") + m.table +
                             " (ORIGINNODE, QNAME, QTYPE, ILTERM, IDNAME, SNEXANM) VALUES (" + a + ", 'PAYROLL', 1, '" +
                             id + "', 'QSG1', 'CLU1');");
                break;
            case Family::Lock:
                node(rn, "INSERT INTO LCLOCKCNFL (ORIGINNODE, IDNAME, LK_STATUS, TOKEN, JOBNAME, OJOBNAME) VALUES (" +
                             a + ", 'DSG1', 'OWNER', 'T1', 'OWN" + id + "', '');");
                break;
            case Family::Cf:
                node(rn, "INSERT INTO CF_GROUP (ORIGINNODE, STRUCTN, DSGROUP, GROUPTYP, NEXANAME) VALUES (" + a +
                             ", 'STRUCT" + id + "', 'DSG1', 'DSG', 'CLU1');");
                break;
            }
        }
    }

    static std::vector<subhost::Filter> filters(const CollectorModule &m)
    {
        switch (m.family) {
        case Family::Summary: return {subhost::Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")};
        case Family::Detail:
            return {subhost::Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), subhost::Filter::text("QNAME", "PAYROLL"),
                    subhost::Filter::integer("QTYPE", 1)};
        default: return {subhost::Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")};
        }
    }

    subhost::QueryResult run(const CollectorModule &m)
    {
        dataserver::clearStatements();
        subhost::trace::clear();
        subhost::heap::clear();
        return subhost::runQuery(plugin(m.name), m.rowSize, filters(m));
    }

    static std::vector<std::string> agentStatements()
    {
        std::vector<std::string> v;
        for (const std::string &s : dataserver::statements())
            if (s.find(" FROM QEL.") != std::string::npos) v.push_back(s);
        return v;
    }
};

} // namespace qeltest

#endif
