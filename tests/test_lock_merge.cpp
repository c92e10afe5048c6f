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

/* Full 8-character tokens that differ only in their last byte: with 96 owners
 * in the index many of them share a slot or a probe run, so a token compare
 * that stops short of the eighth byte gives a waiter the wrong owner or drops
 * an owner from the index.  Each waiter must get the owner of its own token,
 * by either join. */
TEST_F(LockMerge, TokensSharingSevenBytesFindTheirOwnOwner)
{
    constexpr int kTokens = 96;
    auto tokenOf = [](int i) { return std::string("TOKEN77") + static_cast<char>(' ' + 1 + i); };
    auto blank = [] {
        LockRow r;
        std::memset(&r, ' ', sizeof r);
        return r;
    };
    for (lok::Join join : {lok::Join::Index, lok::Join::NestedLoop}) {
        Merge m;
        for (int i = 0; i < kTokens; ++i) {
            LockRow o = blank();
            text(o.lkStatus, "OWNER");
            text(o.token, tokenOf(i));
            text(o.jobname, "OWN" + std::to_string(i));
            o.pstnr = 1000 + i;
            m.add(o);
        }
        for (int i = 0; i < kTokens; ++i) {
            LockRow w = blank();
            text(w.lkStatus, "WAIT");
            text(w.token, tokenOf(i));
            text(w.jobname, "WAIT" + std::to_string(i));
            text(w.ojobname, "UNKNOWN");
            w.opstnr = -1;
            m.add(w);
        }
        lok::mergeLKResourceData(&m.w, join);
        const char *how = join == lok::Join::Index ? "index" : "nested loop";
        std::string out = m.emitted();
        ASSERT_EQ(out.size(), 2 * kTokens * sizeof(LockRow)) << how;
        int waiters = 0;
        for (size_t at = 0; at < out.size(); at += sizeof(LockRow)) {
            std::string row = out.substr(at, sizeof(LockRow));
            std::string job = row.substr(60, 8);
            if (job.rfind("WAIT", 0) != 0) continue;
            ++waiters;
            int i = std::stoi(job.substr(4));
            EXPECT_EQ(row.substr(118, 8), tokenOf(i)) << how << " " << job;
            EXPECT_EQ(row.substr(176, 8), qeltest::pad("OWN" + std::to_string(i), 8)) << how << " " << job;
            EXPECT_EQ(qeltest::intField(row, 172), 1000 + i) << how << " " << job;
        }
        EXPECT_EQ(waiters, kTokens) << how;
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
