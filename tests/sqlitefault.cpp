/*
 * sqlitefault.cpp - the counting allocator and the VFS shim of sqlitefault.h.
 */
#include "sqlitefault.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature, GCC through the macro tested below.
// The two conditions are nested because a compiler without __has_feature could not parse the inner
// one.
#define QEL_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QEL_LEAK_CHECK 1
#endif
#ifdef QEL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace qeltest::sqlfault {

namespace {

/* ---- the armed fault ---- */

enum class Call { Alloc, Open, Read, Write, Truncate, Sync, FileSize, Lock, CheckReserved, ShmMap, ShmLock };

// The one fault in force, shared by the allocator and the file shim. arm() fills it in, fails()
// counts calls against it, and faultCode() reads its kind to choose the error.
struct ArmedFault {
    std::atomic<bool> on{false};
    Kind              kind = Kind::Alloc;
    Files             files = Files::Any;
    // Counts from 1, and only over calls that match the armed kind and files.
    std::atomic<long> nth{0};
    std::atomic<long> counted{0};
    std::atomic<long> injected{0};
};

ArmedFault &armed()
{
    static ArmedFault a;
    return a;
}

// Decides which calls an armed kind can hit. Busy is limited to the calls that take or test a
// lock, Full to those that change a file's size or content, and IoErr covers every file call,
// opening included.
bool applies(Kind k, Call c)
{
    switch (k) {
    case Kind::Alloc:
    case Kind::AllocPersistent: return c == Call::Alloc;
    case Kind::Busy: return c == Call::Lock || c == Call::CheckReserved || c == Call::ShmLock;
    case Kind::IoErr: return c != Call::Alloc;
    case Kind::Full: return c == Call::Write || c == Call::Truncate;
    }
    return false;
}

/* True when this call is to fail. */
bool fails(Call c, Files where)
{
    ArmedFault &a = armed();
    // A call that does not match returns before the counter moves, so nth means the nth matching
    // call and not the nth call overall.
    if (!a.on.load(std::memory_order_relaxed) || !applies(a.kind, c))
        return false;
    // An allocation belongs to no file, so the file choice is ignored for it. A file classified as
    // Any matches only when Any is armed.
    if (c != Call::Alloc && a.files != Files::Any && a.files != where)
        return false;
    long n = ++a.counted;
    // With nth = 3, a persistent allocation fault fails matching calls 3, 4, 5 and onwards, while
    // the other kinds fail call 3 alone and let a retry succeed.
    bool fail = a.kind == Kind::AllocPersistent ? n >= a.nth : n == a.nth;
    if (fail)
        ++a.injected;
    return fail;
}

/* The code an I/O call answers with under the armed kind. */
int faultCode(Call c)
{
    // Busy and Full give the same code whichever call is hit. For the other kinds the code follows
    // the call, as SQLite's own VFS reports it.
    switch (armed().kind) {
    case Kind::Busy: return SQLITE_BUSY;
    case Kind::Full: return SQLITE_FULL;
    default: break;
    }
    switch (c) {
    case Call::Open: return SQLITE_CANTOPEN;
    case Call::Read: return SQLITE_IOERR_READ;
    case Call::Write: return SQLITE_IOERR_WRITE;
    case Call::Truncate: return SQLITE_IOERR_TRUNCATE;
    case Call::Sync: return SQLITE_IOERR_FSYNC;
    case Call::FileSize: return SQLITE_IOERR_FSTAT;
    case Call::Lock: return SQLITE_IOERR_LOCK;
    case Call::CheckReserved: return SQLITE_IOERR_CHECKRESERVEDLOCK;
    case Call::ShmMap: return SQLITE_IOERR_SHMMAP;
    case Call::ShmLock: return SQLITE_IOERR_SHMLOCK;
    default: return SQLITE_IOERR;
    }
}

/* ---- the allocator ---- */

sqlite3_mem_methods &realMem()
{
    // Empty until install() has SQLite fill it in, so the functions below may run only after that.
    static sqlite3_mem_methods m;
    return m;
}

void *memMalloc(int n)
{
    // The fault is decided before the real allocator is called, so a failed request allocates
    // nothing.
    return fails(Call::Alloc, Files::Any) ? nullptr : realMem().xMalloc(n);
}
void memFree(void *p) { realMem().xFree(p); }
void *memRealloc(void *p, int n)
{
    // On an injected failure the old block is left as it was and still belongs to the caller, as
    // SQLite expects of a failed realloc.
    return fails(Call::Alloc, Files::Any) ? nullptr : realMem().xRealloc(p, n);
}
// Blocks are passed through without a header of the shim's own, so the real allocator can be asked
// about them directly.
int memSize(void *p) { return realMem().xSize(p); }
int memRoundup(int n) { return realMem().xRoundup(n); }
int memInit(void *app) { return realMem().xInit(app); }
void memShutdown(void *app) { realMem().xShutdown(app); }

/* ---- the VFS shim ---- */

sqlite3_vfs *realVfs()
{
    // The default VFS is looked up once and remembered. The first call must come before the shim
    // is registered as the default; after that the lookup would find the shim, which would then
    // forward to itself.
    static sqlite3_vfs *v = nullptr;
    if (!v)
        v = sqlite3_vfs_find(nullptr);
    return v;
}

/* The shim's file: its methods first, then the real file in the same block,
 * right after it. SQLite hands out the block 8-byte aligned, and the real
 * file holds 64-bit fields that need that alignment (32-bit SPARC traps
 * otherwise): the shim's part is padded to a multiple of 8 so that the real
 * file starts aligned too. */
struct alignas(8) File {
    // Must stay first, because SQLite knows the file by this part and the methods cast its pointer
    // back to File.
    sqlite3_file  base;
    Files         where;
    sqlite3_file *real;
};
static_assert(sizeof(File) % 8 == 0);

sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }
Files where(sqlite3_file *f) { return reinterpret_cast<File *>(f)->where; }

