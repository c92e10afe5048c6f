/*
 * backend_none.cpp - where libpq is not found, this file stands in for the
 * PostgreSQL back end (backend_postgres.cpp) and the server code
 * (pgserver.cpp, pgcluster.cpp): every call that would reach a server fails
 * with "this build has no PostgreSQL client (libpq)", and a server's name is
 * shown as given.  No cluster of such a build has its hub or a node on a
 * server, so only creating or opening one reaches these.  It may call the
 * back-end interface only.
 */
#include "backend.h"
#include "pgserver.h"

namespace dataserver {

namespace {

const char *kNoClient = "this build has no PostgreSQL client (libpq)";

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

} // namespace

std::shared_ptr<Conn> serverConnection(const std::string &, const std::string &, int, Failure *fail)
{
    *fail = {kStatusSqlError, kNoClient};
    return nullptr;
}

int longestExchange() { return 35000; }

size_t preopenConnections(int, const std::vector<std::string> *) { return 0; }

namespace pg {

/* Without libpq the string cannot be parsed: it is shown as given. */
std::string shown(const std::string &conninfo) { return conninfo; }

} // namespace pg

namespace pghub {

bool create(const std::string &, std::string *error)
{
    setError(error, kNoClient);
    return false;
}

bool open(const std::string &, std::unordered_map<std::string, std::string> *, std::string *error)
{
    setError(error, kNoClient);
    return false;
}

void close() {}

bool keepsSince() { return false; }

/* Reached only for a hub on a server, which no cluster here has. */
bool exec(const std::string &, std::string *, const std::vector<std::string> &,
          std::vector<std::vector<std::string>> *)
{
    return false;
}

bool execNode(const std::string &, const std::string &, std::string *error)
{
    setError(error, kNoClient);
    return false;
}

bool addNode(const std::string &, const std::string &, std::string *, std::string *error)
{
    setError(error, kNoClient);
    return false;
}

void setUnreachable(const std::string &, bool) {}

bool unreachable(const std::string &, std::string *) { return false; }

bool inSnapshot(const TableDef &) { return false; }

std::shared_ptr<Conn> snapshot(Failure *fail)
{
    *fail = {kStatusSqlError, kNoClient};
    return nullptr;
}

void forgetSnapshot() {}

bool checkIn(CheckInResult *, std::string *error)
{
    setError(error, kNoClient);
    return false;
}

bool nodeStatus(const std::vector<std::string> &, std::string *why)
{
    *why = kNoClient;
    return false;
}

} // namespace pghub

} // namespace dataserver
