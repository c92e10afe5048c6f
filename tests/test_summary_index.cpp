/*
 * The summarizers' list index against the plain search from the front of
 * each list: random rows of every summary table, with many keys shared
 * across queue types, must give byte-identical summary and roll-up lists
 * either way, also when the index runs out of memory part way.
 */
#include "qelfield.h"
#include "sqsfamily.h"
#include "testutil.h"

#include <climits>
#include <random>

using namespace qel::sqs;
using qel::setPadded;

namespace {

struct Lists {
    bool                     ok = true;
    std::vector<std::string> summary, rollUp;
};

std::vector<std::string> listRows(const qel::RsltAnchor *a, int32_t size)
{
    std::vector<std::string> v;
    for (qel::RsltLink *e = qel::rsltStep(a, nullptr); e; e = qel::rsltStep(a, e))
        v.emplace_back(static_cast<const char *>(qel::rsltRow(e)), static_cast<size_t>(size));
    return v;
}

/* Summarizes the rows as a roll-up module's first call does, then rolls up.
 * With `tracedEvery` n, the merge is traced (TRK_DETAIL) for the second half
 * of every n rows, so that merges taken at once alternate with held ones. */
Lists summarize(const Module &m, const std::vector<std::string> &rows, bool linear, size_t tracedEvery = 0)
{
    setLinearSearch(linear);
    std::vector<uint64_t> storage((sizeof(SqsWork) + static_cast<size_t>(m.table->rowSize)) / 8 + 1);
    SqsWork *w = reinterpret_cast<SqsWork *>(storage.data());
    Lists out;
    if (qel::RSLTinit(&w->sumTable, static_cast<int32_t>(sizeof(qel::RsltLink)) + m.table->rowSize, 50) != 0) {
        out.ok = false;
        return out;
    }
    w->sumList = &w->sumTable->anchor;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (tracedEvery) subhost::trace::setDefault(i % tracedEvery >= tracedEvery / 2 ? TRK_DETAIL : 0);
        out.ok = summarizeSQS(m, w, rows[i].data()) && out.ok;
    }
    subhost::trace::setDefault(0);
    if (qel::RSLTinit(&w->rollTable, static_cast<int32_t>(sizeof(qel::RsltLink)) + m.table->roll->rowSize, 50) == 0) {
        w->rollList = &w->rollTable->anchor;
        out.ok = summarizeSQT(m, w) && out.ok;
        out.rollUp = listRows(w->rollList, m.table->roll->rowSize);
    } else {
        out.ok = false;
    }
    out.summary = listRows(w->sumList, m.table->rowSize);
    destroy(&w->head);
    setLinearSearch(false);
    return out;
}

template <size_t N> void pick(std::mt19937 &g, char (&f)[N], std::initializer_list<const char *> values)
{
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    setPadded(f, values.begin()[d(g)]);
}

template <size_t N> void number(std::mt19937 &g, char (&f)[N], const char *prefix, int range)
{
    std::uniform_int_distribution<int> d(0, range - 1);
    setPadded(f, (prefix + std::to_string(d(g))).c_str());
}

int32_t count(std::mt19937 &g)
{
    std::uniform_int_distribution<int> d(0, 20);
    int k = d(g);
    if (k == 0) return INT32_MAX;
    if (k == 1) return INT32_MIN;
    return std::uniform_int_distribution<int32_t>(-1000, 100000)(g);
}

