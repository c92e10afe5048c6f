/*
 * Lock merge sweep: the owner/waiter merge of QELLOKML (mergeLKResourceData
 * with its token index) for 10, 100, 1,000, 10,000 and 100,000 tokens, each
 * time N waiters joined to N owners by TOKEN and the owners appended,
 * beside, on the same rows and in the same run:
 *
 *   sqlite   in-memory SQLite: the waiters LEFT JOIN the newest owner of
 *            each token (GROUP BY TOKEN, MAX of the fetch order), the
 *            "UNKNOWN" waiters taking its fields, UNION ALL the owners,
 *            every answer row read;
 *   duckdb   in-memory DuckDB on one thread, where the library is at hand
 *            (bench/duckdb.sh): the same tables and join, the newest owner
 *            taken with arg_max and the join on TOKEN alone (a condition on
 *            the waiter in the join makes DuckDB join by nested loop), every
 *            answer row read;
 *   memcpy   a copy of the rows' bytes.
 *
 * Owners have distinct tokens but one in 50, which two owners hold; every
 * waiter's OJOBNAME is "UNKNOWN", and one in ten has a token no owner holds.
 * Small sizes merge many work areas of N + N rows in one iteration, so that
 * every iteration handles at least 20,000 rows; the cost per row is the figure
 * to compare.
 *
 * Answers are checked once per run, outside the timing: the merged list
 * against a plain count (waiters given an owner, the sum of their OPSTNR, from
 * the newest owner of each token), against the nested loop (Join::NestedLoop), byte for byte and in list
 * order, and SQLite's answer against the merged list (rows, waiters given an
 * owner, the sum of their OPSTNR).  The nested loop over 100,000 owners
 * would take a minute, so it runs on the rows of each residue class of the
 * token number (at most 100 tokens each): tokens never meet, so each class's
 * list must be the merged list's rows of that class, in the same order.
 *
 *   bench_lock_merge --benchmark_repetitions=3
 */
#include "duckdb.h"
#include "lokdata.h"
#include "subhost.h"
#include "sweep.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using lok::LockRow;

constexpr long kSizes[] = {10, 100, 1000, 10000, 100000};
constexpr long kRowsPerIteration = 20000;

template <size_t N> void text(char (&f)[N], const char *s)
{
    std::memset(f, ' ', N);
    std::memcpy(f, s, std::min(N, std::strlen(s)));
}

uint32_t tokenNumber(const LockRow &r)
{
    uint32_t n = 0;
    for (size_t i = 1; i < sizeof r.token && r.token[i] >= '0' && r.token[i] <= '9'; ++i)
        n = n * 10 + static_cast<uint32_t>(r.token[i] - '0');
    return n;
}

/* Owners in fetch order (the last one is the newest), then waiters. */
struct Rows {
    long                 n = 0;
    std::vector<LockRow> owners, waiters;
};

const Rows &rows(long n)
{
    static Rows r;
    if (r.n == n) return r;
    r = Rows{};
    r.n = n;
    std::mt19937 gen(42);
    char tok[16];
    LockRow row;
    std::memset(&row, ' ', sizeof row);
    row.unfilled[0] = row.unfilled[1] = 0;
    for (long i = 0; i < n; ++i) {
        text(row.lkStatus, "OWNER");
        std::snprintf(tok, sizeof tok, "T%07d", static_cast<int>(i % 50 == 49 ? i - 1 : i));
        text(row.token, tok);
        std::snprintf(tok, sizeof tok, "OJ%06d", static_cast<int>(i % 1000000));
        text(row.jobname, tok);
        std::snprintf(tok, sizeof tok, "PSB%05d", static_cast<int>(i % 100000));
        text(row.psbname, tok);
        row.pstnr = static_cast<int32_t>(i);
        r.owners.push_back(row);
    }
    std::memset(&row, ' ', sizeof row);
    row.unfilled[0] = row.unfilled[1] = 0;
    for (long i = 0; i < n; ++i) {
        text(row.lkStatus, "WAIT");
        unsigned t = static_cast<unsigned>(gen() % static_cast<unsigned>(n));
        std::snprintf(tok, sizeof tok, gen() % 10 == 0 ? "X%07u" : "T%07u", t);
        text(row.token, tok);
        text(row.ojobname, "UNKNOWN");
        row.opstnr = -1;
        row.pstnr = static_cast<int32_t>(i);
        r.waiters.push_back(row);
    }
    return r;
}

