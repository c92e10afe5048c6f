/*
 * catalog.cpp - every table the data server "SRVR01" answers, with its columns.
 *
 * One constant table describes the hub's node tables (schema Z9SRV) and the
 * agent tables (schema QEL).  The same description creates the databases of a
 * cluster (schemaSql) and tells the data server how wide each column of an
 * answer is and whether it is characters or a 32-bit integer.
 *
 * Character columns and trailing blanks.  The tables of the monitored system
 * are fixed-width CHAR columns: a value is always blank padded to its width,
 * so 'QSG1' and 'QSG1    ' are the same value and an equality predicate with
 * either literal finds the row.  The databases keep the values as they were
 * inserted (padded or not) and declare every character column
 * "CHAR(n) COLLATE RTRIM": SQLite's built-in RTRIM collation compares with
 * trailing blanks ignored, which gives exactly that behaviour for =, <>, <, >,
 * IN, ORDER BY and unique keys, in the data server and in the stock sqlite3
 * shell alike.  LIKE and GLOB do not use collations: a pattern sees the value
 * as stored, so a pattern that does not end in the wildcard should not carry
 * trailing blanks.  On the way out every character value is blank padded to
 * its width, and a longer stored value is cut to the width.
 */
#include "dataserver.h"

#include <cstring>
#include <strings.h>

