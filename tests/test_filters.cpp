/*
 * Repeated index filters on one column, in every family that reads them: a
 * later value replaces the whole field, so that a shorter value after a
 * longer one never keeps the longer one's tail and names a third group or
 * queue.  The groups that an overlaid value would name are on line here, so
 * a plug-in that overlaid its fields would ask them.
 */
#include "cluster.h"
#include "outtables.h"

#include <set>

using subhost::Filter;

namespace {

/* One plug-in and the column it is filtered on; `fixed` filters come first
 * (a detail query needs its group).  What the plug-in made of the filters is
 * read from its trace: the text after `marker` in the line, `width` wide. */
struct ModuleCase {
    const char         *module;
    const char         *column;
    std::vector<Filter> fixed;
    const char         *marker;
    size_t              width;
};

const std::vector<ModuleCase> kModules = {
    {"QELSQS06", "IDNAME", {}, "SQACOLDS.IDNAME = '", 8},
    {"QELSQS01", "IDNAME", {}, "SQATRANS.IDNAME = '", 8},
    {"QELSQD01", "QNAME", {Filter::text("ORIGINNODE", "GRPB:CLU1:SQGROUP")}, "SQATRAND.QNAME = '", 16},
    {"QELLOKML", "IDNAME", {}, "LCLOCKCNFL.IDNAME   = '", 8},
    {"QELCFGML", "DSGROUP", {}, "CF_GROUP.DSGROUP = '", 8},
    {"QELFILTL", "IDNAME", {}, "Filter for IDNAME set to ", 8},
};

struct ValueCase {
    const char *name;
    const char *first;
    const char *second;
    const char *taken; /* the value the plug-in must go on with */
};

const ValueCase kValues[] = {
    {"same column twice", "GRPC", "GRPB", "GRPB"},
    {"longer then shorter", "GRPLONG1", "GRPB", "GRPB"},
    {"shorter then longer", "GRPB", "GRPLONG1", "GRPLONG1"},
};

class RepeatedFilter : public qeltest::ClusterTest {
  protected:
    void SetUp() override
    {
        ClusterTest::SetUp();
        /* "GRPBONG1" is what "GRPB" laid over "GRPLONG1" would name. */
        for (const char *g : {"GRPB", "GRPC", "GRPLONG1", "GRPBONG1"})
            for (const char *kind : {"SQGROUP", "DSGROUP"}) group(std::string(g) + ":CLU1:" + kind, {"RN01"});
        agent("HVTXMA:SYS1:HOS", "RN01");
    }
};

TEST_F(RepeatedFilter, LaterValueReplacesTheWholeField)
{
    subhost::trace::setDefault(0x01);
    for (const ModuleCase &m : kModules) {
        for (const ValueCase &v : kValues) {
            const std::string name = std::string(m.module) + " " + m.column + ", " + v.name;
            std::vector<Filter> filters = m.fixed;
            filters.push_back(Filter::text(m.column, v.first));
            filters.push_back(Filter::text(m.column, v.second));
            subhost::trace::clear();
            const subhost::OutTable *t = subhost::outTableByModule(m.module);
            ASSERT_NE(t, nullptr) << m.module;
            subhost::QueryResult r =
                subhost::runQuery(qeltest::plugin(m.module), static_cast<size_t>(t->rowSize), filters);
            EXPECT_EQ(r.terminateStatus, 0) << name;

            std::set<std::string> taken;
            for (const std::string &text : subhost::trace::texts()) {
                size_t at = text.find(m.marker);
                if (at != std::string::npos) taken.insert(text.substr(at + std::strlen(m.marker), m.width));
            }
            EXPECT_EQ(taken, std::set<std::string>{qeltest::pad(v.taken, m.width)})
                << name << "\n" << qeltest::traceDump();
        }
    }
}

} // namespace
