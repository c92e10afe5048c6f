/*
 * functions.cpp - the SQL functions of the SQL layer: qel_cluster([DIR]),
 * qel_strict([ON]), qel_warnings([ON]), qel_trace(SETTING), qel_checkin()
 * and qel_time(FIELD).  All but qel_time act on the open cluster or the
 * connection's options, so they may only be called directly by statements,
 * never from views or triggers (SQLITE_DIRECTONLY).
 */
#include "sqlconn.h"

#include "dataserver.h"
#include "heartbeat.h"
#include "subhost.h"

#include <string>

namespace front::sql {

namespace {

/* ---- functions ---- */

Conn *connOf(sqlite3_context *ctx)
{
    return static_cast<ModuleData *>(sqlite3_user_data(ctx))->conn.get();
}

void fnCluster(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc == 1) {
        const unsigned char *dir = sqlite3_value_text(argv[0]);
        std::string error;
        if (!dir || !useCluster(reinterpret_cast<const char *>(dir), &error)) {
            sqlite3_result_error(ctx, dir ? error.c_str() : "qel_cluster: no directory given", -1);
            return;
        }
    }
    const std::string &open = dataserver::clusterDir();
    if (open.empty())
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, open.c_str(), -1, SQLITE_TRANSIENT);
}

void fnFlag(sqlite3_context *ctx, int argc, sqlite3_value **argv, bool Options::*flag)
{
    Conn *c = connOf(ctx);
    if (argc == 1) c->options.*flag = sqlite3_value_int(argv[0]) != 0;
    sqlite3_result_int(ctx, c->options.*flag ? 1 : 0);
}

void fnStrict(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    fnFlag(ctx, argc, argv, &Options::strict);
}

void fnWarnings(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    fnFlag(ctx, argc, argv, &Options::warnToStderr);
}

/* qel_checkin(): the agents that can be reached register at the hub again,
 * as before every heartbeat; the number of agents that did. */
void fnCheckin(sqlite3_context *ctx, int, sqlite3_value **)
{
    if (dataserver::clusterDir().empty()) {
        sqlite3_result_error(ctx, "qel_checkin: no cluster is open", -1);
        return;
    }
    CheckInReport in = checkInAgents();
    if (!in.ok) {
        sqlite3_result_error(ctx, ("qel_checkin: " + in.error).c_str(), -1);
        return;
    }
    if (!in.result.registrations) {
        sqlite3_result_error(ctx, "qel_checkin: the hub keeps no agent registrations (table AGENTREG)", -1);
        return;
    }
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(in.result.agents.size()));
}

/* qel_trace(SETTING): the trace shows up where the user is looking, on
 * stderr, unless the program has a trace file. */
void fnTrace(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *s = sqlite3_value_text(argv[0]);
    std::string error;
    if (!s || !applyTrace(reinterpret_cast<const char *>(s), &error)) {
        sqlite3_result_error(ctx, s ? error.c_str() : "qel_trace: no setting given", -1);
        return;
    }
    if (!subhost::trace::hasFile()) subhost::trace::toStderr(true);
    sqlite3_result_text(ctx, reinterpret_cast<const char *>(s), -1, SQLITE_TRANSIENT);
}

/* qel_time(X): a 16-character time field as ISO 8601, NULL when it is not one. */
void fnTime(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *t = sqlite3_value_text(argv[0]);
    std::string iso;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !t ||
        !isoTime(std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_value_bytes(argv[0]))),
                 &iso)) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_text(ctx, iso.c_str(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
}

} // namespace

bool registerFunctions(sqlite3 *db, const std::shared_ptr<Conn> &conn)
{
    struct Fn {
        const char *name;
        int         args;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
    };
    static constexpr Fn kFns[] = {
        {"qel_cluster", 0, fnCluster},   {"qel_cluster", 1, fnCluster}, {"qel_strict", 0, fnStrict},
        {"qel_strict", 1, fnStrict},     {"qel_warnings", 0, fnWarnings}, {"qel_warnings", 1, fnWarnings},
        {"qel_trace", 1, fnTrace},       {"qel_checkin", 0, fnCheckin},
    };
    bool ok = sqlite3_create_function_v2(db, "qel_time", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                         nullptr, fnTime, nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Fn &f : kFns)
        ok = ok && sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              new ModuleData{nullptr, conn}, f.fn, nullptr, nullptr,
                                              freeModuleData) == SQLITE_OK;
    return ok;
}

} // namespace front::sql