namespace dataserver {

namespace {

constexpr Column C(const char *name, int width) { return Column{name, 'C', width}; }
constexpr Column I(const char *name) { return Column{name, 'I', 4}; }

/* ---- hub (Z9SRV) ---- */

/* One row per node known to the hub; the node status call keeps it. */
constexpr Column kInodests[] = {
    C("NODE", 32),       /* node name; the key */
    C("THRUNODE", 32),   /* parent node */
    C("Z9ONLINE", 1),    /* "Y" on line, "N" off line */
    C("NODETYPE", 1),    /* "V" virtual node */
    C("PRODUCT", 8),     /* product code */
    C("VERSION", 8),     /* "vv.rr.mm" */
    C("AFFINITIES", 43), /* affinity string */
    C("EXTRA", 8),       /* last value of the node status call, kept as given */
};

/* Node lists: NODE belongs to the list named NODELIST. */
constexpr Column kTnodelst[] = {
    C("NODE", 32),
    C("NODETYPE", 1),
    C("NODELIST", 32),
};

/* Real nodes that the data server cannot reach: a request sent AT one of
 * them fails when it is opened.  Kept by setUnreachable or by hand. */
constexpr Column kUnreachable[] = {
    C("NODE", 32),
};

/* The agents' own registrations, one row per agent and real node: what an
 * agent writes into INODESTS and TNODELST when it checks in.  The heartbeat
 * changes INODESTS rows; these it never touches. */
constexpr Column kAgentreg[] = {
    C("NODE", 32),       /* the agent's node */
    C("NODETYPE", 1),    /* "V" */
    C("THRUNODE", 32),   /* its parent node */
    C("PRODUCT", 8),
    C("VERSION", 8),
    C("AFFINITIES", 43),
    C("REALNODE", 32),   /* a node of its node list */
};

/* When each node's on-line status last changed at the hub, kept by the hub
 * itself: triggers on INODESTS (sinceSql) write a row whenever a node's
 * Z9ONLINE differs from the one recorded, whoever changed it (the
 * heartbeat, an agent checking in, a person with SQL).  SINCE is the UTC
 * time "YYYY-MM-DD HH:MM:SS"; NULL for a node whose status predates the
 * table (a hub made before it). */
constexpr Column kNodesince[] = {
    C("NODE", 32),
    C("Z9ONLINE", 1),  /* the status recorded */
    C("SINCE", 19),    /* since when the node has had it */
};

/* ---- agent tables (QEL) ---- */

constexpr Column kSqacolds[] = {
    C("ORIGINNODE", 32), I("QTYPE"),          C("QNAME", 16),      I("QCNT"),
    C("OLDTIME", 16),    C("NEWTIME", 16),    C("DESTNAME", 8),    C("OTMATMEM", 16),
    C("OTMATPIPE", 8),   C("APPCLUNAME", 17), C("APPCLUSIDE", 3),  C("APPCTPNAME", 64),
    C("QNAMETIME", 16),  C("QNAMETXMID", 4),  C("STRUCTYP", 4),    C("IDNAME", 8),
    C("SNEXANM", 8),     C("TIMESTAMP", 16),
};

constexpr Column kSqaotmas[] = {
    C("ORIGINNODE", 32), C("QNAMETIME", 16), C("QNAMETXMID", 4), C("TMEMBER", 16),
    C("TPIPE", 8),       I("QCNT"),          C("OLDTIME", 16),   C("NEWTIME", 16),
    C("STRUCTYP", 4),    I("QTYPE"),         C("IDNAME", 8),     C("SNEXANM", 8),
    C("TIMESTAMP", 16),
};

constexpr Column kSqaappcs[] = {
    C("ORIGINNODE", 32), C("QNAMETIME", 16), C("QNAMETXMID", 4), I("QTYPE"),
    I("QCNT"),           C("LUNAME", 17),    C("LUISSIDE", 3),   C("TPNAME", 64),
    C("OLDTIME", 16),    C("NEWTIME", 16),   C("MODENAME", 8),   C("CONVTYPE", 1),
    C("SYNCLVL", 1),     C("STRUCTYP", 4),   C("IDNAME", 8),     C("SNEXANM", 8),
    C("TIMESTAMP", 16),
};

/* Counts by queue name and a second name (transaction, LTERM, PSB). */
#define QEL_NAME_SUMMARY(second)                                                                   \
    {                                                                                              \
        C("ORIGINNODE", 32), C("QNAME", 16), C(second, 8), I("QCNT"), C("OLDTIME", 16),            \
            C("NEWTIME", 16), C("STRUCTYP", 4), I("QTYPE"), C("IDNAME", 8), C("SNEXANM", 8),       \
            C("TIMESTAMP", 16),                                                                    \
    }
constexpr Column kSqatrans[] = QEL_NAME_SUMMARY("TRANNAME");
constexpr Column kSqaltrms[] = QEL_NAME_SUMMARY("LTERM");
constexpr Column kSqafppgs[] = QEL_NAME_SUMMARY("PSBNAME");
#undef QEL_NAME_SUMMARY

/* Messages queued under one queue name; the FPPG table names three columns
 * differently. */
#define QEL_DETAIL(c7, c8, c9)                                                                     \
    {                                                                                              \
        C("ORIGINNODE", 32), C("QNAME", 16), C("ILTERM", 8), C("NETMNODE", 8), C("IQTIME", 16),    \
            I("MSGLEN"), C(c7, 8), C(c8, 8), C(c9, 8), I("QTYPE"), C("IDEST", 8),                  \
            C("APPCOTMA", 1), C("STRUCTYP", 4), C("ORIGTXM", 4), C("IDNAME", 8), C("SNEXANM", 8),  \
            C("TIMESTAMP", 16),                                                                    \
    }
constexpr Column kSqatrand[] = QEL_DETAIL("DRRN", "ACCMID", "AUZID");
constexpr Column kSqaltrmd[] = QEL_DETAIL("DRRN", "ACCMID", "AUZID");
constexpr Column kSqafppgd[] = QEL_DETAIL("ROUTCODE", "USERID", "RDXGROUP");
#undef QEL_DETAIL

constexpr Column kLclockcnfl[] = {
    C("ORIGINNODE", 32), I("ET_SYNCPOI"),    I("LK_ET"),         I("UPDATES"),
    I("LK_HELD"),        I("PSTNR"),         C("TXMID", 4),      C("HOSID", 4),
    C("JOBNAME", 8),     C("PSBNAME", 8),    C("TRANCODE", 8),   C("PST_STATUS", 8),
    C("DCB_NO", 2),      C("LK_INTENT", 2),  C("LK_STATUS", 6),  C("SUBSYS", 8),
    C("DB_AREA", 8),     C("TOKEN", 8),      C("REGIONTYP", 8),  C("IDNAME", 8),
    C("TIMESTAMP", 16),  C("CTASKNUM", 8),   C("CTERMID", 4),    I("OPSTNR"),
    C("OJOBNAME", 8),    C("OPSBNAME", 8),   C("OTRANCODE", 8),  C("OTXMID", 4),
    C("OHOSID", 4),      C("IDENT", 4),      C("NEXANAME", 8),   C("LONGTOKN", 16),
    C("CJOBNAME", 8),    C("TPMXNODE", 32),  C("TXMNODE", 32),   C("SEGDSPNA", 8),
    I("SEGDSPID"),
};

constexpr Column kCfGroup[] = {
    C("ORIGINNODE", 32), I("RECORDA"),      I("RECORDU"),     I("GLOBALC"),    I("FALSECO"),
    I("STRUCTS"),        C("RCXID", 4),     C("TXMID", 4),    C("STRUCTN", 16), C("CONNAME", 16),
    C("CONNJOB", 8),     C("DSGROUP", 8),   C("CFNAME", 8),   I("FALSECR"),    I("GLOBALR"),
    I("RECORDP"),        I("ELEMENTP"),     I("ELEMENTA"),    I("ELEMENTU"),   I("EMCP"),
    I("EMCA"),           I("EMCU"),         I("LOCKENTP"),    I("LOCKENTA"),   I("LOCKENTU"),
    I("LOCKREQDP"),      I("LOCKREQC"),     I("LOCKREQDC"),   C("STRUCTT", 5), C("CONSTAT", 8),
    C("GROUPTYP", 3),    C("NEXANAME", 8),  C("TIMESTAMP", 16),
};

constexpr Column kLtxmSyss[] = {
    C("ORIGINNODE", 32), C("HOSID", 4),   C("TXMID", 4),     C("TXMTYPE", 1),
    C("MONSTAT", 1),     C("TRFSTAT", 1), C("RTASTAT", 1),   C("LKMGVER", 1),
    C("TXMVER", 1),      C("DSGROUP", 8), C("SQGROUP", 8),   C("CSQACTIV", 1),
    I("GRPCNT"),         C("TIMESTAMP", 16), C("NEXANAME", 8), C("LASTTIME", 16),
};

template <size_t N> constexpr TableDef table(const char *schema, const char *name, const Column (&cols)[N])
{
    return TableDef{schema, name, cols, static_cast<int>(N)};
}

constexpr TableDef kTables[] = {
    table("Z9SRV", "INODESTS", kInodests),
    table("Z9SRV", "TNODELST", kTnodelst),
    table("Z9SRV", "UNREACHABLE", kUnreachable),
    table("Z9SRV", "AGENTREG", kAgentreg),
    table("Z9SRV", "NODESINCE", kNodesince),
    table("QEL", "SQACOLDS", kSqacolds),
    table("QEL", "SQAOTMAS", kSqaotmas),
    table("QEL", "SQAAPPCS", kSqaappcs),
    table("QEL", "SQATRANS", kSqatrans),
    table("QEL", "SQALTRMS", kSqaltrms),
    table("QEL", "SQAFPPGS", kSqafppgs),
    table("QEL", "SQATRAND", kSqatrand),
    table("QEL", "SQALTRMD", kSqaltrmd),
    table("QEL", "SQAFPPGD", kSqafppgd),
    table("QEL", "LCLOCKCNFL", kLclockcnfl),
    table("QEL", "CF_GROUP", kCfGroup),
    table("QEL", "LTXM_SYSS", kLtxmSyss),
};

/* Columns that are a table's unique key (one per table at most). */
struct Key {
    const char *table;
    const char *column;
};
constexpr Key kKeys[] = {
    {"INODESTS", "NODE"},
    {"UNREACHABLE", "NODE"},
    {"NODESINCE", "NODE"},
};

/* One index per agent table on the columns the plug-ins' statements test
 * with equality: the agent (ORIGINNODE), the group (IDNAME, DSGROUP) and the
 * detail keys.  A statement that names every column of its table's index
 * finds its rows in rowid order, the order of a full scan, so an answer is
 * the same with or without it. */
struct Index {
    const char *table;
    const char *columns;
};
constexpr Index kIndexes[] = {
    {"SQACOLDS", "ORIGINNODE, IDNAME"},
    {"SQAOTMAS", "ORIGINNODE, IDNAME"},
    {"SQAAPPCS", "ORIGINNODE, IDNAME"},
    {"SQATRANS", "ORIGINNODE, IDNAME"},
    {"SQALTRMS", "ORIGINNODE, IDNAME"},
    {"SQAFPPGS", "ORIGINNODE, IDNAME"},
    {"SQATRAND", "ORIGINNODE, IDNAME, QNAME"},
    {"SQALTRMD", "ORIGINNODE, IDNAME, QNAME"},
    {"SQAFPPGD", "ORIGINNODE, IDNAME, QNAME"},
    {"LCLOCKCNFL", "ORIGINNODE, IDNAME"},
    {"CF_GROUP", "ORIGINNODE, DSGROUP, GROUPTYP"},
    {"LTXM_SYSS", "ORIGINNODE"},
};

/* Bytes of the columns after the agent's own ORIGINNODE: the plug-ins copy
 * exactly these into their rows, so they must add up to the row width less
 * the ORIGINNODE field and the rows' unfilled bytes. */
template <size_t N> constexpr int fetchedWidth(const Column (&cols)[N])
{
    int sum = 0;
    for (size_t i = 1; i < N; ++i)
        sum += cols[i].width;
    return sum;
}
static_assert(fetchedWidth(kSqacolds) == 260 - 32);
static_assert(fetchedWidth(kSqaotmas) == 152 - 32);
static_assert(fetchedWidth(kSqaappcs) == 224 - 32 - 2);
static_assert(fetchedWidth(kSqatrans) == 132 - 32 && fetchedWidth(kSqaltrms) == 132 - 32 &&
              fetchedWidth(kSqafppgs) == 132 - 32);
static_assert(fetchedWidth(kSqatrand) == 164 - 32 - 3 && fetchedWidth(kSqaltrmd) == 164 - 32 - 3 &&
              fetchedWidth(kSqafppgd) == 164 - 32 - 3);
static_assert(fetchedWidth(kLclockcnfl) == 320 - 32 - 2);
static_assert(fetchedWidth(kCfGroup) == 216 - 32);
static_assert(fetchedWidth(kLtxmSyss) == 4 + 4 + 6 * 1 + 8 + 8 + 1 + 4 + 16 + 8 + 16);
static_assert(sizeof kSqacolds / sizeof(Column) == 18 && sizeof kSqaotmas / sizeof(Column) == 13 &&
              sizeof kSqaappcs / sizeof(Column) == 17 && sizeof kSqatrans / sizeof(Column) == 11 &&
              sizeof kSqatrand / sizeof(Column) == 17 && sizeof kLclockcnfl / sizeof(Column) == 37 &&
              sizeof kCfGroup / sizeof(Column) == 33 && sizeof kLtxmSyss / sizeof(Column) == 16);

constexpr bool widthsValid()
{
    for (const TableDef &t : kTables)
        for (int i = 0; i < t.count; ++i) {
            const Column &c = t.columns[i];
            if ((c.type == 'I' && c.width != 4) || (c.type == 'C' && (c.width < 1 || c.width > 254)))
                return false;
        }
    return true;
}
static_assert(widthsValid());

constexpr bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
constexpr bool indexesNameTables()
{
    for (const Index &x : kIndexes) {
        bool found = false;
        for (const TableDef &t : kTables)
            found = found || (sameName(t.schema, "QEL") && sameName(t.name, x.table));
        if (!found)
            return false;
    }
    return true;
}
static_assert(indexesNameTables());

bool isKey(const TableDef &t, const Column &c)
{
    for (const Key &k : kKeys)
        if (std::strcmp(k.table, t.name) == 0 && std::strcmp(k.column, c.name) == 0)
            return true;
    return false;
}

} // namespace

const std::vector<const TableDef *> &catalog()
{
    static const std::vector<const TableDef *> all = [] {
        std::vector<const TableDef *> v;
        for (const TableDef &t : kTables)
            v.push_back(&t);
        return v;
    }();
    return all;
}

const TableDef *findTable(const std::string &schema, const std::string &name)
{
    for (const TableDef &t : kTables)
        if (strcasecmp(t.schema, schema.c_str()) == 0 && strcasecmp(t.name, name.c_str()) == 0)
            return &t;
    return nullptr;
}

const Column *findColumn(const TableDef &table, const std::string &name)
{
    for (int i = 0; i < table.count; ++i)
        if (strcasecmp(table.columns[i].name, name.c_str()) == 0)
            return &table.columns[i];
    return nullptr;
}

static std::string tableSql(const TableDef &t)
{
    std::string sql = "CREATE TABLE ";
    sql += t.name;
    sql += " (\n";
    for (int i = 0; i < t.count; ++i) {
        const Column &c = t.columns[i];
        sql += "  ";
        sql += c.name;
        if (c.type == 'I') {
            sql += " INTEGER";
        } else {
            sql += " CHAR(" + std::to_string(c.width) + ") COLLATE RTRIM";
        }
        if (isKey(t, c))
            sql += " PRIMARY KEY";
        sql += i + 1 < t.count ? ",\n" : "\n";
    }
    return sql + ");\n";
}

std::string schemaSql(const std::string &schema)
{
    std::string sql;
    for (const TableDef &t : kTables)
        if (strcasecmp(t.schema, schema.c_str()) == 0)
            sql += tableSql(t);
    sql += indexSql(schema);
    if (strcasecmp(schema.c_str(), "Z9SRV") == 0)
        sql += sinceSql();
    return sql;
}

/* One statement records a node's status with the time, unless the row
 * recorded already has that status: an update that leaves Z9ONLINE as it
 * was, or a row written again with the same status, keeps its time. */
#define QEL_SINCE_UPSERT(NOW)                                                                            \
    "  INSERT INTO NODESINCE(NODE, Z9ONLINE, SINCE) VALUES (NEW.NODE, NEW.Z9ONLINE, " NOW ")\n"          \
    "    ON CONFLICT(NODE) DO UPDATE SET Z9ONLINE = excluded.Z9ONLINE, SINCE = excluded.SINCE\n"          \
    "    WHERE NODESINCE.Z9ONLINE IS NOT excluded.Z9ONLINE;\n"

std::string sinceSql()
{
    return "CREATE TRIGGER IF NOT EXISTS INODESTS_SINCE_INSERT AFTER INSERT ON INODESTS BEGIN\n"
           QEL_SINCE_UPSERT("strftime('%Y-%m-%d %H:%M:%S', 'now')")
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS INODESTS_SINCE_UPDATE AFTER UPDATE OF NODE, Z9ONLINE ON INODESTS BEGIN\n"
           QEL_SINCE_UPSERT("strftime('%Y-%m-%d %H:%M:%S', 'now')")
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS INODESTS_SINCE_DELETE AFTER DELETE ON INODESTS BEGIN\n"
           "  DELETE FROM NODESINCE WHERE NODE = OLD.NODE;\n"
           "END;\n";
}

std::string sinceUpgradeSql()
{
    static const TableDef *t = findTable("Z9SRV", "NODESINCE");
    std::string create = tableSql(*t);
    create.replace(0, std::strlen("CREATE TABLE"), "CREATE TABLE IF NOT EXISTS");
    return create + sinceSql() +
           "INSERT OR IGNORE INTO NODESINCE(NODE, Z9ONLINE, SINCE) SELECT NODE, Z9ONLINE, NULL FROM INODESTS;\n";
}

std::string indexSql(const std::string &schema, const std::string &table)
{
    std::string sql;
    for (const TableDef &t : kTables) {
        if (strcasecmp(t.schema, schema.c_str()) != 0 || (!table.empty() && strcasecmp(t.name, table.c_str()) != 0))
            continue;
        for (const Index &x : kIndexes)
            if (std::strcmp(x.table, t.name) == 0)
                sql += std::string("CREATE INDEX IF NOT EXISTS ") + t.name + "_FILTER ON " + t.name + " (" +
                       x.columns + ");\n";
    }
    return sql;
}

} // namespace dataserver