/* A work area holding what the merge reads: the two tables and lists. */
struct Merge {
    lok::LokWork w{};
    Merge(const std::vector<const LockRow *> &owners, const std::vector<const LockRow *> &waiters)
    {
        qel::rsltInit<LockRow>(&w.waiters, lok::kRowPrimary);
        qel::rsltInit<LockRow>(&w.owners, lok::kRowPrimary);
        w.head.emitList = &w.waiters->anchor;
        w.ownerList = &w.owners->anchor;
        for (const LockRow *r : owners) *qel::rsltAdd<LockRow>(w.owners) = *r;
        for (const LockRow *r : waiters) *qel::rsltAdd<LockRow>(w.waiters) = *r;
    }
    explicit Merge(const Rows &r) : Merge(all(r.owners), all(r.waiters)) {}
    ~Merge()
    {
        qel::destroyTable(w.waiters);
        qel::destroyTable(w.owners);
        lok::freeTokenIndex(&w);
    }
    Merge(const Merge &) = delete;
    Merge &operator=(const Merge &) = delete;

    static std::vector<const LockRow *> all(const std::vector<LockRow> &v)
    {
        std::vector<const LockRow *> p;
        for (const LockRow &r : v) p.push_back(&r);
        return p;
    }
    std::vector<const LockRow *> emitted() const
    {
        std::vector<const LockRow *> v;
        for (LockRow &r : qel::rsltRecords<LockRow>(w.head.emitList)) v.push_back(&r);
        return v;
    }
};

/* The merged list of one size, checked against the nested loop; empty error
 * text when they agree. */
struct Answer {
    long                 n = 0;
    std::vector<LockRow> list;
    std::string          error;
};

const Answer &answer(long n)
{
    static Answer a;
    if (a.n == n) return a;
    a = Answer{};
    a.n = n;
    const Rows &r = rows(n);
    {
        Merge m(r);
        lok::mergeLKResourceData(&m.w, lok::Join::Index);
        for (const LockRow *row : m.emitted()) a.list.push_back(*row);
    }
    if (a.list.size() != static_cast<size_t>(2 * n)) {
        a.error = "the merged list has " + std::to_string(a.list.size()) + " rows";
        return a;
    }
    /* A plain count first: every waiter with a token some owner holds takes
     * the PSTNR of the newest such owner (the last fetched). */
    std::map<std::string, int32_t> newest;
    for (const LockRow &o : r.owners) newest[std::string(o.token, sizeof o.token)] = o.pstnr;
    int64_t wantGiven = 0, wantSum = 0, given = 0, sum = 0;
    for (const LockRow &w : r.waiters)
        if (auto it = newest.find(std::string(w.token, sizeof w.token)); it != newest.end()) {
            ++wantGiven;
            wantSum += it->second;
        }
    for (const LockRow &row : a.list)
        if (row.lkStatus[0] == 'W' && std::memcmp(row.ojobname, "UNKNOWN ", 8) != 0) {
            ++given;
            sum += row.opstnr;
        }
    if (given != wantGiven || sum != wantSum) {
        a.error = "waiters given an owner: " + std::to_string(given) + " (OPSTNR sum " + std::to_string(sum) +
                  "), counted: " + std::to_string(wantGiven) + " (" + std::to_string(wantSum) + ")";
        return a;
    }
    const uint32_t classes = static_cast<uint32_t>(n > 100 ? n / 100 : 1);
    std::vector<std::vector<const LockRow *>> owners(classes), waiters(classes), expected(classes);
    for (const LockRow &o : r.owners) owners[tokenNumber(o) % classes].push_back(&o);
    for (const LockRow &w : r.waiters) waiters[tokenNumber(w) % classes].push_back(&w);
    for (const LockRow &row : a.list) expected[tokenNumber(row) % classes].push_back(&row);
    for (uint32_t c = 0; c < classes && a.error.empty(); ++c) {
        Merge loop(owners[c], waiters[c]);
        lok::mergeLKResourceData(&loop.w, lok::Join::NestedLoop);
        std::vector<const LockRow *> got = loop.emitted();
        bool same = got.size() == expected[c].size();
        for (size_t i = 0; same && i < got.size(); ++i) same = std::memcmp(got[i], expected[c][i], sizeof(LockRow)) == 0;
        if (!same)
            a.error = "the nested loop differs for tokens " + std::to_string(c) + " mod " + std::to_string(classes);
    }
    return a;
}

