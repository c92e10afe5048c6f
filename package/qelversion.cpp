/*
 * qelversion.cpp - the version answers of plug-in libraries, for the release
 * manifests: loads each library given, as the host does, and prints one line
 *
 *   MODULE <TAB> version routine answer <TAB> vxbld00 info strings
 *
 * the version routine's three strings joined by blanks ("V130 Dec 14 2026
 * 13:00:55"), vxbld00's info strings joined by '|'.  Exit status 1 when a
 * library cannot be loaded or has no build identification.
 */
#include "qelframe.h"
#include "subhost.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qelversion LIBRARY...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string err;
        auto p = subhost::Plugin::load(argv[i], &err);
        if (!p) {
            std::fprintf(stderr, "qelversion: %s: %s\n", argv[i], err.c_str());
            ++failures;
            continue;
        }
        subhost::VersionInfo v = p->version();
        const qel::BuildValues *b = p->buildValues();
        if (!b || !b->info) {
            std::fprintf(stderr, "qelversion: %s: no build identification (vxbld00)\n", argv[i]);
            ++failures;
            continue;
        }
        std::string info;
        for (int k = 0; k < b->infoCount && b->info[k]; ++k) info += (k ? "|" : "") + std::string(b->info[k]);
        std::printf("%s\t%s %s %s\t%s\n", p->name().c_str(), v.version.c_str(), v.date.c_str(), v.time.c_str(),
                    info.c_str());
    }
    return failures ? 1 : 0;
}
