/*
 * qelheap.h - the plug-ins' heap calls.
 *
 * Result tables are the only heap memory a plug-in allocates.  A host that
 * tests allocation failures defines qelHeapFault(); heapFaultHook() finds it
 * (qelheap.cpp) and answers null for a host that does not, so that the test
 * is one compare.
 */
#ifndef QELHEAP_H
#define QELHEAP_H

#include <cstddef>
#include <cstdlib>

namespace qel {

/* Returns non-zero when the allocation of `size` bytes is to fail. */
using HeapFaultFn = int (*)(size_t size);

/* The host's qelHeapFault, or null when the host has none. */
HeapFaultFn heapFaultHook();

inline void *heapAlloc(size_t size)
{
    HeapFaultFn fault = heapFaultHook();
    if (fault && fault(size)) return nullptr;
    return std::malloc(size);
}

inline void heapFree(void *p)
{
    std::free(p);
}

} // namespace qel

#endif
