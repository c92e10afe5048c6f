/*
 * qelheap.cpp - finding the host's allocation-failure hook.
 *
 * The hook is not a host call: the data server does not have it, so a
 * plug-in must load and run without it.  On ELF systems the plug-in holds a
 * weak reference that the dynamic linker binds when the host defines the
 * name, and leaves null otherwise.  A Windows DLL has no weak imports: there
 * the plug-in asks the module that carries the host calls for the name, once,
 * at run time, and the import table keeps the host calls only.
 */
#include "qelheap.h"

#if defined(_WIN32)
#include "hxtrace.h"
#include <windows.h>
#else
extern "C" int qelHeapFault(size_t size) __attribute__((weak));
#endif

namespace qel {

#if defined(_WIN32)

namespace {
HeapFaultFn findHook()
{
    HMODULE host = nullptr;
    /* hxmodreg is imported, so its address lies in the host's module. */
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(reinterpret_cast<void *>(&hxmodreg)), &host))
        return nullptr;
    return reinterpret_cast<HeapFaultFn>(reinterpret_cast<void *>(GetProcAddress(host, "qelHeapFault")));
}
} // namespace

HeapFaultFn heapFaultHook()
{
    static const HeapFaultFn hook = findHook();
    return hook;
}

#else

HeapFaultFn heapFaultHook()
{
    return qelHeapFault;
}

#endif

} // namespace qel
