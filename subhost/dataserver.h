/*
 * dataserver.h - the substitute host's data server "SRVR01" and its clusters.
 *
 * A cluster is a directory: the hub's database (Z9SRV tables) and one
 * database per real node (QEL agent tables).  The data server answers the
 * plug-ins' SQL through the handle interface of hxsql.h: statements on Z9SRV
 * tables go to the hub, statements with AT('node') to that node's database.
 */
#ifndef SUBHOST_DATASERVER_H
#define SUBHOST_DATASERVER_H

#include <string>
#include <vector>

namespace subhost::ds {

/* ---- catalog: every hub and agent table with its columns ---- */

struct Column {
    const char *name;
    char        type;    /* 'C' characters (blank padded to width), 'I' 32-bit integer */
    int         width;   /* bytes: characters of a 'C' column, 4 for 'I' */
};

struct TableDef {
    const char   *schema;   /* "Z9SRV" or "QEL" */
    const char   *name;     /* "INODESTS", "SQACOLDS", ... */
    const Column *columns;
    int           count;
};

const std::vector<const TableDef *> &catalog();
const TableDef *findTable(const std::string &schema, const std::string &name);

/* ---- clusters on disk ---- */

/* Creates a cluster directory with the hub database and its full schema. */
bool createCluster(const std::string &dir, std::string *error);
/* Adds a real node's database (full agent schema) to a cluster. */
bool createNode(const std::string &dir, const std::string &node, std::string *error);
/* The data server answers from this cluster from now on. */
bool openCluster(const std::string &dir, std::string *error);
void closeCluster();
const std::string &clusterDir();

/* Runs SQL on the hub's or a node's database of the open cluster (fixtures). */
bool execHub(const std::string &sql, std::string *error);
bool execNode(const std::string &node, const std::string &sql, std::string *error);

/* Marks a real node unreachable: requests sent AT it fail. */
void setUnreachable(const std::string &node, bool unreachable);

/* ---- faults and observation, for tests ---- */

enum class Op {
    CreatePath, CreatePlan, CreateRequest, InputSqlda, Open, OutputSqlda, Fetch, Close,
    DropRequest, DropPlan, DropPath
};

/* Fails the nth call of `op` from now (1 = the next) with `status`. */
void failNth(Op op, int nth, int status);
/* The next described output SQLDAs report `count` columns (-1: the real count). */
void describeColumns(int count);
/* The reference returned by the nth call of `op` carries a wrong version word
 * (CreatePath, CreatePlan, CreateRequest: path, plan, request and cursor). */
void versionMismatch(Op op, int nth);
void clearFaults();

/* SQL texts received by Create Access Plan since the last clear. */
const std::vector<std::string> &statements();
void clearStatements();

/* Path, plan, request and cursor handles alive now. */
int liveHandles();

} // namespace subhost::ds

#endif
