/*
 * Owner/waiter merge of QELLOKML: W waiters, all with OJOBNAME "UNKNOWN",
 * joined to O owners by TOKEN, then the owners appended.  The token index is
 * linear in W + O; the nested loop walks the owner list for every waiter.
 * items_per_second is rows (waiters + owners) merged per second.
 *
 *   bench_lock_merge --benchmark_filter=Index
 */
#include "lokdata.h"
#include "subhost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using lok::LockRow;

template <size_t N> void text(char (&f)[N], const char *s)
{
    std::memset(f, ' ', N);
    std::memcpy(f, s, std::min(N, std::strlen(s)));
}

/* Owners with distinct tokens (one token in 50 held by two owners); waiters
 * over the owners' tokens, one in 10 with a token no owner holds. */
struct Rows {
    std::vector<LockRow> owners, waiters;
    Rows(int64_t w, int64_t o)
    {
        std::mt19937 gen(42);
        char tok[16];
        LockRow r;
        std::memset(&r, ' ', sizeof r);
        for (int64_t i = 0; i < o; ++i) {
            text(r.lkStatus, "OWNER");
            std::snprintf(tok, sizeof tok, "T%07d", static_cast<int>(i % 50 == 49 ? i - 1 : i));
            text(r.token, tok);
            std::snprintf(tok, sizeof tok, "OJ%06d", static_cast<int>(i % 1000000));
            text(r.jobname, tok);
            r.pstnr = static_cast<int32_t>(i);
            owners.push_back(r);
        }
        for (int64_t i = 0; i < w; ++i) {
            text(r.lkStatus, "WAIT");
            unsigned t = static_cast<unsigned>(gen() % static_cast<unsigned>(o > 0 ? o : 1));
            std::snprintf(tok, sizeof tok, gen() % 10 == 0 ? "X%07u" : "T%07u", t);
            text(r.token, tok);
            text(r.ojobname, "UNKNOWN");
            waiters.push_back(r);
        }
    }
};

void merge(benchmark::State &state, lok::Join join)
{
    /* Freed blocks stay with the process: every iteration allocates as many
     * blocks as the one before, and the kernel's page faults on memory given
     * back and taken again would otherwise outweigh the join itself. */
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    subhost::trace::reset(0);
    subhost::trace::keep(false);
    const int64_t n = state.range(0);
    Rows rows(n, n);
    for (auto _ : state) {
        state.PauseTiming();
        lok::LokWork w{};
        qel::rsltInit<LockRow>(&w.waiters, lok::kRowPrimary);
        qel::rsltInit<LockRow>(&w.owners, lok::kRowPrimary);
        w.head.emitList = &w.waiters->anchor;
        w.ownerList = &w.owners->anchor;
        for (const LockRow &r : rows.owners) *qel::rsltAdd<LockRow>(w.owners) = r;
        for (const LockRow &r : rows.waiters) *qel::rsltAdd<LockRow>(w.waiters) = r;
        state.ResumeTiming();

        lok::mergeLKResourceData(&w, join);
        benchmark::DoNotOptimize(w.waiters->anchor.ring.next);

        state.PauseTiming();
        qel::destroyTable(w.waiters);
        qel::destroyTable(w.owners);
        lok::freeTokenIndex(&w);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.SetLabel(std::to_string(n) + " waiters x " + std::to_string(n) + " owners");
}

void Index(benchmark::State &state)
{
    merge(state, lok::Join::Index);
}

void NestedLoop(benchmark::State &state)
{
    merge(state, lok::Join::NestedLoop);
}

} // namespace

BENCHMARK(Index)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
/* The nested loop at 100,000 x 100,000 takes about a minute for its one run;
 * --benchmark_filter=Index|NestedLoop/[0-9]*000$ leaves it out. */
BENCHMARK(NestedLoop)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedLoop)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
