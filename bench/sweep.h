/*
 * sweep.h - what the sweep benchmarks share: a console reporter that keeps
 * the CPU time per row of every run (the best of the repetitions) and, after
 * the last run, prints one table of the sizes swept with the ratios that
 * matter, all from the same run.
 *
 * A sweep benchmark is registered as ENGINE with its arguments (the size, or
 * the cell of a grid: destinations/rows per destination) and sets the counter
 * "rows" to the rows one iteration handles; "per_row" shows the CPU time per
 * row in the console lines.  Where it also counts the minor page faults of
 * its timed work (countFaults), the table shows them per row.
 */
#ifndef QEL_BENCH_SWEEP_H
#define QEL_BENCH_SWEEP_H

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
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

/* Minor page faults of the process so far: the pages it touched for the
 * first time (or touched again after giving them back). */
inline long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

/* The counter "faults": minor page faults per row of the timed work, `faults`
 * over all the iterations run. */
inline void countFaults(benchmark::State &state, long faults, double rows)
{
    double n = rows * static_cast<double>(state.iterations());
    state.counters["faults"] = n > 0 ? static_cast<double>(faults) / n : 0;
}

/* A column of the closing table: one engine's time over another's. */
struct Ratio {
    std::string label;
    std::string num;
    std::string den;
};

/* A goal checked in the closing table: in every row, num's time at most
 * `most` times den's. */
struct Goal {
    std::string text;
    std::string num;
    std::string den;
    double      most;
};

class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter(std::string title, std::string ours, std::vector<std::string> engines, std::vector<Ratio> ratios,
             std::vector<Goal> goals = {})
        : title_(std::move(title)), ours_(std::move(ours)), engines_(std::move(engines)), ratios_(std::move(ratios)),
          goals_(std::move(goals))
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
            const std::string &args = r.run_name.args.empty() ? std::string("0") : r.run_name.args;
            bool seen = false;
            for (const std::string &a : order_) seen = seen || a == args;
            if (!seen) order_.push_back(args);
            double &best = best_[r.run_name.function_name][args];
            if (best == 0 || ns < best) {
                best = ns;
                auto f = r.counters.find("faults");
                if (f != r.counters.end()) faults_[r.run_name.function_name][args] = f->second.value;
            }
        }
    }

    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        auto it = best_.find(ours_);
        if (it == best_.end()) return;
        std::vector<std::string> faulting;
        for (const std::string &e : engines_)
            if (faults_.count(e)) faulting.push_back(e);
        std::printf("\n%s: CPU ns per row, best of the repetitions\n%12s", title_.c_str(), "size");
        for (const std::string &e : engines_) std::printf(" %12s", e.c_str());
        for (const Ratio &q : ratios_) std::printf(" %16s", q.label.c_str());
        std::printf(" %14s %14s", (ours_ + " x first").c_str(), (ours_ + " x prev").c_str());
        for (const std::string &e : faulting) std::printf(" %14s", (e + " flt").c_str());
        std::printf("\n");
        double first = 0, prev = 0;
        size_t shape = 0;   /* arguments of the rows so far: a new shape starts "x first" again */
        for (const std::string &args : order_) {
            double ns = at(ours_, args);
            if (ns <= 0) continue;
            size_t n = static_cast<size_t>(std::count(args.begin(), args.end(), '/')) + 1;
            if (n != shape) first = prev = 0, shape = n;
            std::printf("%12s", args.c_str());
            for (const std::string &e : engines_) {
                double v = at(e, args);
                if (v > 0)
                    std::printf(" %12.2f", v);
                else
                    std::printf(" %12s", "-");
            }
            for (const Ratio &q : ratios_) {
                double a = at(q.num, args), b = at(q.den, args);
                if (a > 0 && b > 0)
                    std::printf(" %16.2f", a / b);
                else
                    std::printf(" %16s", "-");
            }
            if (first == 0) first = ns;
            std::printf(" %14.2f %14.2f", ns / first, prev > 0 ? ns / prev : 1.0);
            for (const std::string &e : faulting) {
                auto f = faults_[e].find(args);
                if (f != faults_[e].end())
                    std::printf(" %14.4f", f->second);
                else
                    std::printf(" %14s", "-");
            }
            std::printf("\n");
            prev = ns;
        }
        for (const Goal &g : goals_) {
            std::string missed;
            double worst = 0;
            size_t cells = 0;
            for (const std::string &args : order_) {
                double a = at(g.num, args), b = at(g.den, args);
                if (a <= 0 || b <= 0) continue;
                ++cells;
                if (a / b > worst) worst = a / b;
                if (a / b > g.most) missed += (missed.empty() ? "" : ", ") + args + " (" + fixed(a / b) + ")";
            }
            if (!cells)
                std::printf("goal %s: not measured (%s or %s did not run)\n", g.text.c_str(), g.num.c_str(),
                            g.den.c_str());
            else if (missed.empty())
                std::printf("goal %s: met in %zu cells (%s/%s at most %s, goal %s)\n", g.text.c_str(), cells,
                            g.num.c_str(), g.den.c_str(), ratio(worst).c_str(), ratio(g.most).c_str());
            else
                std::printf("goal %s: gap in %s (%s/%s, goal at most %s)\n", g.text.c_str(), missed.c_str(),
                            g.num.c_str(), g.den.c_str(), ratio(g.most).c_str());
        }
        std::fflush(stdout);
    }

private:
    double at(const std::string &engine, const std::string &args) const
    {
        auto e = best_.find(engine);
        if (e == best_.end()) return 0;
        auto s = e->second.find(args);
        return s == e->second.end() ? 0 : s->second;
    }

    /* A ratio with three significant digits (0.00367, 0.58, 1.5). */
    static std::string ratio(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", v);
        return text;
    }
    static std::string fixed(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }

    std::string title_, ours_;
    std::vector<std::string> engines_;
    std::vector<Ratio> ratios_;
    std::vector<Goal> goals_;
    std::vector<std::string> order_;   /* the arguments, in the order they ran */
    std::map<std::string, std::map<std::string, double>> best_, faults_;
};

} // namespace sweep

#endif