namespace dataserver {

/* A table for a PostgreSQL database: in a schema of the schema's name,
 * CHAR(n) columns (PostgreSQL compares them with trailing blanks ignored and
 * returns them padded to their width), INTEGER columns, the same keys and
 * filter indexes.  The hub's AGENTREG gets a serial column that keeps the
 * order of registration. */
static std::string tableSqlServer(const std::string &schema, const TableDef &t)
{
    std::string sql = "CREATE TABLE " + schema + "." + t.name + " (\n";
    for (int i = 0; i < t.count; ++i) {
        const Column &c = t.columns[i];
        sql += std::string("  ") + c.name + (c.type == 'I' ? " INTEGER" : " CHAR(" + std::to_string(c.width) + ")");
        if (isKey(t, c))
            sql += " PRIMARY KEY";
        sql += i + 1 < t.count ? ",\n" : "\n";
    }
    if (std::strcmp(t.name, "AGENTREG") == 0)
        sql.insert(sql.size() - 1, ",\n  REGSEQ BIGSERIAL");
    sql += ");\n";
    for (const Index &x : kIndexes)
        if (std::strcmp(x.table, t.name) == 0)
            sql += std::string("CREATE INDEX ") + t.name + "_FILTER ON " + schema + "." + t.name + " (" + x.columns +
                   ");\n";
    return sql;
}

/* The trigger that keeps Z9SRV.NODESINCE, as sinceSql does on a file. */
std::string sinceSqlServer()
{
    return "CREATE FUNCTION Z9SRV.NODESINCE_KEEP() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "BEGIN\n"
           "  IF TG_OP = 'DELETE' THEN\n"
           "    DELETE FROM Z9SRV.NODESINCE WHERE NODE = OLD.NODE;\n"
           "    RETURN OLD;\n"
           "  END IF;\n"
           "  INSERT INTO Z9SRV.NODESINCE AS s(NODE, Z9ONLINE, SINCE)\n"
           "    VALUES (NEW.NODE, NEW.Z9ONLINE, to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'))\n"
           "    ON CONFLICT(NODE) DO UPDATE SET Z9ONLINE = excluded.Z9ONLINE, SINCE = excluded.SINCE\n"
           "    WHERE s.Z9ONLINE IS DISTINCT FROM excluded.Z9ONLINE;\n"
           "  RETURN NEW;\n"
           "END $$;\n"
           "CREATE TRIGGER INODESTS_SINCE AFTER INSERT OR DELETE OR UPDATE OF NODE, Z9ONLINE ON Z9SRV.INODESTS\n"
           "  FOR EACH ROW EXECUTE FUNCTION Z9SRV.NODESINCE_KEEP();\n";
}

std::string sinceUpgradeSqlServer()
{
    return tableSqlServer("Z9SRV", *findTable("Z9SRV", "NODESINCE")) +
           "INSERT INTO Z9SRV.NODESINCE(NODE, Z9ONLINE) SELECT NODE, Z9ONLINE FROM Z9SRV.INODESTS"
           " ON CONFLICT DO NOTHING;\n" +
           sinceSqlServer();
}

/* The tables of one schema for a PostgreSQL database; the hub gets a table
 * NODESERVER too: per real node, how to reach the server of its database (a
 * connection string or service name without a password). */
std::string schemaSqlServer(const std::string &schema)
{
    std::string sql = "CREATE SCHEMA " + schema + ";\n";
    for (const TableDef &t : kTables)
        if (strcasecmp(t.schema, schema.c_str()) == 0)
            sql += tableSqlServer(schema, t);
    if (strcasecmp(schema.c_str(), "Z9SRV") == 0)
        sql += "CREATE TABLE Z9SRV.NODESERVER (\n  NODE CHAR(32) PRIMARY KEY,\n  SERVER VARCHAR(1024) NOT NULL\n);\n" +
               sinceSqlServer();
    return sql;
}

} // namespace dataserver