Files classify(const char *name)
{
    // SQLite opens temporary files without a name; these count as Any.
    if (!name)
        return Files::Any;
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    // Only the start of the last path component is compared, so the files SQLite puts beside a
    // database fall into its class: /tmp/t/hub.db-wal is Hub like /tmp/t/hub.db.
    if (std::strncmp(base, "hub.db", 6) == 0)
        return Files::Hub;
    if (std::strncmp(base, "node-", 5) == 0)
        return Files::Node;
    return Files::Any;
}

int fClose(sqlite3_file *f)
{
    // Closing is not a fault point. The real file is closed first, and its result is what the
    // caller gets.
    int rc = real(f)->pMethods->xClose(real(f));
    f->pMethods = nullptr;
    return rc;
}
int fRead(sqlite3_file *f, void *p, int n, sqlite3_int64 off)
{
    // This pattern repeats in the methods below: the fault is decided before the real file is
    // touched, so a failed call has no partial effect on it.
    if (fails(Call::Read, where(f)))
        return faultCode(Call::Read);
    return real(f)->pMethods->xRead(real(f), p, n, off);
}
int fWrite(sqlite3_file *f, const void *p, int n, sqlite3_int64 off)
{
    if (fails(Call::Write, where(f)))
        return faultCode(Call::Write);
    return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int fTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    if (fails(Call::Truncate, where(f)))
        return faultCode(Call::Truncate);
    return real(f)->pMethods->xTruncate(real(f), size);
}
/* A sync that is not failed does nothing: the tests need no durability, and
 * a sweep makes thousands of commits. */
