/*
 * bulkload.cpp - bulk loading of one database of a cluster (dataserver.h):
 * the demo generator and the benchmarks fill hubs and agents' databases
 * through it without touching SQLite's or libpq's interface themselves.
 *
 * A file is written through one prepared INSERT per table inside one
 * transaction, committed by commit().  A database on a PostgreSQL server
 * gathers its rows per table as lines of COPY's text format and copies them
 * in at commit(), one COPY per table in one transaction, instead of a round
 * trip per row.  Columns a row does not name get blanks or 0; a text longer
 * than its column is cut to the column.  Values are bound or escaped, never
 * pasted into a statement.
 */
#include "dataserver.h"

#include <sqlite3.h>
#ifdef QEL_POSTGRES
#include "pgserver.h"
#include "pqapi.h"
#endif

#include <map>

namespace dataserver {

struct BulkLoader::Impl {
    sqlite3                              *db = nullptr;
    std::string                           path;
    std::map<std::string, sqlite3_stmt *> stmts;
#ifdef QEL_POSTGRES
    pg::ConnPtr                           pg;
    std::map<const TableDef *, std::string> copies;
#endif

    ~Impl()
    {
        for (auto &s : stmts) sqlite3_finalize(s.second);
        sqlite3_close(db);
    }

    bool exec(const char *sql, std::string *error)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        *error = path + ": " + sqlite3_errmsg(db);
        return false;
    }

    std::string text(const Column &c, const LoadRow &row) const
    {
        auto it = row.find(c.name);
        std::string v = it == row.end() ? std::string() : it->second.s;
        if (static_cast<int>(v.size()) > c.width) v.resize(static_cast<size_t>(c.width));
        return v;
    }

#ifdef QEL_POSTGRES
    /* The row as a line of COPY's text format. */
    void gather(const TableDef &t, const LoadRow &row)
    {
        std::string &buf = copies[&t];
        for (int i = 0; i < t.count; ++i) {
            const Column &c = t.columns[i];
            if (i) buf += '\t';
            if (c.type == 'I') {
                auto it = row.find(c.name);
                buf += std::to_string(it == row.end() ? 0 : it->second.i);
                continue;
            }
            for (char ch : text(c, row)) {
                switch (ch) {
                case '\\': buf += "\\\\"; break;
                case '\t': buf += "\\t"; break;
                case '\n': buf += "\\n"; break;
                case '\r': buf += "\\r"; break;
                default: buf += ch;
                }
            }
        }
        buf += '\n';
    }

    /* Every table's rows in one transaction. */
    bool copyAll(std::string *error)
    {
        std::string why;
        bool ok = pg::exec(pg.get(), "BEGIN", &why);
        for (auto it = copies.begin(); ok && it != copies.end(); ++it) {
            const TableDef &t = *it->first;
            std::string sql = std::string("COPY ") + t.schema + "." + t.name + " (";
            for (int i = 0; i < t.count; ++i) sql += std::string(i ? ", " : "") + t.columns[i].name;
            sql += ") FROM STDIN";
            pg::ResultPtr r(pg::pq().PQexec(pg.get(), sql.c_str()));
            ok = r && pg::pq().PQresultStatus(r.get()) == PGRES_COPY_IN;
            ok = ok && pg::pq().PQputCopyData(pg.get(), it->second.data(), static_cast<int>(it->second.size())) == 1;
            ok = pg::pq().PQputCopyEnd(pg.get(), ok ? nullptr : "the rows could not be sent") == 1 && ok;
            r.reset(pg::pq().PQgetResult(pg.get()));
            ok = ok && r && pg::pq().PQresultStatus(r.get()) == PGRES_COMMAND_OK;
            while (pg::ResultPtr rest{pg::pq().PQgetResult(pg.get())}) {}
            if (!ok) why = pg::message(pg.get());
        }
        ok = ok && pg::exec(pg.get(), "COMMIT", &why);
        if (!ok) *error = path + ": " + why;
        copies.clear();
        return ok;
    }
#endif
};

BulkLoader::BulkLoader() : impl_(std::make_unique<Impl>()) {}
BulkLoader::~BulkLoader() = default;

bool BulkLoader::open(const std::string &path, std::string *error)
{
    Impl &m = *impl_;
    if (sqlite3_open_v2(path.c_str(), &m.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = "cannot open " + path + ": " + sqlite3_errmsg(m.db);
        return false;
    }
    m.path = path;
    return m.exec("BEGIN", error);
}

bool BulkLoader::openServer(const std::string &conninfo, std::string *error)
{
#ifdef QEL_POSTGRES
    Impl &m = *impl_;
    m.pg = pg::connect(conninfo, true, error);
    m.path = pg::shown(conninfo);
    if (!m.pg) *error = "cannot connect to " + m.path + ": " + *error;
    return m.pg != nullptr;
#else
    *error = "cannot connect to " + conninfo + ": this build has no PostgreSQL client (libpq)";
    return false;
#endif
}

bool BulkLoader::insert(const char *schema, const char *table, const LoadRow &row, std::string *error)
{
    Impl &m = *impl_;
    const TableDef *t = findTable(schema, table);
    if (!t) {
        *error = std::string("no table ") + table;
        return false;
    }
#ifdef QEL_POSTGRES
    if (m.pg) {
        m.gather(*t, row);
        return true;
    }
#endif
    sqlite3_stmt *&st = m.stmts[table];
    if (!st) {
        std::string sql = std::string("INSERT INTO ") + table + " VALUES(";
        for (int i = 0; i < t->count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(m.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            *error = m.path + ": " + sqlite3_errmsg(m.db);
            return false;
        }
    }
    /* A value that could not be bound would be written as NULL. */
    int rc = SQLITE_OK;
    for (int i = 0; i < t->count && rc == SQLITE_OK; ++i) {
        const Column &c = t->columns[i];
        if (c.type == 'I') {
            auto it = row.find(c.name);
            rc = sqlite3_bind_int64(st, i + 1, it == row.end() ? 0 : it->second.i);
        } else {
            std::string v = m.text(c, row);
            rc = sqlite3_bind_text(st, i + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        *error = m.path + ": " + sqlite3_errmsg(m.db);
        return false;
    }
    return true;
}

bool BulkLoader::commit(std::string *error)
{
#ifdef QEL_POSTGRES
    if (impl_->pg) return impl_->copyAll(error);
#endif
    return impl_->exec("COMMIT", error);
}

bool BulkLoader::useWal(std::string *error)
{
    if (!impl_->db) return true;
    return impl_->exec("PRAGMA journal_mode=WAL", error);
}

bool checkServerName(const std::string &conninfo, std::string *error)
{
#ifdef QEL_POSTGRES
    return pg::checkName(conninfo, error);
#else
    (void)conninfo;
    (void)error;
    return true;
#endif
}

} // namespace dataserver