long copiesOf(long n)
{
    long k = kRowsPerIteration / (2 * n);
    return k > 0 ? k : 1;
}

void merge(benchmark::State &state)
{
    const long n = state.range(0);
    const Rows &r = rows(n);
    const Answer &a = answer(n);
    if (!a.error.empty()) {
        state.SkipWithError(a.error.c_str());
        return;
    }
    const long copies = copiesOf(n);
    bool checked = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Merge>> work;
        for (long i = 0; i < copies; ++i) work.push_back(std::make_unique<Merge>(r));
        state.ResumeTiming();
        for (auto &m : work) lok::mergeLKResourceData(&m->w, lok::Join::Index);
        state.PauseTiming();
        if (!checked) {
            std::vector<const LockRow *> got = work.back()->emitted();
            bool same = got.size() == a.list.size();
            for (size_t i = 0; same && i < got.size(); ++i) same = std::memcmp(got[i], &a.list[i], sizeof(LockRow)) == 0;
            if (!same) state.SkipWithError("the merged list differs from the checked one");
            checked = true;
        }
        work.clear();
        state.ResumeTiming();
    }
    sweep::countRows(state, static_cast<double>(2 * n * copies));
}

/* ---- SQLite ---- */

std::string trimmed(const char *p, size_t n)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return std::string(p, n);
}

constexpr const char *kOwnerFields[][2] = {{"OJOBNAME", "JOBNAME"}, {"OPSBNAME", "PSBNAME"}, {"OTRANCODE", "TRANCODE"},
                                           {"OTXMID", "TXMID"},     {"OHOSID", "HOSID"},     {"OPSTNR", "PSTNR"}};

const char *ownerSource(const char *column)
{
    for (const auto &f : kOwnerFields)
        if (std::strcmp(f[0], column) == 0) return f[1];
    return nullptr;
}

/* The pieces of the join's SQL: the tables' columns (text columns of type
 * `textType`), the owners' select list, and the waiters', each owner field
 * taken from the joined owner O unless `keepWaiter` holds. */
struct JoinText {
    std::string columns = "SEQ INTEGER", waiterCols, ownerCols;
};

JoinText joinText(const char *textType, const char *keepWaiter)
{
    JoinText j;
    for (const lok::RowField &f : lok::kFields) {
        j.columns += std::string(", ") + f.name + " " + (f.type == 'I' ? "INTEGER" : textType);
        if (!j.waiterCols.empty()) {
            j.waiterCols += ", ";
            j.ownerCols += ", ";
        }
        const char *src = ownerSource(f.name);
        j.waiterCols += src ? std::string("CASE WHEN ") + keepWaiter + " THEN W." + f.name + " ELSE O." + src + " END"
                            : std::string("W.") + f.name;
        j.ownerCols += f.name;
    }
    return j;
}

