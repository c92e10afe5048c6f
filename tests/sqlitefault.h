/*
 * sqlitefault.h - faults below the host: SQLite's own allocations and file
 * I/O, for tests that sweep a fault over every call.
 *
 * install() puts a counting allocator under SQLite (the default one wrapped,
 * with the lookaside buffers off so that small allocations reach it too) and
 * registers a VFS shim over the default VFS as the new default.  Both count
 * only while a fault is armed and fail the nth counted call; nothing else
 * changes what SQLite does.  The allocator can only be installed while
 * SQLite has no connection open, so install() runs before the first one of
 * the process (a test environment) and refuses later.
 */
#ifndef QEL_TEST_SQLITEFAULT_H
#define QEL_TEST_SQLITEFAULT_H

#include <string>

namespace qeltest::sqlfault {

enum class Kind {
    Alloc,           /* the nth allocation fails, the next succeed again */
    AllocPersistent, /* the nth and every later allocation fail */
    Busy,            /* the nth file lock (xLock, xCheckReservedLock, xShmLock) answers SQLITE_BUSY */
    IoErr,           /* the nth I/O call (open, read, write, truncate, sync, file size, locks, shared memory)
                        answers an SQLITE_IOERR code (SQLITE_CANTOPEN for open) */
    Full,            /* the nth write or truncate answers SQLITE_FULL */
};

/* Files whose I/O is counted: by the name the file was opened with. */
enum class Files {
    Any,
    Hub,  /* the hub database and its journal, WAL and shared-memory files */
    Node, /* the node databases ("node-*") and their journals */
};

const char *kindName(Kind k);
const char *filesName(Files f);

/* Installs the allocator and the VFS shim; false (with the reason) when
 * SQLite refuses, e.g. because a connection is open already. */
bool install(std::string *error);
bool installed();

/* Arms one fault: the nth counted call from now fails (1 = the next). */
void arm(Kind kind, int nth, Files files = Files::Any);
/* Stops counting and failing; the calls counted and faults given stay
 * readable until the next arm. */
void disarm();
/* Faults given since the last arm (0: the nth call was never reached). */
long injected();
/* Calls counted since the last arm. */
long counted();

/* RAII: armed for one scope. */
class Armed {
  public:
    Armed(Kind kind, int nth, Files files = Files::Any) { arm(kind, nth, files); }
    ~Armed() { disarm(); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

/* Whether this build checks for leaks (AddressSanitizer's leak checker). */
bool canCheckLeaks();
/* Runs the leak checker now; true when it found a leak (reported on stderr).
 * Always false when the build has no leak checker. */
bool leaked();

} // namespace qeltest::sqlfault

#endif
