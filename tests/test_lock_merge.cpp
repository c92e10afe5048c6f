/*
 * The owner and waiter merge on its own: the token index and the nested loop
 * give byte-identical lists on seeded random data, and the merge falls back
 * to the loop when the index cannot be allocated.
 */
#include "lokdata.h"
#include "testutil.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using lok::LockRow;

/* A work area holding only what the merge reads: the two tables and lists. */
struct Merge {
    lok::LokWork w{};

    Merge()
    {
        EXPECT_EQ(qel::rsltInit<LockRow>(&w.waiters, lok::kRowPrimary), 0);
        EXPECT_EQ(qel::rsltInit<LockRow>(&w.owners, lok::kRowPrimary), 0);
        w.head.emitList = &w.waiters->anchor;
        w.ownerList = &w.owners->anchor;
    }
    ~Merge()
    {
        qel::destroyTable(w.waiters);
        qel::destroyTable(w.owners);
        lok::freeTokenIndex(&w);
    }
    void add(const LockRow &r)
    {
        LockRow *e = qel::rsltAdd<LockRow>(r.lkStatus[0] == 'O' ? w.owners : w.waiters);
        ASSERT_NE(e, nullptr);
        std::memcpy(e, &r, sizeof r);
    }
    /* The emitted list as one byte string. */
    std::string emitted() const
    {
        std::string out;
        for (LockRow &r : qel::rsltRecords<LockRow>(w.head.emitList))
            out.append(reinterpret_cast<const char *>(&r), sizeof r);
        return out;
    }
};

template <size_t N> void text(char (&f)[N], const std::string &s)
{
    std::memset(f, ' ', N);
    std::memcpy(f, s.data(), std::min(N, s.size()));
}

/* Random rows over few tokens, so that tokens repeat among owners and
 * waiters, with every byte of the row set from the generator. */
std::vector<LockRow> randomRows(unsigned seed, int count, int tokens)
{
    std::mt19937 gen(seed);
    std::vector<LockRow> rows(static_cast<size_t>(count));
    for (LockRow &r : rows) {
        auto *b = reinterpret_cast<unsigned char *>(&r);
        for (size_t i = 0; i < sizeof r; ++i) b[i] = static_cast<unsigned char>(gen());
        bool owner = gen() % 3 == 0;
        text(r.lkStatus, owner ? "OWNER" : "WAIT");
        text(r.token, "T" + std::to_string(gen() % static_cast<unsigned>(tokens)));
        if (!owner && gen() % 4 != 0) std::memcpy(r.ojobname, gen() % 2 ? "UNKNOWN " : "UNKNOWNX", 8);
    }
    return rows;
}

class LockMerge : public qeltest::HostTest {};

TEST_F(LockMerge, IndexAndNestedLoopGiveByteIdenticalLists)
{
    struct Case {
        unsigned seed;
        int      rows;
        int      tokens;
    };
    const std::vector<Case> cases = {{1, 0, 1},   {2, 1, 1},   {3, 40, 3},     {4, 200, 50},
                                     {5, 500, 500}, {6, 1000, 7}, {7, 3000, 2000}, {8, 64, 1}};
    for (const Case &c : cases) {
        std::vector<LockRow> rows = randomRows(c.seed, c.rows, c.tokens);
        Merge loop, index;
        for (const LockRow &r : rows) {
            loop.add(r);
            index.add(r);
        }
        lok::mergeLKResourceData(&loop.w, lok::Join::NestedLoop);
        lok::mergeLKResourceData(&index.w, lok::Join::Index);
        EXPECT_EQ(loop.w.tokenSlots, nullptr) << "seed " << c.seed;
        EXPECT_NE(index.w.tokenSlots, nullptr) << "seed " << c.seed;
        std::string a = loop.emitted(), b = index.emitted();
        EXPECT_EQ(a.size(), static_cast<size_t>(c.rows) * sizeof(LockRow)) << "seed " << c.seed;
        EXPECT_TRUE(a == b) << "seed " << c.seed << ": lists differ";
    }
}

TEST_F(LockMerge, FallsBackToTheLoopWhenTheIndexIsRefused)
{
    std::vector<LockRow> rows = randomRows(11, 300, 20);
    Merge loop, refused;
    for (const LockRow &r : rows) {
        loop.add(r);
        refused.add(r);
    }
    lok::mergeLKResourceData(&loop.w, lok::Join::NestedLoop);
    subhost::heap::failAt(1); /* the index slots are the merge's first allocation */
    lok::mergeLKResourceData(&refused.w, lok::Join::Index);
    EXPECT_EQ(refused.w.tokenSlots, nullptr);
    EXPECT_TRUE(loop.emitted() == refused.emitted());
}

TEST_F(LockMerge, OwnerLeftOutWhenNoElementCanBeHad)
{
    Merge m;
    LockRow r;
    std::memset(&r, ' ', sizeof r);
    text(r.lkStatus, "OWNER");
    text(r.jobname, "OWN1");
    m.add(r);
    text(r.jobname, "OWN2");
    m.add(r);
    subhost::trace::setDefault(TRK_ERROR);
    /* Index slots, then the waiter table's first block: the first owner appended
     * (OWN2, the newest) is lost, the next gets a block. */
    subhost::heap::failAt(2);
    lok::mergeLKResourceData(&m.w, lok::Join::Index);
    std::string out = m.emitted();
    ASSERT_EQ(out.size(), sizeof(LockRow));
    EXPECT_EQ(out.substr(offsetof(LockRow, jobname), 8), "OWN1    ");
    EXPECT_EQ(qeltest::countText("QELLOK55E Unable to obtain lock result record "), 1);
}

} // namespace