struct Db {
    long        n = 0;
    sqlite3    *db = nullptr;
    std::string query;
    ~Db() { sqlite3_close(db); }
};

void insert(sqlite3 *db, const char *table, const std::vector<LockRow> &v)
{
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (?";
    for (int i = 0; i < lok::kColumns; ++i) sql += ",?";
    sql += ")";
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    int seq = 0;
    for (const LockRow &r : v) {
        sqlite3_bind_int(s, 1, seq++);
        const char *bytes = reinterpret_cast<const char *>(&r);
        for (int i = 0; i < lok::kColumns; ++i) {
            const lok::RowField &f = lok::kFields[i];
            if (f.type == 'I') {
                int32_t x;
                std::memcpy(&x, bytes + f.offset, sizeof x);
                sqlite3_bind_int(s, i + 2, x);
            } else {
                std::string t = trimmed(bytes + f.offset, static_cast<size_t>(f.width));
                sqlite3_bind_text(s, i + 2, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            }
        }
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

const Db &database(long n)
{
    static Db d;
    if (d.n == n) return d;
    sqlite3_close(d.db);
    d = Db{};
    d.n = n;
    sqlite3_open(":memory:", &d.db);
    const JoinText j = joinText("TEXT", "O.TOKEN IS NULL");
    const std::string &columns = j.columns, &waiterCols = j.waiterCols, &ownerCols = j.ownerCols;
    for (const char *t : {"OWNERS", "WAITERS"})
        sqlite3_exec(d.db, (std::string("CREATE TABLE ") + t + "(" + columns + ")").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr);
    insert(d.db, "OWNERS", rows(n).owners);
    insert(d.db, "WAITERS", rows(n).waiters);
    sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
    d.query = "SELECT " + ownerCols + " FROM OWNERS UNION ALL SELECT " + waiterCols +
              " FROM WAITERS W LEFT JOIN (SELECT TOKEN, JOBNAME, PSBNAME, TRANCODE, TXMID, HOSID, PSTNR, MAX(SEQ)"
              " FROM OWNERS GROUP BY TOKEN) O ON W.OJOBNAME = 'UNKNOWN' AND O.TOKEN = W.TOKEN";
    return d;
}

int columnOf(const char *name)
{
    for (int i = 0; i < lok::kColumns; ++i)
        if (std::strcmp(lok::kFields[i].name, name) == 0) return i;
    return -1;
}

/* SQLite's rows against the merged list: as many rows, as many waiters
 * given an owner, the same sum of their OPSTNR. */
std::string compareAnswer(sqlite3_stmt *s, const Answer &a)
{
    const int status = columnOf("LK_STATUS"), ojob = columnOf("OJOBNAME"), opstnr = columnOf("OPSTNR");
    size_t rowsSeen = 0, given = 0;
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++rowsSeen;
        const unsigned char *st = sqlite3_column_text(s, status);
        const unsigned char *oj = sqlite3_column_text(s, ojob);
        if (st && st[0] == 'W' && oj && std::strcmp(reinterpret_cast<const char *>(oj), "UNKNOWN") != 0) {
            ++given;
            sum += sqlite3_column_int64(s, opstnr);
        }
    }
    size_t expectGiven = 0;
    int64_t expectSum = 0;
    for (const LockRow &r : a.list)
        if (r.lkStatus[0] == 'W' && std::memcmp(r.ojobname, "UNKNOWN ", 8) != 0) {
            ++expectGiven;
            expectSum += r.opstnr;
        }
    if (rowsSeen != a.list.size() || given != expectGiven || sum != expectSum)
        return "SQLite: " + std::to_string(rowsSeen) + " rows, " + std::to_string(given) + " waiters given an owner, sum " +
               std::to_string(sum) + "; merged list: " + std::to_string(a.list.size()) + ", " +
               std::to_string(expectGiven) + ", " + std::to_string(expectSum);
    return "";
}

void sqlite(benchmark::State &state)
{
    const long n = state.range(0);
    const Db &d = database(n);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(d.db, d.query.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(d.db));
        return;
    }
    std::string error = compareAnswer(s, answer(n));
    sqlite3_reset(s);
    if (!error.empty()) {
        sqlite3_finalize(s);
        state.SkipWithError(error.c_str());
        return;
    }
    const long copies = copiesOf(n);
    for (auto _ : state) {
        size_t bytes = 0;
        for (long c = 0; c < copies; ++c) {
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int i = 0; i < lok::kColumns; ++i) bytes += static_cast<size_t>(sqlite3_column_bytes(s, i));
            sqlite3_reset(s);
        }
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(s);
    sweep::countRows(state, static_cast<double>(2 * n * copies));
}

/* ---- DuckDB ---- */

struct DuckData {
    long                      n = 0;
    std::unique_ptr<duck::Db> db;
    std::string               query;
};

void duckInsert(duck::Db &db, const char *table, const std::vector<LockRow> &v)
{
    const duck::Api *api = duck::api();
    duck::Appender app = nullptr;
    if (api->appenderCreate(db.connection(), nullptr, table, &app) != 0) return;
    int32_t seq = 0;
    for (const LockRow &r : v) {
        api->appendInt32(app, seq++);
        const char *bytes = reinterpret_cast<const char *>(&r);
        for (const lok::RowField &f : lok::kFields) {
            if (f.type == 'I') {
                int32_t x;
                std::memcpy(&x, bytes + f.offset, sizeof x);
                api->appendInt32(app, x);
            } else {
                std::string t = trimmed(bytes + f.offset, static_cast<size_t>(f.width));
                api->appendVarchar(app, t.data(), t.size());
            }
        }
        api->endRow(app);
    }
    api->appenderDestroy(&app);
}

/* The rows of one size in DuckDB tables like SQLite's; null (and the reason
 * in `error`) when DuckDB is not at hand. */
DuckData *duckDatabase(long n, std::string *error)
{
    static DuckData d;
    if (!duck::api()) {
        *error = "DuckDB " + duck::api_where();
        return nullptr;
    }
    if (d.n == n && d.db) return &d;
    d = DuckData{};
    d.db = std::make_unique<duck::Db>();
    const JoinText j = joinText("VARCHAR", "O.TOKEN IS NULL OR W.OJOBNAME <> 'UNKNOWN'");
    const std::string &columns = j.columns, &waiterCols = j.waiterCols, &ownerCols = j.ownerCols;
    std::string newest;
    for (const auto &f : kOwnerFields) newest += std::string(", arg_max(") + f[1] + ", SEQ) AS " + f[1];
    for (const char *t : {"OWNERS", "WAITERS"})
        if (!d.db->ok() || !d.db->exec((std::string("CREATE TABLE ") + t + "(" + columns + ")").c_str())) {
            *error = "DuckDB: " + d.db->error();
            d.db.reset();
            return nullptr;
        }
    duckInsert(*d.db, "OWNERS", rows(n).owners);
    duckInsert(*d.db, "WAITERS", rows(n).waiters);
    d.query = "SELECT " + ownerCols + " FROM OWNERS UNION ALL SELECT " + waiterCols +
              " FROM WAITERS W LEFT JOIN (SELECT TOKEN" + newest +
              " FROM OWNERS GROUP BY TOKEN) O ON O.TOKEN = W.TOKEN";
    d.n = n;
    return &d;
}

/* Reads every row of DuckDB's answer; counts as compareAnswer does. */
struct DuckRead {
    size_t  rows = 0, given = 0, bytes = 0;
    int64_t sum = 0;
};

bool duckJoin(DuckData &d, DuckRead *out, std::string *error)
{
    const int status = columnOf("LK_STATUS"), ojob = columnOf("OJOBNAME"), opstnr = columnOf("OPSTNR");
    return duck::eachChunk(
        *d.db, d.query.c_str(),
        [&](duck::DataChunk c, duck::idx_t n) {
            for (int i = 0; i < lok::kColumns; ++i)
                if (lok::kFields[i].type != 'I') {
                    const duck::String *v = duck::column<duck::String>(c, static_cast<duck::idx_t>(i));
                    for (duck::idx_t k = 0; k < n; ++k) out->bytes += v[k].length;
                }
            const duck::String *st = duck::column<duck::String>(c, static_cast<duck::idx_t>(status));
            const duck::String *oj = duck::column<duck::String>(c, static_cast<duck::idx_t>(ojob));
            const int32_t *pst = duck::column<int32_t>(c, static_cast<duck::idx_t>(opstnr));
            for (duck::idx_t k = 0; k < n; ++k)
                if (st[k].length && st[k].data()[0] == 'W' &&
                    std::string_view(oj[k].data(), oj[k].length) != "UNKNOWN") {
                    ++out->given;
                    out->sum += pst[k];
                }
            out->rows += n;
        },
        error);
}

void duckdb(benchmark::State &state)
{
    const long n = state.range(0);
    std::string error;
    DuckData *d = duckDatabase(n, &error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Answer &a = answer(n);
    DuckRead check;
    if (!duckJoin(*d, &check, &error)) {
        state.SkipWithError(("DuckDB: " + error).c_str());
        return;
    }
    size_t expectGiven = 0;
    int64_t expectSum = 0;
    for (const LockRow &r : a.list)
        if (r.lkStatus[0] == 'W' && std::memcmp(r.ojobname, "UNKNOWN ", 8) != 0) {
            ++expectGiven;
            expectSum += r.opstnr;
        }
    if (check.rows != a.list.size() || check.given != expectGiven || check.sum != expectSum) {
        state.SkipWithError("DuckDB's answer differs from the merged list");
        return;
    }
    const long copies = copiesOf(n);
    for (auto _ : state) {
        DuckRead r;
        for (long c = 0; c < copies; ++c) duckJoin(*d, &r, &error);
        benchmark::DoNotOptimize(r);
    }
    sweep::countRows(state, static_cast<double>(2 * n * copies));
}

void copy(benchmark::State &state)
{
    const long n = state.range(0);
    const Rows &r = rows(n);
    const long copies = copiesOf(n);
    const size_t half = static_cast<size_t>(n) * sizeof(LockRow);
    std::vector<char> from(2 * half * static_cast<size_t>(copies)), to(from.size());
    for (long c = 0; c < copies; ++c) {
        std::memcpy(from.data() + 2 * half * static_cast<size_t>(c), r.owners.data(), half);
        std::memcpy(from.data() + 2 * half * static_cast<size_t>(c) + half, r.waiters.data(), half);
    }
    std::memcpy(to.data(), from.data(), from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    sweep::countRows(state, static_cast<double>(2 * n * copies));
}

} // namespace

int main(int argc, char **argv)
{
    /* Freed blocks stay with the process: every iteration allocates as many
     * blocks as the one before, and the kernel's page faults on memory given
     * back and taken again would otherwise outweigh the join itself. */
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    subhost::trace::reset(0);
    subhost::trace::keep(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (long size : kSizes) {
        benchmark::RegisterBenchmark("merge", merge)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("sqlite", sqlite)->Arg(size)->Unit(benchmark::kMillisecond);
        if (duck::api()) benchmark::RegisterBenchmark("duckdb", duckdb)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("memcpy", copy)->Arg(size)->Unit(benchmark::kMillisecond);
    }
    sweep::Reporter reporter("mergeLKResourceData, `size` waiters joined to `size` owners", "merge",
                             {"merge", "sqlite", "duckdb", "memcpy"},
                             {{"sqlite/merge", "sqlite", "merge"},
                              {"duckdb/merge", "duckdb", "merge"},
                              {"memcpy/merge", "memcpy", "merge"}});
    std::printf("DuckDB: %s\n", duck::api_where().c_str());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
