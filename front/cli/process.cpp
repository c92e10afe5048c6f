/*
 * process.cpp - process-wide settings of the qelhost tool.
 *
 * A query that summarizes or merges 100,000 agent rows builds tens of
 * megabytes of result records and index arrays in a process that lives for
 * one command; with 4 KiB pages a third of its time went into page faults.
 * The C library can back its heap with transparent huge pages, but only
 * when told so in the environment before the program starts, so the tool
 * starts itself once more with that setting.  QEL_SMALL_PAGES=1 in the
 * environment keeps the normal heap.  Large blocks are kept in that heap
 * too (below), where the C library would map each on its own in small pages.
 */
#include "process.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_SANITIZED 1
#endif

namespace front::cli {

namespace {

#if defined(__linux__) && defined(__GLIBC__) && !defined(QEL_SANITIZED)
constexpr const char *kHugeHeap = "glibc.malloc.hugetlb=1";

void restartWithHugeHeap(char **argv)
{
    const char *mine = std::getenv("QEL_SMALL_PAGES");
    if (mine && std::strcmp(mine, "0") != 0) return;
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    /* Already set (by us or by the user, whatever the value): as it is. */
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
    std::string value = tunables && *tunables ? std::string(tunables) + ":" + kHugeHeap : kHugeHeap;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    /* Not restarted (no /proc, or an emulated binary that the kernel cannot
     * start by itself): go on with the normal heap, without the setting. */
    if (tunables)
        setenv("GLIBC_TUNABLES", tunables, 1);
    else
        unsetenv("GLIBC_TUNABLES");
}
#else
void restartWithHugeHeap(char **) {}
#endif

} // namespace

bool setEnvironment(const char *name, const char *value)
{
#if defined(_WIN32)
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

void tuneProcess(char **argv)
{
    restartWithHugeHeap(argv);
#if defined(__linux__) && defined(__GLIBC__) && !defined(QEL_SANITIZED)
    /* Blocks up to 32 MiB (a summary's index arrays, the record blocks) come
     * from the heap, which is in huge pages, rather than from mappings of
     * their own in 4 KiB pages; memory freed stays for the next query of
     * the session (up to 64 MiB at the heap's end) instead of going back and
     * faulting in again. */
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    /* The tool never asks SQLite for its memory figures; without them no
     * allocation takes SQLite's global memory lock. */
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

} // namespace front::cli
