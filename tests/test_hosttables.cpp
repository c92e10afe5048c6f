/*
 * The host's description of every plug-in table against the row layouts
 * written out in layouts.h: table name, module, row size, and each column's
 * name, offset, width and type.
 */
#include "layouts.h"
#include "outtables.h"

#include <algorithm>
#include <set>

namespace {

TEST(HostTables, EveryColumnOfEveryTableMatchesTheRowLayout)
{
    const std::vector<const subhost::OutTable *> &tables = subhost::outTables();
    std::set<std::string> described, written;
    for (const subhost::OutTable *t : tables) described.insert(t->table);
    for (const qeltest::Layout &l : qeltest::layouts()) written.insert(l.table);
    EXPECT_EQ(described, written);
    EXPECT_EQ(written.size(), 15u);

    for (const qeltest::Layout &l : qeltest::layouts()) {
        const subhost::OutTable *t = subhost::outTableByName(l.table);
        ASSERT_NE(t, nullptr) << l.table;
        EXPECT_STREQ(t->module, l.module) << l.table;
        EXPECT_EQ(subhost::outTableByModule(l.module), t) << l.table;
        EXPECT_EQ(t->rowSize, l.rowSize) << l.table;
        std::vector<subhost::OutColumn> cols(t->columns, t->columns + t->count);
        std::stable_sort(cols.begin(), cols.end(),
                         [](const subhost::OutColumn &a, const subhost::OutColumn &b) { return a.offset < b.offset; });
        ASSERT_EQ(cols.size(), l.columns.size()) << l.table;
        for (size_t i = 0; i < cols.size(); ++i) {
            const qeltest::LayoutColumn &want = l.columns[i];
            const subhost::OutColumn &got = cols[i];
            std::string what = std::string(l.table) + " column " + want.name;
            EXPECT_STREQ(got.name, want.name) << what;
            EXPECT_EQ(got.offset, want.offset) << what;
            EXPECT_EQ(got.width, want.width) << what;
            EXPECT_EQ(got.type, want.type) << what;
        }
    }
}

} // namespace
