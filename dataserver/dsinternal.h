/*
 * dsinternal.h - what the data server, the cluster code and the node-status
 * call share inside the host library.
 */
#ifndef SUBHOST_DSINTERNAL_H
#define SUBHOST_DSINTERNAL_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace dataserver {

/* The cluster's lock: the open cluster's settings (directory, hub, node
 * servers), its hub connection for writes, node status.  Held for reads of
 * the settings and for the host's own writes, never by a plug-in's request
 * while it waits for a server or steps a SQLite statement.  Taken before
 * any other lock of the data server (the pool, a connection, the hub's),
 * never after one. */
std::recursive_mutex &dsMutex();
#define DS_GUARD std::lock_guard<std::recursive_mutex> dsLock(dsMutex())

/* ---- the open cluster (cluster.cpp) ---- */

/* Absolute directory of the open cluster, "" when none is open. */
const std::string &openDir();
/* Read-write connection to the open cluster's hub database; null when none. */
sqlite3 *hubConnection();
/* Path of the open cluster's hub database ("" when none is open). */
std::string hubPath();
/* Path of a node's database in the open cluster ("" when no cluster is open
 * or the name is not a valid node name). */
std::string nodeDbPath(const std::string &node);
/* True when the node is marked unreachable in the open cluster's hub. */
bool nodeUnreachable(const std::string &node, std::string *error);
/* Every real node on a server with its connection string, by name. */
std::vector<std::pair<std::string, std::string>> nodeServers();
/* A node name without its trailing blanks; false when it is empty, longer
 * than 32 bytes or holds a zero byte. */
bool normalNodeName(const std::string &in, std::string *out);

/* ---- clusters whose databases live on PostgreSQL servers ---- */

/* True when the open cluster's hub is a PostgreSQL database. */
bool hubOnServer();
/* Its connection string ("" when the hub is a file). */
const std::string &hubServer();
/* True, with its connection string, when the node's agent tables live on a
 * PostgreSQL server (the hub's table NODESERVER says so); false when the
 * node's database is a file of the cluster directory or not known. */
bool nodeServer(const std::string &node, std::string *conninfo);
/* The tables of one schema for a PostgreSQL database (catalog.cpp). */
std::string schemaSqlServer(const std::string &schema);
/* The hub's function and trigger that keep Z9SRV.NODESINCE on a server,
 * and what a hub made before NODESINCE runs to get it. */
std::string sinceSqlServer();
std::string sinceUpgradeSqlServer();

/* Closes the read-only connections the data server keeps to the cluster's
 * files (those of requests still running close when the requests end). */
void closeConnections();

/* ---- node-status faults (nodestat.cpp) ---- */

/* Forgets the faults set with failNodeStatus; how many were not reached. */
size_t clearNodeStatusFaults();
/* Node-status faults set but not reached yet. */
size_t pendingNodeStatusFaults();

/* SQL on a hub or node database; false with `where` and SQLite's message
 * (cluster.cpp). */
bool execOn(sqlite3 *db, const std::string &sql, const std::string &where, std::string *error);
/* Whether a table exists in a hub or node database (cluster.cpp). */
bool tableExists(sqlite3 *db, const char *name, std::string *why);

/* SQLite's message for `db`, or a fixed text when there is no connection. */
std::string sqliteMessage(sqlite3 *db);
/* `text` with the system's reason added where SQLite's hides it (a full disk). */
std::string withSystemReason(sqlite3 *db, std::string text);

} // namespace dataserver

#endif
