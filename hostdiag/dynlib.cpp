/*
 * dynlib.cpp - loading a shared library (dynlib.h).
 */
#include "dynlib.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostdiag::dynlib {

#if defined(_WIN32)

// Wraps the system's library loader behind one small interface, with a Windows half and a dlopen
// half chosen at compile time. A handle from open() is what symbol() and close() take, and it has
// to stay open while addresses found through it are in use. No state is kept between calls.
const char *const kSuffix = ".dll";

void *open(const std::string &path, std::string *error)
{
    /* No message box for a library that cannot be loaded: fail the call. */
    UINT saved = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE lib = LoadLibraryA(path.c_str());
    // Read before the error mode is restored, since a later system call may overwrite the thread's
    // last error.
    DWORD code = lib ? 0 : GetLastError();
    SetErrorMode(saved);
    if (!lib && error) {
        char text[512] = "";
        // Inserts are ignored because no arguments are passed for placeholders such as %1.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
        *error = n > 0 ? text : "cannot load the library (error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void *>(lib);
}

void *symbol(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void close(void *lib)
{
    FreeLibrary(static_cast<HMODULE>(lib));
}

std::string ownPath()
{
    HMODULE self = nullptr;
    // The reference count stays unchanged, so no FreeLibrary is owed for this handle.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ownPath), &self))
        return "";
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(self, path, sizeof path);
    // A path that does not fit returns n equal to the buffer size, so a truncated one yields "".
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

#else

const char *const kSuffix = ".so";

void *open(const std::string &path, std::string *error)
{
    // RTLD_LOCAL keeps this library's symbols from resolving references in libraries loaded later.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib && error) *error = dlerror();
    return lib;
}

void *symbol(void *lib, const char *name)
{
    return dlsym(lib, name);
}

void close(void *lib)
{
    dlclose(lib);
}

std::string ownPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&ownPath), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

#endif

} // namespace hostdiag::dynlib