int fSync(sqlite3_file *f, int)
{
    if (fails(Call::Sync, where(f)))
        return faultCode(Call::Sync);
    return SQLITE_OK;
}
int fFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    if (fails(Call::FileSize, where(f)))
        return faultCode(Call::FileSize);
    return real(f)->pMethods->xFileSize(real(f), size);
}
int fLock(sqlite3_file *f, int level)
{
    if (fails(Call::Lock, where(f)))
        return faultCode(Call::Lock);
    return real(f)->pMethods->xLock(real(f), level);
}
// Releasing a lock is passed straight on, so an injected fault does not leave a lock held.
int fUnlock(sqlite3_file *f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int fCheckReserved(sqlite3_file *f, int *out)
{
    if (fails(Call::CheckReserved, where(f)))
        return faultCode(Call::CheckReserved);
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int fFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int fSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fDevice(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int fShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **p)
{
    if (fails(Call::ShmMap, where(f)))
        return faultCode(Call::ShmMap);
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, p);
}
int fShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    /* Only taking a lock can fail; giving one back always succeeds. */
    if ((flags & SQLITE_SHM_LOCK) && fails(Call::ShmLock, where(f)))
        return faultCode(Call::ShmLock);
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void fShmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
int fShmUnmap(sqlite3_file *f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
int fFetch(sqlite3_file *f, sqlite3_int64 off, int n, void **p)
{
    return real(f)->pMethods->xFetch(real(f), off, n, p);
}
int fUnfetch(sqlite3_file *f, sqlite3_int64 off, void *p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

// Version 3 tells SQLite that the shared-memory and mapping methods are present. They forward
// without a check, so the real file's methods must be version 3 as well.
const sqlite3_io_methods kFileMethods = {
    3,               /* iVersion */
    fClose,          /* xClose */
    fRead,           /* xRead */
    fWrite,          /* xWrite */
    fTruncate,       /* xTruncate */
    fSync,           /* xSync */
    fFileSize,       /* xFileSize */
    fLock,           /* xLock */
    fUnlock,         /* xUnlock */
    fCheckReserved,  /* xCheckReservedLock */
    fFileControl,    /* xFileControl */
    fSectorSize,     /* xSectorSize */
    fDevice,         /* xDeviceCharacteristics */
    fShmMap,         /* xShmMap */
    fShmLock,        /* xShmLock */
    fShmBarrier,     /* xShmBarrier */
    fShmUnmap,       /* xShmUnmap */
    fFetch,          /* xFetch */
    fUnfetch,        /* xUnfetch */
};

int vOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    File *sf = reinterpret_cast<File *>(f);
    // SQLite closes a file after a failed open only if its methods are set. Cleared here, an
    // injected failure leaves nothing to close.
    sf->base.pMethods = nullptr;
    sf->where = classify(name);
    // The real file starts directly behind the shim's part, in the space install() adds to
    // szOsFile.
    sf->real = reinterpret_cast<sqlite3_file *>(sf + 1);
    if (fails(Call::Open, sf->where))
        return faultCode(Call::Open);
    int rc = realVfs()->xOpen(realVfs(), name, sf->real, flags, outFlags);
    /* The real file's methods are set when it must be closed, even after a
     * failed open; the shim's follow them. */
    if (sf->real->pMethods)
        sf->base.pMethods = &kFileMethods;
    return rc;
}
// The request to sync the directory is replaced by 0, for the same reason that fSync() does
// nothing.
int vDelete(sqlite3_vfs *, const char *name, int) { return realVfs()->xDelete(realVfs(), name, 0); }
int vAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return realVfs()->xAccess(realVfs(), name, flags, out);
}
int vFullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return realVfs()->xFullPathname(realVfs(), name, n, out);
}
void *vDlOpen(sqlite3_vfs *, const char *name) { return realVfs()->xDlOpen(realVfs(), name); }
void vDlError(sqlite3_vfs *, int n, char *out) { realVfs()->xDlError(realVfs(), n, out); }
void (*vDlSym(sqlite3_vfs *, void *h, const char *sym))(void) { return realVfs()->xDlSym(realVfs(), h, sym); }
void vDlClose(sqlite3_vfs *, void *h) { realVfs()->xDlClose(realVfs(), h); }
int vRandomness(sqlite3_vfs *, int n, char *out) { return realVfs()->xRandomness(realVfs(), n, out); }
int vSleep(sqlite3_vfs *, int us) { return realVfs()->xSleep(realVfs(), us); }
int vCurrentTime(sqlite3_vfs *, double *t) { return realVfs()->xCurrentTime(realVfs(), t); }
int vGetLastError(sqlite3_vfs *, int n, char *out) { return realVfs()->xGetLastError(realVfs(), n, out); }
int vCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *t) { return realVfs()->xCurrentTimeInt64(realVfs(), t); }

// Static because SQLite links the registered structure into its own list instead of copying it.
// Version 2 covers the fields up to xCurrentTimeInt64; the system call entries after it belong to
// version 3.
sqlite3_vfs &shimVfs()
{
    static sqlite3_vfs v = {
        2,                 /* iVersion */
        0,                 /* szOsFile, set at install */
        0,                 /* mxPathname, set at install */
        nullptr,           /* pNext */
        "qelfault",        /* zName */
        nullptr,           /* pAppData */
        vOpen,             /* xOpen */
        vDelete,           /* xDelete */
        vAccess,           /* xAccess */
        vFullPathname,     /* xFullPathname */
        vDlOpen,           /* xDlOpen */
        vDlError,          /* xDlError */
        vDlSym,            /* xDlSym */
        vDlClose,          /* xDlClose */
        vRandomness,       /* xRandomness */
        vSleep,            /* xSleep */
        vCurrentTime,      /* xCurrentTime */
        vGetLastError,     /* xGetLastError */
        vCurrentTimeInt64, /* xCurrentTimeInt64 */
        nullptr,           /* xSetSystemCall */
        nullptr,           /* xGetSystemCall */
        nullptr,           /* xNextSystemCall */
    };
    return v;
}

