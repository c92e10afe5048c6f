/*
 * front.h - the SQL front end: every plug-in table as an SQLite virtual table.
 *
 * Each plug-in table (outtables.h) becomes an eponymous virtual table of a
 * connection under its host table name; a scan of it is one query of the
 * plug-in (start, process calls, terminate).  Beside them:
 *
 *   QEL_MESSAGES            the E and W messages written by the plug-in scans
 *                           of the last statement that ran one, and a
 *                           warning for each of its requests that failed
 *   TXMSTATUS with IDNAME = '*NOFETCH' is a heartbeat request, and is run
 *   as qelhost heartbeat runs it (heartbeat.h): the agents check in first,
 *   and a result other than 0 or a heartbeat that set every group node off
 *   line is a message of the statement.
 *   LOCKCHAINS              every waiter of LOCKCONFLICTS with its chain of
 *                           owners up to the root blocker, or its cycle
 *                           (lockchains.h)
 *   QEL_ABSENT              the agents that statement's plug-in queries left
 *                           out: off line at the hub or with a real node
 *                           marked unreachable, since when, and the last
 *                           failure seen at their real nodes (hubstate.h)
 *   QEL_REQUESTS            the data server's request log of that statement:
 *                           one row per request a plug-in made (module,
 *                           table, target, rows, the steps that failed with
 *                           their reasons, elapsed time, round trips to
 *                           servers, statement text)
 *   qel_cluster([DIR])      opens the cluster at DIR; answers the open one
 *   qel_checkin()           the agents that can be reached register at the hub
 *                           again (as before every heartbeat); how many did
 *   qel_strict([ON])        E and W messages (failed requests included) end
 *                           the statement with an error
 *   qel_warnings([ON])      E and W messages go to stderr when a scan ends
 *   qel_trace(SETTING)      a trace setting ("LEVEL", "MODULE=LEVEL",
 *                           "MODULE.FUNC=LEVEL"); error tracing stays on;
 *                           lines go to stderr unless a trace file is set
 *   qel_time(X)             a 16-character time field ("1250612120007000")
 *                           as ISO 8601 ("2025-06-12 12:00:07.000"); NULL
 *                           when X is not one
 *
 * The cluster is the data server's one open cluster of the process, and the
 * request log is the data server's too: QEL_REQUESTS on any connection
 * shows the last statement of the process that scanned a plug-in table.
 */
#ifndef QEL_FRONT_SQL_FRONT_H
#define QEL_FRONT_SQL_FRONT_H

#include "outtables.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace front::sql {

struct Options {
    bool warnToStderr = false; /* write E and W messages to stderr when a scan ends */
    bool strict = false;       /* E and W messages make the statement fail */
};

/* One E or W message that a plug-in wrote during a scan. */
struct Message {
    std::string table;    /* host table name */
    std::string module;   /* module that wrote it */
    char        severity; /* 'E' or 'W' */
    std::string text;
};

/* Registers the tables (every plug-in table when empty), QEL_MESSAGES and the
 * functions on a connection.  Plug-in libraries are loaded when a table is
 * first used.  Error tracing (0x80) is switched on for every module. */
bool registerTables(sqlite3 *db, const Options &options, std::string *error,
                    const std::vector<const subhost::OutTable *> &tables = {});

/* Messages of the last statement that scanned a plug-in table on `db`;
 * `generation` counts those statements (it moves on with each). */
std::vector<Message> messages(sqlite3 *db, uint64_t *generation = nullptr);

/* The request log of the last statement in one line per plug-in table:
 * "SQCSMT: 12 requests to the hub and 8 nodes, 2 failed (RN03 unreachable;
 * RN05: value ... does not fit a 32-bit integer)". */
std::vector<std::string> requestSummary();

/* True when `libversionNumber` (an extension's API routine) is the SQLite
 * library this front end is linked with. */
bool sameLibrary(void (*libversionNumber)());
/* File of the connection's main database ("" for a temporary one). */
std::string mainDatabaseFile(sqlite3 *db);

/* Applies a trace setting as trace::applySetting does, keeping error
 * tracing (0x80) on for every plug-in module and function it names. */
bool applyTrace(const std::string &setting, std::string *error);

/* Creates every plug-in table once more as a temp virtual table of `db`
 * ("CREATE VIRTUAL TABLE temp.T USING T(COLUMN TYPE, ...)"), so that a
 * shell's .tables and .schema list them with their columns; queries answer
 * as the eponymous tables do.  Call after registerTables. */
bool showInSchema(sqlite3 *db, std::string *error);

/* A 16-character time field (century digit, 0 for 19xx and 1 for 20xx,
 * then YYMMDDHHMMSS and milliseconds; trailing blanks ignored) as
 * "YYYY-MM-DD HH:MM:SS.mmm"; false when it is not a valid time. */
bool isoTime(const std::string &field, std::string *iso);

/* True for a trace text that reports a failure: a "QELccc99E/W" message or
 * one of the plain failure texts of the status plug-in. */
bool isProblem(const std::string &module, const std::string &text, char *severity);

/* A connection for SQL on the cluster at `dir`: an in-memory main database
 * with the cluster's hub attached as "hub" (its tables answer unqualified)
 * and the front end registered.  The hub is attached, not opened as the main
 * database, so that a statement that reads only plug-in tables holds no lock
 * on it while the heartbeat writes node status.  Opens the cluster for the
 * data server; creates nothing. */
sqlite3 *openCluster(const std::string &dir, const Options &options, std::string *error);

/* An SQLite URI for the database file at `path` opened with `mode` ("ro",
 * "rw"): every byte of the path that could end or change the URI is
 * %-escaped. */
std::string fileUri(const std::string &path, const char *mode);

/* Opens the cluster at `dir` for the data server, unless it is open already. */
bool useCluster(const std::string &dir, std::string *error);

} // namespace front::sql

#endif
