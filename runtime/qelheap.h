/*
 * qelheap.h - the plug-ins' heap calls.
 *
 * Result tables are the only heap memory a plug-in allocates.  A host that
 * tests allocation failures defines qelHeapFault(); a host that does not
 * leaves the weak reference null and the test is one compare.
 */
#ifndef QELHEAP_H
#define QELHEAP_H

#include <cstddef>
#include <cstdlib>

/* Returns non-zero when the allocation of `size` bytes is to fail. */
extern "C" int qelHeapFault(size_t size) __attribute__((weak));

namespace qel {

inline void *heapAlloc(size_t size)
{
    if (qelHeapFault && qelHeapFault(size)) return nullptr;
    return std::malloc(size);
}

inline void heapFree(void *p)
{
    std::free(p);
}

} // namespace qel

#endif