std::string coldRow(std::mt19937 &g)
{
    ColdRow r;
    std::memset(&r, ' ', sizeof r);
    const int32_t types[] = {1, 3, 4, 7, 7, 9, 9};
    r.qtype = types[std::uniform_int_distribution<int>(0, 6)(g)];
    r.qcnt = count(g);
    pick(g, r.idName, {"QSG1", "QSG2"});
    number(g, r.qname, "Q", 60);
    pick(g, r.appcLuName, {"", "LU1", "LU2", "LU3"});
    pick(g, r.appcTpName, {"", "TP1", "TP2"});
    pick(g, r.otmaTmem, {"", "M1", "M2", "M3"});
    pick(g, r.otmaTpipe, {"", "P1", "P2"});
    number(g, r.oldTime, "2024-", 50);
    number(g, r.newTime, "2024-", 50);
    number(g, r.qnameTime, "T", 20);
    number(g, r.qnameTxmid, "X", 99);
    number(g, r.originNode, "QSG1:CLU1:SQGROUP", 2);
    number(g, r.timestamp, "TS", 1000);
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

std::string otmaRow(std::mt19937 &g)
{
    OtmaRow r;
    std::memset(&r, ' ', sizeof r);
    r.qtype = std::uniform_int_distribution<int32_t>(1, 9)(g);
    r.qcnt = count(g);
    pick(g, r.idName, {"QSG1", "QSG2"});
    number(g, r.tmember, "M", 30);
    number(g, r.tpipe, "P", 8);
    number(g, r.oldTime, "2024-", 50);
    number(g, r.newTime, "2024-", 50);
    number(g, r.qnameTime, "T", 20);
    number(g, r.qnameTxmid, "X", 99);
    number(g, r.timestamp, "TS", 1000);
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

std::string appcRow(std::mt19937 &g)
{
    AppcRow r;
    std::memset(&r, ' ', sizeof r);
    r.zero[0] = r.zero[1] = 0;
    r.qtype = 7;
    r.qcnt = count(g);
    pick(g, r.idName, {"QSG1", "QSG2"});
    number(g, r.luName, "LU", 25);
    number(g, r.tpName, "TP", 10);
    pick(g, r.luisSide, {"A", "B", "C"});
    number(g, r.oldTime, "2024-", 50);
    number(g, r.newTime, "2024-", 50);
    number(g, r.qnameTime, "T", 20);
    number(g, r.timestamp, "TS", 1000);
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

struct Kind {
    const char *name;
    Module      module;
    std::string (*row)(std::mt19937 &);
};

const Kind kKinds[] = {
    {"cold", {"QELSQS05", "COLD", Shape::RollUp, &kColdTable, "SQCSUM", "SQCSMT"}, coldRow},
    {"otma", {"QELSQS03", "OTMA", Shape::RollUp, &kOtmaTable, "SQOSUM", "SQOSMT"}, otmaRow},
    {"appc", {"QELSQS07", "APPC", Shape::RollUp, &kAppcTable, "SQASUM", "SQASMT"}, appcRow},
};

std::vector<std::string> rows(const Kind &k, unsigned seed, int n)
{
    std::mt19937 g(seed);
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(k.row(g));
    return v;
}

class SummaryIndex : public qeltest::HostTest {};

TEST_F(SummaryIndex, IndexAndPlainSearchGiveIdenticalLists)
{
    for (const Kind &k : kKinds) {
        for (unsigned seed : {1u, 2u, 3u}) {
            std::vector<std::string> in = rows(k, seed, 5000);
            Lists indexed = summarize(k.module, in, false);
            Lists plain = summarize(k.module, in, true);
            ASSERT_TRUE(indexed.ok && plain.ok) << k.name << " seed " << seed;
            EXPECT_GT(plain.summary.size(), 64u) << k.name << ": the index must have grown";
            EXPECT_LT(plain.summary.size(), in.size()) << k.name << ": rows must have merged";
            EXPECT_TRUE(indexed.summary == plain.summary) << k.name << " seed " << seed;
            EXPECT_TRUE(indexed.rollUp == plain.rollUp) << k.name << " seed " << seed;
        }
    }
}

/* A merge traced in detail is taken at once and shows the record as it is:
 * the rows held before it are merged first and every record has taken over
 * its running values.  Alternating traced and untraced stretches gives the
 * plain search's lists. */
TEST_F(SummaryIndex, TracedAndHeldMergesGiveThePlainSearchLists)
{
    subhost::trace::keep(false);
    for (const Kind &k : kKinds) {
        std::vector<std::string> in = rows(k, 5, 3000);
        Lists plain = summarize(k.module, in, true);
        for (size_t every : {7u, 100u, 1000u}) {
            Lists mixed = summarize(k.module, in, false, every);
            ASSERT_TRUE(mixed.ok) << k.name;
            EXPECT_TRUE(mixed.summary == plain.summary) << k.name << " traced every " << every;
            EXPECT_TRUE(mixed.rollUp == plain.rollUp) << k.name << " traced every " << every;
        }
    }
    subhost::trace::keep(true);
}

/* Every allocation fails once in turn: where the summarizers still report
 * success (the index gave up, not a list) the lists are those of the plain
 * search. */
TEST_F(SummaryIndex, IndexWithoutMemoryFallsBackToThePlainSearch)
{
    for (const Kind &k : kKinds) {
        std::vector<std::string> in = rows(k, 7, 1500);
        Lists plain = summarize(k.module, in, true);
        subhost::heap::clear();
        Lists indexed = summarize(k.module, in, false);
        int allocations = subhost::heap::seen();
        ASSERT_TRUE(indexed.summary == plain.summary) << k.name;
        int fallbacks = 0;
        for (int n = 1; n <= allocations; ++n) {
            subhost::heap::clear();
            subhost::heap::failAt(n);
            Lists r = summarize(k.module, in, false);
            if (!r.ok) continue;
            ++fallbacks;
            EXPECT_TRUE(r.summary == plain.summary) << k.name << " allocation " << n;
            EXPECT_TRUE(r.rollUp == plain.rollUp) << k.name << " allocation " << n;
        }
        EXPECT_GT(fallbacks, 3) << k.name;
    }
}

} // namespace