bool &isInstalled()
{
    static bool done = false;
    return done;
}

} // namespace

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Alloc: return "allocation (transient)";
    case Kind::AllocPersistent: return "allocation (persistent)";
    case Kind::Busy: return "SQLITE_BUSY";
    case Kind::IoErr: return "SQLITE_IOERR";
    case Kind::Full: return "SQLITE_FULL";
    }
    return "?";
}

const char *filesName(Files f)
{
    switch (f) {
    case Files::Any: return "any file";
    case Files::Hub: return "hub";
    case Files::Node: return "node files";
    }
    return "?";
}

bool install(std::string *error)
{
    if (isInstalled())
        return true;
    /* The allocator can only change while SQLite is shut down. */
    int rc = sqlite3_shutdown();
    // The real methods are fetched before the counting ones replace them, since the counting ones
    // forward to them.
    if (rc == SQLITE_OK)
        rc = sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMem());
    static const sqlite3_mem_methods counting = {
        memMalloc,   /* xMalloc */
        memFree,     /* xFree */
        memRealloc,  /* xRealloc */
        memSize,     /* xSize */
        memRoundup,  /* xRoundup */
        memInit,     /* xInit */
        memShutdown, /* xShutdown */
        nullptr,     /* pAppData */
    };
    if (rc == SQLITE_OK)
        rc = sqlite3_config(SQLITE_CONFIG_MALLOC, &counting);
    /* Without lookaside buffers every small allocation reaches the allocator. */
    if (rc == SQLITE_OK)
        rc = sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    // Initializing ends the time in which sqlite3_config may be called and registers the built-in
    // VFSes, one of which realVfs() then finds.
    if (rc == SQLITE_OK)
        rc = sqlite3_initialize();
    if (rc == SQLITE_OK) {
        sqlite3_vfs *r = realVfs();
        sqlite3_vfs &v = shimVfs();
        // SQLite allocates this many bytes for each file, so it must cover both parts: a 24-byte
        // File before a real file of 120 bytes would need 144.
        v.szOsFile = static_cast<int>(sizeof(File)) + r->szOsFile;
        v.mxPathname = r->mxPathname;
        // The 1 makes the shim the default, so a database opened without naming a VFS goes through
        // it.
        rc = sqlite3_vfs_register(&v, 1);
    }
    if (rc != SQLITE_OK) {
        if (error)
            *error = std::string("cannot install the SQLite fault shims: ") + sqlite3_errstr(rc);
        return false;
    }
    // Set only when every step has succeeded; from then on install() returns at once.
    isInstalled() = true;
    return true;
}

bool installed() { return isInstalled(); }

void arm(Kind kind, int nth, Files files)
{
    ArmedFault &a = armed();
    // Switched off while the fields change and on again as the last step. The kind and files are
    // plain fields, so no other thread should be inside SQLite during this.
    a.on = false;
    a.kind = kind;
    a.files = files;
    // Anything below 1 is taken as the first matching call.
    a.nth = nth < 1 ? 1 : nth;
    a.counted = 0;
    a.injected = 0;
    a.on = true;
}

// The counters are kept, so they can still be read after disarming. If injected() is 0 then, nth
// lay beyond the last matching call, which is how a sweep over nth can tell that it is finished.
void disarm() { armed().on = false; }
long injected() { return armed().injected; }
long counted() { return armed().counted; }

// Tells whether a false from leaked() means anything: without the sanitizer it is false whatever
// was leaked.
bool canCheckLeaks()
{
#ifdef QEL_LEAK_CHECK
    return true;
#else
    return false;
#endif
}

bool leaked()
{
#ifdef QEL_LEAK_CHECK
    // The recoverable check reports leaks and lets the process go on, so it can be repeated after
    // each fault.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace qeltest::sqlfault
