/*
 * metrics.h - the cluster's numbers in the Prometheus text format, made with
 * prometheus-cpp's core (metric families, labels, TextSerializer).
 *
 * One scrape runs a few statements on a guarded connection (guard.h): queue
 * depth and the oldest message per shared-queue group and queue type
 * (SQCSMT, SQOSMT, SQASMT), CF structure use (CFGDATA), waiters, root
 * blockers and deadlock cycles per data-sharing group (LOCKCHAINS), subsystem
 * and group status (TXMSTATUS), and the hub's node status (INODESTS).  The
 * data server's request log of each statement tells which agents answered.
 *
 * Label values come from agent rows as they are; the serializer escapes
 * quotes, backslashes and newlines, and bytes that are not UTF-8 become '?'
 * (the format wants UTF-8).  At most `maxSeries` series of the cluster's
 * own are written; those beyond are counted in
 * qel_scrape_series_dropped_total.
 */
#ifndef QEL_FRONT_WEB_METRICS_H
#define QEL_FRONT_WEB_METRICS_H

#include "guard.h"

#include <map>
#include <string>

struct sqlite3;

namespace front::web {

constexpr size_t kMaxSeries = 10000;

struct MetricsOptions {
    size_t maxSeries = kMaxSeries;
    Limits limits{10000, 100000}; /* per statement: 10 s, and rows well above what the grouped views return */
};

/* The counters that run on across scrapes (the dashboard server keeps one
 * Scraper for its life; the one-shot command makes one scrape). */
class Scraper {
public:
    explicit Scraper(MetricsOptions options = {}) : options_(options) {}

    /* One scrape of the cluster that `db` (a guarded connection) is on, as
     * the text format.  `ok` (optional): every statement could be read;
     * `problems` (optional): a line per statement that failed ("error: ...")
     * and per failed request, naming its node ("warning: ..."). */
    std::string scrape(sqlite3 *db, bool *ok = nullptr, std::string *problems = nullptr);

private:
    MetricsOptions                  options_;
    std::map<std::string, double>   failedRequests_; /* per agent node */
    double                          dropped_ = 0;
    double                          scrapes_ = 0;
};

/* qelhost metrics DIR [--output FILE]: one scrape to standard output, or to
 * FILE replaced at once (written to FILE.tmp beside it, flushed to disk,
 * renamed over it).  The exit status: 0, or 1 when the cluster cannot be
 * opened, the file cannot be written, or a table could not be read (the
 * file is still written, with qel_scrape_ok 0). */
int metricsCommand(const std::string &dir, const std::string &output);

} // namespace front::web

#endif
