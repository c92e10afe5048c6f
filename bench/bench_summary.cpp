/*
 * summarizeSQS of the cold-queue modules: 1,000,000 rows summarized into 10,
 * 1,000 and 100,000 destinations (one in ten an APPC destination, one in ten
 * an OTMA destination, the rest queue names), with the list index and with
 * the plain search from the front of the summary list.
 *
 * Each run starts from an empty summary list; its first rows create the
 * destinations, the rest merge into them.  The plain search into 100,000
 * destinations would take hours for a million rows: that case is timed on
 * 10,000 rows merged into a list filled with the 100,000 destinations
 * beforehand (filling not timed), and the index is timed the same way beside
 * it.  The rows-per-second counter is the figure to compare.
 */
#include "qelfield.h"
#include "sqsfamily.h"
#include "subhost.h"

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <random>
#include <string>

using namespace qel::sqs;

namespace {

constexpr Module kCold = {"QELSQS06", "COLD", Shape::Destinations, &kColdTable, "SQCSUM", nullptr};

ColdRow destination(uint32_t d)
{
    ColdRow r;
    std::memset(&r, ' ', sizeof r);
    std::string n = std::to_string(d);
    qel::setPadded(r.originNode, "QSG1:CLU1:SQGROUP");
    qel::setPadded(r.idName, "QSG1");
    qel::setPadded(r.snexanm, "CLU1");
    r.qcnt = 1;
    if (d % 10 == 0) {
        r.qtype = 7;
        qel::setPadded(r.appcLuName, ("LU" + n).c_str());
        qel::setPadded(r.appcTpName, ("TP" + n).c_str());
    } else if (d % 10 == 1) {
        r.qtype = 9;
        qel::setPadded(r.otmaTmem, ("MEMBER" + n).c_str());
        qel::setPadded(r.otmaTpipe, "PIPE1");
    } else {
        r.qtype = 3;
        qel::setPadded(r.qname, ("QUEUE.NAME." + n).c_str());
    }
    qel::setPadded(r.oldTime, ("2024-01-01 " + std::to_string(d % 97)).c_str());
    qel::setPadded(r.newTime, ("2024-01-02 " + std::to_string(d % 89)).c_str());
    qel::setPadded(r.qnameTime, ("2024-01-01 " + std::to_string(d % 83)).c_str());
    return r;
}

/* The rows lie one after the other as a collector hands them over from its
 * row buffer, so that reading them costs no cache miss of its own. */
struct Data {
    std::vector<ColdRow> dest;
    std::vector<ColdRow> fresh;     /* every destination first, then random ones */
    std::vector<ColdRow> random;    /* random destinations only */
};

const Data &data(uint32_t dests, size_t rows)
{
    static std::map<std::pair<uint32_t, size_t>, Data> cache;
    Data &d = cache[{dests, rows}];
    if (d.dest.empty()) {
        std::mt19937 g(42);
        std::uniform_int_distribution<uint32_t> pick(0, dests - 1);
        for (uint32_t i = 0; i < dests; ++i) d.dest.push_back(destination(i));
        for (size_t i = 0; i < rows; ++i) {
            d.fresh.push_back(d.dest[i < dests ? static_cast<uint32_t>(i) : pick(g)]);
            d.random.push_back(d.dest[pick(g)]);
        }
    }
    return d;
}

/* A work area with an empty summary list. */
struct Work {
    std::vector<uint64_t> mem;
    SqsWork              *w;
    Work() : mem((sizeof(SqsWork) + sizeof(ColdRow)) / 8 + 1), w(reinterpret_cast<SqsWork *>(mem.data()))
    {
        qel::RSLTinit(&w->sumTable, static_cast<int32_t>(sizeof(qel::RsltLink) + sizeof(ColdRow)), 50);
        w->sumList = &w->sumTable->anchor;
    }
    ~Work() { destroy(&w->head); }
};

/* Arguments: destinations, plain search (0/1), rows, list filled first (0/1). */
void summarize(benchmark::State &state)
{
    auto dests = static_cast<uint32_t>(state.range(0));
    bool linear = state.range(1) != 0;
    auto rows = static_cast<size_t>(state.range(2));
    bool filled = state.range(3) != 0;
    const Data &d = data(dests, rows);
    const std::vector<ColdRow> &in = filled ? d.random : d.fresh;
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Work> work(std::in_place);
        if (filled) {
            setLinearSearch(false);
            for (const ColdRow &r : d.dest) summarizeSQS(kCold, work->w, reinterpret_cast<const char *>(&r));
        }
        setLinearSearch(linear);
        state.ResumeTiming();
        for (const ColdRow &r : in) summarizeSQS(kCold, work->w, reinterpret_cast<const char *>(&r));
        state.PauseTiming();
        records = static_cast<size_t>(work->w->sumTable->totalElements);
        work.reset();
        setLinearSearch(false);
        state.ResumeTiming();
    }
    if (records != dests) state.SkipWithError("destination count differs");
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(linear ? "plain search" : "index") + (filled ? ", list filled first" : ""));
}

BENCHMARK(summarize)
    ->ArgNames({"dests", "plain", "rows", "filled"})
    ->Args({10, 0, 1000000, 0})
    ->Args({10, 1, 1000000, 0})
    ->Args({1000, 0, 1000000, 0})
    ->Args({1000, 1, 1000000, 0})
    ->Args({100000, 0, 1000000, 0})
    ->Args({100000, 0, 10000, 1})
    ->Args({100000, 1, 10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    subhost::trace::reset(0);
    subhost::trace::keep(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
