/*
 * duckdb.h - DuckDB as a further engine of the sweep benchmarks, loaded at
 * run time through its C interface, so that nothing of it is needed to build
 * the benchmarks and a run without it simply leaves its columns empty.
 *
 * The library comes from the npm registry's DuckDB package for Node.js
 * (bench/duckdb.sh installs it into build/duckdb and prints its path); the
 * benchmarks take it from QEL_DUCKDB_LIB, or from build/duckdb below the
 * working directory.  Only the few calls the benchmarks make are declared
 * here, with the layouts of DuckDB's stable C interface.
 */
#ifndef QEL_BENCH_DUCKDB_H
#define QEL_BENCH_DUCKDB_H

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace duck {

using idx_t = uint64_t;
using Database = void *;   /* the C interface's handles are pointers to opaque structures */
using Connection = void *;
using Appender = void *;
using DataChunk = void *;
using Vector = void *;

struct Result {            /* duckdb_result */
    idx_t  columnCount, rowCount, rowsChanged;
    void  *columns;
    char  *errorMessage;
    void  *internalData;
};

/* A string of a VARCHAR vector (duckdb_string_t): its length first, then
 * the text inline (up to 12 bytes) or a prefix and a pointer. */
struct String {
    uint32_t length;
    char     prefix[4];
    const char *ptr;
    const char *data() const { return length <= 12 ? prefix : ptr; }
};
static_assert(sizeof(String) == 16);

struct Api {
    int (*open)(const char *, Database *) = nullptr;
    void (*close)(Database *) = nullptr;
    int (*connect)(Database, Connection *) = nullptr;
    void (*disconnect)(Connection *) = nullptr;
    int (*query)(Connection, const char *, Result *) = nullptr;
    void (*destroyResult)(Result *) = nullptr;
    const char *(*resultError)(Result *) = nullptr;
    DataChunk (*fetchChunk)(Result) = nullptr;
    idx_t (*chunkSize)(DataChunk) = nullptr;
    Vector (*chunkVector)(DataChunk, idx_t) = nullptr;
    void *(*vectorData)(Vector) = nullptr;
    void (*destroyChunk)(DataChunk *) = nullptr;
    int (*appenderCreate)(Connection, const char *, const char *, Appender *) = nullptr;
    int (*appendInt32)(Appender, int32_t) = nullptr;
    int (*appendVarchar)(Appender, const char *, idx_t) = nullptr;
    int (*endRow)(Appender) = nullptr;
    int (*appenderDestroy)(Appender *) = nullptr;
    const char *(*version)() = nullptr;
    std::string where; /* the library loaded, or why none was */
};

inline Api &loaded()
{
    static Api a;
    return a;
}

/* The library's calls, loaded once; null when there is no library. */
inline const Api *api()
{
    Api &a = loaded();
    static bool tried = false;
    if (tried) return a.open ? &a : nullptr;
    tried = true;
    std::string path;
    if (const char *env = std::getenv("QEL_DUCKDB_LIB"); env && *env) {
        path = env;
    } else {
        const char *guess = "build/duckdb/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so";
        struct stat sb {};
        if (::stat(guess, &sb) == 0) path = guess;
    }
    if (path.empty()) {
        a.where = "not installed (bench/duckdb.sh)";
        return nullptr;
    }
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        a.where = dlerror();
        return nullptr;
    }
    bool ok = true;
    auto bind = [&](auto &fn, const char *name) {
        void *p = dlsym(lib, name);
        if (!p) ok = false;
        std::memcpy(&fn, &p, sizeof p);
    };
    bind(a.open, "duckdb_open");
    bind(a.close, "duckdb_close");
    bind(a.connect, "duckdb_connect");
    bind(a.disconnect, "duckdb_disconnect");
    bind(a.query, "duckdb_query");
    bind(a.destroyResult, "duckdb_destroy_result");
    bind(a.resultError, "duckdb_result_error");
    bind(a.fetchChunk, "duckdb_fetch_chunk");
    bind(a.chunkSize, "duckdb_data_chunk_get_size");
    bind(a.chunkVector, "duckdb_data_chunk_get_vector");
    bind(a.vectorData, "duckdb_vector_get_data");
    bind(a.destroyChunk, "duckdb_destroy_data_chunk");
    bind(a.appenderCreate, "duckdb_appender_create");
    bind(a.appendInt32, "duckdb_append_int32");
    bind(a.appendVarchar, "duckdb_append_varchar_length");
    bind(a.endRow, "duckdb_appender_end_row");
    bind(a.appenderDestroy, "duckdb_appender_destroy");
    bind(a.version, "duckdb_library_version");
    if (!ok) {
        a = Api{};
        a.where = path + ": not DuckDB's C interface";
        return nullptr;
    }
    a.where = path + " (DuckDB " + a.version() + ")";
    return &a;
}

/* The library loaded, or why there is none. */
inline const std::string &api_where()
{
    api();
    return loaded().where;
}

/* An in-memory database with one connection that runs on one thread. */
class Db {
  public:
    Db()
    {
        const Api *d = api();
        if (!d || d->open(nullptr, &db_) != 0 || d->connect(db_, &con_) != 0) return;
        ok_ = exec("SET threads = 1");
    }
    ~Db()
    {
        if (const Api *d = api()) {
            if (con_) d->disconnect(&con_);
            if (db_) d->close(&db_);
        }
    }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    bool ok() const { return ok_; }
    Connection connection() const { return con_; }
    const std::string &error() const { return error_; }

    /* Runs a statement whose answer is not needed. */
    bool exec(const char *sql)
    {
        Result r{};
        bool ok = api()->query(con_, sql, &r) == 0;
        if (!ok) error_ = api()->resultError(&r) ? api()->resultError(&r) : "query failed";
        api()->destroyResult(&r);
        return ok;
    }

  private:
    Database    db_ = nullptr;
    Connection  con_ = nullptr;
    bool        ok_ = false;
    std::string error_;
};

/* Runs `sql` and hands each chunk of the answer to `fn(chunk, rows)`. */
template <class Fn> bool eachChunk(Db &db, const char *sql, Fn fn, std::string *error)
{
    const Api *d = api();
    Result r{};
    if (d->query(db.connection(), sql, &r) != 0) {
        *error = d->resultError(&r) ? d->resultError(&r) : "query failed";
        d->destroyResult(&r);
        return false;
    }
    for (DataChunk c; (c = d->fetchChunk(r)) != nullptr;) {
        fn(c, d->chunkSize(c));
        d->destroyChunk(&c);
    }
    d->destroyResult(&r);
    return true;
}

/* Column `i` of a chunk as an array of T (BIGINT: int64_t, VARCHAR: String). */
template <class T> const T *column(DataChunk c, idx_t i)
{
    return static_cast<const T *>(api()->vectorData(api()->chunkVector(c, i)));
}

} // namespace duck

#endif
