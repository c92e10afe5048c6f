/*
 * qelhost.cpp - the substitute host's command-line tool.
 *
 *   qelhost selftest [--plugins DIR] [--trace SETTING]...
 *       loads every plug-in, prints its module name and version answer and
 *       runs one query on it without filters.
 */
#include "subhost.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the options in main, then has selftest load each module's library in turn and put it
// through one query. Exit status 0 means that all modules passed and 1 that at least one failed.
// Status 2, returned here, means that the command line was not accepted; main gives it for a bad
// trace setting too.
int usage()
{
    std::fprintf(stderr, "usage: qelhost selftest [--plugins DIR] [--trace [MODULE[.FUNC]=]LEVEL]...\n");
    return 2;
}

int selftest(const std::string &dir)
{
    int failures = 0;
    for (const std::string &m : subhost::moduleNames()) {
        std::string err;
        auto p = subhost::Plugin::load(subhost::pluginPath(m, dir), &err);
        if (!p) {
            std::fprintf(stderr, "qelhost: %s\n", err.c_str());
            ++failures;
            continue;
        }
        subhost::VersionInfo v = p->version();
        // With a row size of 0 the query stores each row as an empty string, so rows are counted
        // without keeping their bytes.
        subhost::QueryResult r = subhost::runQuery(*p, 0);
        std::printf("%-8s %s %s %s  start %d, end %d after %zu rows, terminate %d\n", p->name().c_str(),
                    v.version.c_str(), v.date.c_str(), v.time.c_str(), r.startStatus, r.endStatus, r.rows.size(),
                    r.terminateStatus);
        // endStatus does not count as a failure, because a non-zero process status is what ends
        // the scan. After a failed start terminateStatus stays 0.
        if (r.startStatus != 0 || r.terminateStatus != 0) ++failures;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::string cmd = args[0], dir;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option given last without its value fails the bound check and ends in usage.
        if (args[i] == "--plugins" && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == "--trace" && i + 1 < args.size()) {
            std::string err;
            if (!subhost::trace::applySetting(args[++i], &err)) {
                std::fprintf(stderr, "qelhost: %s\n", err.c_str());
                return 2;
            }
            subhost::trace::toStderr(true);
        } else {
            return usage();
        }
    }
    if (cmd == "selftest") return selftest(dir);
    return usage();
}
