/*
 * extension.cpp - the SQL front end as a loadable extension of the stock
 * sqlite3 shell:
 *
 *   $ sqlite3 CLUSTER/hub.db
 *   sqlite> .load BUILD/front/qelfront
 *   sqlite> SELECT * FROM SQCSMT;
 *
 * Loaded on a cluster's hub database, the extension opens that cluster; on
 * any other database SELECT qel_cluster('DIR') opens one.  E and W messages
 * of the plug-ins go to stderr when a scan ends (SELECT qel_warnings(0) turns
 * that off) and stay readable in QEL_MESSAGES, with a warning for every
 * request that failed; QEL_REQUESTS shows the requests themselves.
 */
#include "dataserver.h"
#include "front.h"
#include "subhost.h"

#include <sqlite3ext.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

/* "file:" URIs and the like are not paths of a hub. */
std::string hubDirectory(const std::string &mainFile)
{
    if (mainFile.empty()) return "";
    std::filesystem::path p(mainFile);
    if (p.filename() != dataserver::kHubFile) return "";
    return p.parent_path().string();
}

/* Connections the extension is loaded on.  When the last one closes, so do
 * the data server's connections, the hub's read-write one last, so that
 * SQLite removes the hub's -wal and -shm files (the shell's own connection
 * to the hub is closed by then).  A program may load and close connections
 * on several threads: the count, and the opening and closing of the cluster
 * it decides, are under one lock. */
std::mutex                                g_connectionsMutex;
int                                       g_connections = 0;
std::atomic<const sqlite3_api_routines *> g_api{nullptr};

void connectionClosed(void *)
{
    std::lock_guard<std::mutex> lock(g_connectionsMutex);
    if (--g_connections == 0) {
        dataserver::closeCluster();
        subhost::trace::closeFile();
    }
}

/* qel_version(): the front end's version; its destructor tells the
 * extension that the connection closed. */
void fnVersion(sqlite3_context *ctx, int, sqlite3_value **)
{
    g_api.load()->result_text(ctx, "V130", -1, SQLITE_STATIC);
}

char *copyMessage(const sqlite3_api_routines *api, const std::string &text)
{
    return api->mprintf("%s", text.c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_qelfront_init(sqlite3 *db, char **errMsg,
                                                                             const sqlite3_api_routines *api)
{
    try {
        /* The front end calls SQLite directly: it must be the shell's own copy. */
        if (!front::sql::sameLibrary(reinterpret_cast<void (*)()>(api->libversion_number))) {
            *errMsg = copyMessage(api, "qelfront: this program runs its own copy of SQLite; the extension needs the "
                                       "shared libsqlite3 it was built against");
            return SQLITE_ERROR;
        }
        std::lock_guard<std::mutex> lock(g_connectionsMutex);
        front::sql::Options options;
        options.warnToStderr = true;
        /* The shell reads no trace back: lines go to their sink only. */
        subhost::trace::capture(0);
        std::string error;
        if (!front::sql::registerTables(db, options, &error)) {
            *errMsg = copyMessage(api, "qelfront: " + error);
            return SQLITE_ERROR;
        }
        /* .tables and .schema of the shell read the schema tables. */
        if (!front::sql::showInSchema(db, &error)) {
            *errMsg = copyMessage(api, "qelfront: " + error);
            return SQLITE_ERROR;
        }
        std::string dir = hubDirectory(front::sql::mainDatabaseFile(db));
        if (!dir.empty() && !front::sql::useCluster(dir, &error)) {
            *errMsg = copyMessage(api, "qelfront: " + error);
            return SQLITE_ERROR;
        }
        g_api.store(api);
        if (api->create_function_v2(db, "qel_version", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, fnVersion,
                                       nullptr, nullptr, connectionClosed) != SQLITE_OK) {
            *errMsg = copyMessage(api, "qelfront: cannot register qel_version");
            return SQLITE_ERROR;
        }
        ++g_connections;
        /* The plug-ins and the data server stay loaded for the process. */
        return SQLITE_OK_LOAD_PERMANENTLY;
    } catch (...) {
        *errMsg = copyMessage(api, "qelfront: out of memory");
        return SQLITE_NOMEM;
    }
}
