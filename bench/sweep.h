/*
 * sweep.h - what the sweep benchmarks share: a console reporter that keeps
 * the CPU time per row of every run (the best of the repetitions) and, after
 * the last run, prints one table of the sizes swept with the ratios that
 * matter, all from the same run.
 *
 * A sweep benchmark is registered as ENGINE with one argument, the size, and
 * sets the counter "rows" to the rows one iteration handles; "per_row" shows
 * the CPU time per row in the console lines.
 */
#ifndef QEL_BENCH_SWEEP_H
#define QEL_BENCH_SWEEP_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sweep {

/* The counters of one iteration handling `rows` rows. */
inline void countRows(benchmark::State &state, double rows)
{
    state.counters["rows"] = rows;
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/* A column of the closing table: one engine's time over another's. */
struct Ratio {
    std::string label;
    std::string num;
    std::string den;
};

class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter(std::string title, std::string ours, std::vector<std::string> engines, std::vector<Ratio> ratios)
        : title_(std::move(title)), ours_(std::move(ours)), engines_(std::move(engines)), ratios_(std::move(ratios))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            auto rows = r.counters.find("rows");
            if (rows == r.counters.end() || rows->second.value <= 0) continue;
            double ns = r.cpu_accumulated_time / static_cast<double>(r.iterations) / rows->second.value * 1e9;
            long size = std::stol(r.run_name.args.empty() ? "0" : r.run_name.args);
            double &best = best_[r.run_name.function_name][size];
            if (best == 0 || ns < best) best = ns;
        }
    }

    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        auto it = best_.find(ours_);
        if (it == best_.end()) return;
        std::printf("\n%s: CPU ns per row, best of the repetitions\n%10s", title_.c_str(), "size");
        for (const std::string &e : engines_) std::printf(" %12s", e.c_str());
        for (const Ratio &q : ratios_) std::printf(" %16s", q.label.c_str());
        std::printf(" %14s %14s\n", (ours_ + " x first").c_str(), (ours_ + " x prev").c_str());
        double first = 0, prev = 0;
        for (const auto &[size, ns] : it->second) {
            std::printf("%10ld", size);
            for (const std::string &e : engines_) {
                double v = at(e, size);
                if (v > 0)
                    std::printf(" %12.2f", v);
                else
                    std::printf(" %12s", "-");
            }
            for (const Ratio &q : ratios_) {
                double n = at(q.num, size), d = at(q.den, size);
                if (n > 0 && d > 0)
                    std::printf(" %16.2f", n / d);
                else
                    std::printf(" %16s", "-");
            }
            if (first == 0) first = ns;
            std::printf(" %14.2f %14.2f\n", ns / first, prev > 0 ? ns / prev : 1.0);
            prev = ns;
        }
        std::fflush(stdout);
    }

private:
    double at(const std::string &engine, long size) const
    {
        auto e = best_.find(engine);
        if (e == best_.end()) return 0;
        auto s = e->second.find(size);
        return s == e->second.end() ? 0 : s->second;
    }

    std::string title_, ours_;
    std::vector<std::string> engines_;
    std::vector<Ratio> ratios_;
    std::map<std::string, std::map<long, double>> best_;
};

} // namespace sweep

#endif
