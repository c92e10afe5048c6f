/*
 * Summarization sweeps: summarizeSQS of the cold-queue module (QELSQS06),
 * beside, on the same rows and in the same run:
 *
 *   sqlite   in-memory SQLite: the agent table's columns, the same GROUP BY
 *            (SUM of QCNT, MIN of OLDTIME and QNAMETIME, MAX of NEWTIME),
 *            every answer row read;
 *   duckdb   in-memory DuckDB on one thread, where the library is at hand
 *            (bench/duckdb.sh): the same table and GROUP BY, every answer
 *            row read;
 *   memcpy   a copy of the rows' bytes, the bound of any pass over them.
 *
 * Two shapes of rows (one in ten destinations an APPC destination, one in
 * ten an OTMA destination, the rest queue names):
 *
 *   size      1,000,000 rows summarized into 10, 100, 1,000, 10,000 and
 *             100,000 destinations: every destination once, in order, then
 *             destinations at random;
 *   dests/per the grid: 10, 1,000, 10,000 and 100,000 destinations with 1,
 *             4, 10 and 100 rows each (as when a handful of agents report the
 *             same destinations): every destination once, in order, then the
 *             other rows of every destination in random order.  With few
 *             rows per destination most rows make a record instead of
 *             merging into one.
 *
 * Each run starts from an empty summary list and ends with summarizeFlush
 * (an SQL engine's: one query); a shape of fewer than 100,000 rows makes
 * several runs per iteration, so that an iteration is well above the timer.  Beside the time, the minor page faults per row of the
 * timed work (getrusage), summarize's and the engines': memory the process
 * touches for the first time.  By default freed memory stays with the
 * process, as in a server that has run a query before; with --fresh the C
 * library gives it back as it normally does, as in a process that runs one
 * query (qelhost sql), so that every iteration works in fresh memory.
 *
 * Answers are checked once per shape, outside the timing: the summary list
 * against a plain count (one record per destination, its QCNT the sum of its
 * rows'), against the plain search from the front of the list
 * (setLinearSearch), byte for byte and in list order, and SQLite's groups
 * against the summary list (count, QCNT sums, times).  The plain search over 100,000 records
 * would take hours for a million rows, so it runs on the rows of each
 * residue class of the destination number (at most 100 destinations each):
 * no destination's rows meet another's, so each class's list must be the
 * summary list's records of that class, in the same order.
 *
 *   bench_summary --benchmark_repetitions=3
 *   bench_summary --benchmark_filter=/4$ --fresh     # one grid column, fresh memory
 */
#include "duckdb.h"
#include "qelfield.h"
#include "sqsfamily.h"
#include "subhost.h"
#include "sweep.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qel::sqs;

namespace {

constexpr Module kCold = {"QELSQS06", "COLD", Shape::Destinations, &kColdTable, "SQCSUM", nullptr};
constexpr size_t kRows = 1000000;
constexpr long kSizes[] = {10, 100, 1000, 10000, 100000};
constexpr long kGridDests[] = {10, 1000, 10000, 100000};
constexpr long kGridPer[] = {1, 4, 10, 100};

/* The rows of a run: `per` rows for each of `dests` destinations, or (per 0)
 * kRows rows over `dests` destinations at random. */
struct Shape {
    long dests = 0;
    long per = 0;
    size_t rows() const { return per ? static_cast<size_t>(dests) * static_cast<size_t>(per) : kRows; }
    bool operator==(const Shape &o) const { return dests == o.dests && per == o.per; }
};

ColdRow destination(uint32_t d)
{
    ColdRow r;
    std::memset(&r, ' ', sizeof r);
    std::string n = std::to_string(d);
    qel::setPadded(r.originNode, "QSG1:CLU1:SQGROUP");
    qel::setPadded(r.idName, "QSG1");
    qel::setPadded(r.snexanm, "CLU1");
    qel::setPadded(r.strucTyp, "COLD");
    qel::setPadded(r.timestamp, "2024010112000000");
    if (d % 10 == 0) {
        r.qtype = 7;
        qel::setPadded(r.appcLuName, ("LU" + n).c_str());
        qel::setPadded(r.appcTpName, ("TP" + n).c_str());
    } else if (d % 10 == 1) {
        r.qtype = 9;
        qel::setPadded(r.otmaTmem, ("MEMBER" + n).c_str());
        qel::setPadded(r.otmaTpipe, "PIPE1");
    } else {
        r.qtype = 3;
        qel::setPadded(r.qname, ("QUEUE.NAME." + n).c_str());
    }
    return r;
}

/* The destination number a row or record was made from. */
uint32_t destNumber(const ColdRow &r)
{
    const char *p = r.qtype == 7 ? r.appcLuName + 2 : r.qtype == 9 ? r.otmaTmem + 6 : r.qname + 11;
    const char *end = r.qtype == 7 ? std::end(r.appcLuName) : r.qtype == 9 ? std::end(r.otmaTmem) : std::end(r.qname);
    uint32_t n = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
    return n;
}

template <size_t N> void setTime(char (&f)[N], const char *day, unsigned v)
{
    char text[32];
    std::snprintf(text, sizeof text, "2024-01-%s %06u", day, v);
    qel::setPadded(f, text);
}

struct Data {
    Shape                 shape;
    std::vector<ColdRow>  rows;
    std::vector<uint32_t> dest;   /* destination number of each row */
};

/* The rows of one shape; the sweep holds one shape's rows at a time. */
const Data &data(Shape shape)
{
    static Data d;
    if (d.shape == shape) return d;
    d = Data{};
    d.shape = shape;
    const long dests = shape.dests;
    const size_t n = shape.rows();
    d.rows.resize(n);
    d.dest.resize(n);
    std::mt19937 g(42);
    std::vector<ColdRow> proto;
    for (long i = 0; i < dests; ++i) proto.push_back(destination(static_cast<uint32_t>(i)));
    /* Every destination once, in order, then the rest. */
    for (size_t i = 0; i < static_cast<size_t>(dests); ++i) d.dest[i] = static_cast<uint32_t>(i);
    if (shape.per) {
        for (size_t i = static_cast<size_t>(dests); i < n; ++i) d.dest[i] = static_cast<uint32_t>(i % static_cast<size_t>(dests));
        std::shuffle(d.dest.begin() + dests, d.dest.end(), g);
    } else {
        for (size_t i = static_cast<size_t>(dests); i < n; ++i)
            d.dest[i] = static_cast<uint32_t>(g() % static_cast<uint32_t>(dests));
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t k = d.dest[i];
        ColdRow &r = d.rows[i];
        r = proto[k];
        r.qcnt = static_cast<int32_t>(g() % 100) + 1;
        setTime(r.oldTime, "01", g() % 1000000);
        setTime(r.newTime, "02", g() % 1000000);
        setTime(r.qnameTime, "01", g() % 1000000);
        char txmid[8];
        std::snprintf(txmid, sizeof txmid, "%04u", static_cast<unsigned>(g() % 10000));
        qel::setPadded(r.qnameTxmid, txmid);
    }
    return d;
}

/* A work area with an empty summary list. */
struct Work {
    std::vector<uint64_t> mem;
    SqsWork              *w;
    Work() : mem((sizeof(SqsWork) + sizeof(ColdRow)) / 8 + 1), w(reinterpret_cast<SqsWork *>(mem.data()))
    {
        qel::RSLTinit(&w->sumTable, static_cast<int32_t>(sizeof(qel::RsltLink) + sizeof(ColdRow)), 50);
        w->sumList = &w->sumTable->anchor;
    }
    ~Work() { destroy(&w->head); }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    template <class Rows> void summarize(const Rows &rows)
    {
        for (const ColdRow &r : rows) summarizeSQS(kCold, w, reinterpret_cast<const char *>(&r));
        summarizeFlush(kCold, w);
    }
    /* The summary list, newest first. */
    std::vector<const ColdRow *> records() const
    {
        std::vector<const ColdRow *> v;
        for (const ColdRow &r : qel::rsltRecords<ColdRow>(w->sumList)) v.push_back(&r);
        return v;
    }
};

/* Rows picked by index, iterable as rows. */
struct Picked {
    const std::vector<ColdRow>  &rows;
    const std::vector<uint32_t> &pick;
    struct It {
        const ColdRow  *rows;
        const uint32_t *p;
        const ColdRow  &operator*() const { return rows[*p]; }
        It             &operator++() { ++p; return *this; }
        bool            operator!=(const It &o) const { return p != o.p; }
    };
    It begin() const { return {rows.data(), pick.data()}; }
    It end() const { return {rows.data(), pick.data() + pick.size()}; }
};

/* The summary list of one size, made with the index and checked against the
 * plain search; empty text when they agree. */
struct Answer {
    Shape                shape;
    std::vector<ColdRow> list;    /* newest first */
    std::string          error;
};

const Answer &answer(Shape shape)
{
    static Answer a;
    if (a.shape == shape) return a;
    a = Answer{};
    a.shape = shape;
    const long dests = shape.dests;
    const Data &d = data(shape);
    Work indexed;
    indexed.summarize(d.rows);
    for (const ColdRow *r : indexed.records()) a.list.push_back(*r);
    if (a.list.size() != static_cast<size_t>(dests)) {
        a.error = "the summary list has " + std::to_string(a.list.size()) + " records";
        return a;
    }
    /* A plain count first: each destination's QCNT is the sum of its rows'. */
    std::vector<int64_t> want(static_cast<size_t>(dests), 0), qcnt(static_cast<size_t>(dests), -1);
    for (size_t i = 0; i < d.rows.size(); ++i) want[d.dest[i]] += d.rows[i].qcnt;
    for (const ColdRow &r : a.list)
        if (destNumber(r) < qcnt.size()) qcnt[destNumber(r)] = r.qcnt;
    if (qcnt != want) {
        a.error = "a destination's QCNT is not the sum of its rows'";
        return a;
    }

    const uint32_t classes = static_cast<uint32_t>(dests > 100 ? dests / 100 : 1);
    std::vector<std::vector<uint32_t>> rowsOf(classes);
    for (size_t i = 0; i < d.rows.size(); ++i) rowsOf[d.dest[i] % classes].push_back(static_cast<uint32_t>(i));
    std::vector<std::vector<const ColdRow *>> expected(classes);
    for (const ColdRow &r : a.list) expected[destNumber(r) % classes].push_back(&r);
    setLinearSearch(true);
    for (uint32_t c = 0; c < classes && a.error.empty(); ++c) {
        Work plain;
        plain.summarize(Picked{d.rows, rowsOf[c]});
        std::vector<const ColdRow *> got = plain.records();
        bool same = got.size() == expected[c].size();
        for (size_t i = 0; same && i < got.size(); ++i) same = std::memcmp(got[i], expected[c][i], sizeof(ColdRow)) == 0;
        if (!same) a.error = "the plain search differs for destinations " + std::to_string(c) + " mod " +
                             std::to_string(classes);
    }
    setLinearSearch(false);
    return a;
}

/* Runs of one shape per iteration: a small shape runs several, each from
 * an empty summary list (a new query), so that an iteration's time is well
 * above the timer's own. */
size_t repeats(Shape shape)
{
    return shape.rows() >= 100000 ? 1 : 100000 / shape.rows();
}

void summarize(benchmark::State &state, Shape shape)
{
    const Data &d = data(shape);
    const Answer &a = answer(shape);
    if (!a.error.empty()) {
        state.SkipWithError(a.error.c_str());
        return;
    }
    const size_t runs = repeats(shape);
    bool checked = false;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Work>> work;
        for (size_t i = 0; i < runs; ++i) work.push_back(std::make_unique<Work>());
        long before = sweep::minorFaults();
        state.ResumeTiming();
        for (auto &w : work) w->summarize(d.rows);
        state.PauseTiming();
        faults += sweep::minorFaults() - before;
        if (!checked) {
            std::vector<const ColdRow *> got = work.back()->records();
            bool same = got.size() == a.list.size();
            for (size_t i = 0; same && i < got.size(); ++i) same = std::memcmp(got[i], &a.list[i], sizeof(ColdRow)) == 0;
            if (!same) state.SkipWithError("the summary list differs from the checked one");
            checked = true;
        }
        work.clear();
        state.ResumeTiming();
    }
    sweep::countRows(state, static_cast<double>(shape.rows() * runs));
    sweep::countFaults(state, faults, static_cast<double>(shape.rows() * runs));
}

/* ---- SQLite ---- */

std::string trimmed(const char *p, size_t n)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return std::string(p, n);
}

#define TEXT_FIELDS(X)                                                                                            \
    X(originNode) X(qname) X(oldTime) X(newTime) X(destName) X(otmaTmem) X(otmaTpipe) X(appcLuName) X(appcLuSide) \
        X(appcTpName) X(qnameTime) X(qnameTxmid) X(strucTyp) X(idName) X(snexanm) X(timestamp)

struct Db {
    Shape    shape;
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close(db); }
};

sqlite3 *database(Shape shape)
{
    static Db d;
    if (d.shape == shape) return d.db;
    sqlite3_close(d.db);
    d.db = nullptr;
    d.shape = shape;
    sqlite3_open(":memory:", &d.db);
    sqlite3_exec(d.db,
                 "CREATE TABLE SQACOLDS(ORIGINNODE TEXT, QTYPE INTEGER, QNAME TEXT, QCNT INTEGER, OLDTIME TEXT,"
                 " NEWTIME TEXT, DESTNAME TEXT, OTMATMEM TEXT, OTMATPIPE TEXT, APPCLUNAME TEXT, APPCLUSIDE TEXT,"
                 " APPCTPNAME TEXT, QNAMETIME TEXT, QNAMETXMID TEXT, STRUCTYP TEXT, IDNAME TEXT, SNEXANM TEXT,"
                 " TIMESTAMP TEXT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(d.db,
                       "INSERT INTO SQACOLDS(QTYPE, QCNT, ORIGINNODE, QNAME, OLDTIME, NEWTIME, DESTNAME, OTMATMEM,"
                       " OTMATPIPE, APPCLUNAME, APPCLUSIDE, APPCTPNAME, QNAMETIME, QNAMETXMID, STRUCTYP, IDNAME,"
                       " SNEXANM, TIMESTAMP) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &ins, nullptr);
    for (const ColdRow &r : data(shape).rows) {
        int col = 1;
        sqlite3_bind_int(ins, col++, r.qtype);
        sqlite3_bind_int(ins, col++, r.qcnt);
#define BIND(f)                                                                                \
    {                                                                                          \
        std::string v = trimmed(r.f, sizeof r.f);                                              \
        sqlite3_bind_text(ins, col++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); \
    }
        TEXT_FIELDS(BIND)
#undef BIND
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
    return d.db;
}

constexpr const char *kGroupBy =
    "SELECT IDNAME, QTYPE, QNAME, APPCLUNAME, APPCTPNAME, OTMATMEM, OTMATPIPE, SUM(QCNT), MIN(OLDTIME),"
    " MAX(NEWTIME), MIN(QNAMETIME) FROM SQACOLDS"
    " GROUP BY IDNAME, QTYPE, QNAME, APPCLUNAME, APPCTPNAME, OTMATMEM, OTMATPIPE";

std::string column(sqlite3_stmt *s, int i)
{
    const unsigned char *t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

/* SQLite's groups against the checked summary list: one group per record,
 * with the record's QCNT, OLDTIME, NEWTIME and (destinations) QNAMETIME. */
std::string compareGroups(sqlite3_stmt *s, const Answer &a)
{
    std::vector<const ColdRow *> byDest(a.list.size(), nullptr);
    for (const ColdRow &r : a.list) byDest[destNumber(r)] = &r;
    size_t groups = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++groups;
        ColdRow key = destination(0);
        key.qtype = sqlite3_column_int(s, 1);
        qel::setPadded(key.qname, column(s, 2).c_str());
        qel::setPadded(key.appcLuName, column(s, 3).c_str());
        qel::setPadded(key.otmaTmem, column(s, 5).c_str());
        uint32_t n = destNumber(key);
        const ColdRow *r = n < byDest.size() ? byDest[n] : nullptr;
        if (!r) return "SQLite has a group the summary list lacks";
        bool dest = r->qtype == 7 || r->qtype == 9;
        if (sqlite3_column_int64(s, 7) != r->qcnt || column(s, 8) != trimmed(r->oldTime, 16) ||
            column(s, 9) != trimmed(r->newTime, 16) || (dest && column(s, 10) != trimmed(r->qnameTime, 16)))
            return "SQLite's sums or times differ for destination " + std::to_string(n);
    }
    if (groups != a.list.size()) return "SQLite has " + std::to_string(groups) + " groups";
    return "";
}

void sqlite(benchmark::State &state, Shape shape)
{
    sqlite3 *db = database(shape);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, kGroupBy, -1, &s, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
    }
    std::string error = compareGroups(s, answer(shape));
    sqlite3_reset(s);
    if (!error.empty()) {
        sqlite3_finalize(s);
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t runs = repeats(shape);
    long faults = 0;
    for (auto _ : state) {
        long before = sweep::minorFaults();
        for (size_t run = 0; run < runs; ++run) {
            int64_t sum = 0;
            size_t bytes = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int i : {0, 2, 3, 4, 5, 6, 8, 9, 10}) bytes += static_cast<size_t>(sqlite3_column_bytes(s, i));
                sum += sqlite3_column_int64(s, 1) + sqlite3_column_int64(s, 7);
            }
            sqlite3_reset(s);
            benchmark::DoNotOptimize(sum);
            benchmark::DoNotOptimize(bytes);
        }
        faults += sweep::minorFaults() - before;
    }
    sqlite3_finalize(s);
    sweep::countRows(state, static_cast<double>(shape.rows() * runs));
    sweep::countFaults(state, faults, static_cast<double>(shape.rows() * runs));
}

/* ---- DuckDB ---- */

struct DuckData {
    Shape                     shape;
    std::unique_ptr<duck::Db> db;
};

/* The rows of one size in a DuckDB table like SQLite's; null (and the reason
 * in `error`) when DuckDB is not at hand. */
duck::Db *duckDatabase(Shape shape, std::string *error)
{
    static DuckData d;
    const duck::Api *api = duck::api();
    if (!api) {
        *error = "DuckDB " + duck::api_where();
        return nullptr;
    }
    if (d.shape == shape && d.db) return d.db.get();
    d = DuckData{};
    d.db = std::make_unique<duck::Db>();
    if (!d.db->ok() ||
        !d.db->exec("CREATE TABLE SQACOLDS(ORIGINNODE VARCHAR, QTYPE INTEGER, QNAME VARCHAR, QCNT INTEGER,"
                    " OLDTIME VARCHAR, NEWTIME VARCHAR, DESTNAME VARCHAR, OTMATMEM VARCHAR, OTMATPIPE VARCHAR,"
                    " APPCLUNAME VARCHAR, APPCLUSIDE VARCHAR, APPCTPNAME VARCHAR, QNAMETIME VARCHAR,"
                    " QNAMETXMID VARCHAR, STRUCTYP VARCHAR, IDNAME VARCHAR, SNEXANM VARCHAR, TIMESTAMP VARCHAR)")) {
        *error = "DuckDB: " + d.db->error();
        d.db.reset();
        return nullptr;
    }
    duck::Appender app = nullptr;
    if (api->appenderCreate(d.db->connection(), nullptr, "SQACOLDS", &app) != 0) {
        *error = "DuckDB: no appender";
        d.db.reset();
        return nullptr;
    }
    auto text = [&](const char *f, size_t n) {
        std::string v = trimmed(f, n);
        api->appendVarchar(app, v.data(), v.size());
    };
    for (const ColdRow &r : data(shape).rows) {
        text(r.originNode, sizeof r.originNode);
        api->appendInt32(app, r.qtype);
        text(r.qname, sizeof r.qname);
        api->appendInt32(app, r.qcnt);
#define APPEND(f) text(r.f, sizeof r.f);
        APPEND(oldTime) APPEND(newTime) APPEND(destName) APPEND(otmaTmem) APPEND(otmaTpipe) APPEND(appcLuName)
        APPEND(appcLuSide) APPEND(appcTpName) APPEND(qnameTime) APPEND(qnameTxmid) APPEND(strucTyp) APPEND(idName)
        APPEND(snexanm) APPEND(timestamp)
#undef APPEND
        api->endRow(app);
    }
    api->appenderDestroy(&app);
    d.shape = shape;
    return d.db.get();
}

constexpr const char *kDuckGroupBy =
    "SELECT IDNAME, QTYPE, QNAME, APPCLUNAME, APPCTPNAME, OTMATMEM, OTMATPIPE, SUM(QCNT)::BIGINT, MIN(OLDTIME),"
    " MAX(NEWTIME), MIN(QNAMETIME) FROM SQACOLDS"
    " GROUP BY IDNAME, QTYPE, QNAME, APPCLUNAME, APPCTPNAME, OTMATMEM, OTMATPIPE";

/* Reads every row of DuckDB's answer: text lengths and the numbers. */
struct DuckRead {
    size_t  groups = 0, bytes = 0;
    int64_t qcnt = 0, qtypes = 0;
};

bool duckGroupBy(duck::Db &db, DuckRead *out, std::string *error)
{
    return duck::eachChunk(
        db, kDuckGroupBy,
        [&](duck::DataChunk c, duck::idx_t n) {
            const auto *qtype = duck::column<int32_t>(c, 1);
            const auto *sum = duck::column<int64_t>(c, 7);
            for (duck::idx_t i : {0, 2, 3, 4, 5, 6, 8, 9, 10}) {
                const duck::String *v = duck::column<duck::String>(c, i);
                for (duck::idx_t k = 0; k < n; ++k) out->bytes += v[k].length;
            }
            for (duck::idx_t k = 0; k < n; ++k) {
                out->qcnt += sum[k];
                out->qtypes += qtype[k];
            }
            out->groups += n;
        },
        error);
}

void duckdb(benchmark::State &state, Shape shape)
{
    std::string error;
    duck::Db *db = duckDatabase(shape, &error);
    if (!db) {
        state.SkipWithError(error.c_str());
        return;
    }
    /* Its groups against the checked summary list: as many, the same QCNT total. */
    const Answer &a = answer(shape);
    DuckRead check;
    if (!duckGroupBy(*db, &check, &error)) {
        state.SkipWithError(("DuckDB: " + error).c_str());
        return;
    }
    int64_t want = 0;
    for (const ColdRow &r : a.list) want += r.qcnt;
    if (check.groups != a.list.size() || check.qcnt != want) {
        state.SkipWithError("DuckDB's groups differ from the summary list");
        return;
    }
    const size_t runs = repeats(shape);
    long faults = 0;
    for (auto _ : state) {
        long before = sweep::minorFaults();
        for (size_t run = 0; run < runs; ++run) {
            DuckRead r;
            duckGroupBy(*db, &r, &error);
            benchmark::DoNotOptimize(r);
        }
        faults += sweep::minorFaults() - before;
    }
    sweep::countRows(state, static_cast<double>(shape.rows() * runs));
    sweep::countFaults(state, faults, static_cast<double>(shape.rows() * runs));
}

void copy(benchmark::State &state, Shape shape)
{
    const std::vector<ColdRow> &rows = data(shape).rows;
    std::vector<ColdRow> to(rows.size());
    std::memcpy(to.data(), rows.data(), rows.size() * sizeof(ColdRow));
    const size_t runs = repeats(shape);
    for (auto _ : state) {
        for (size_t run = 0; run < runs; ++run) {
            std::memcpy(to.data(), rows.data(), rows.size() * sizeof(ColdRow));
            benchmark::ClobberMemory();
        }
    }
    if (std::memcmp(to.data(), rows.data(), rows.size() * sizeof(ColdRow)) != 0) state.SkipWithError("copy differs");
    sweep::countRows(state, static_cast<double>(shape.rows() * runs));
}

/* Registers every engine for one shape, one after the other on the same rows. */
void registerShape(Shape shape)
{
    auto add = [&](const char *name, void (*fn)(benchmark::State &, Shape)) {
        auto *b = benchmark::RegisterBenchmark(name, [fn, shape](benchmark::State &st) { fn(st, shape); });
        if (shape.per)
            b->Args({shape.dests, shape.per});
        else
            b->Arg(shape.dests);
        b->Unit(benchmark::kMillisecond);
    };
    add("summarize", summarize);
    add("sqlite", sqlite);
    if (duck::api()) add("duckdb", duckdb);
    add("memcpy", copy);
}

} // namespace

int main(int argc, char **argv)
{
    bool fresh = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--fresh") == 0) {
            fresh = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    /* Freed memory stays with the process, as in a server that has run a
     * query before: each iteration allocates what the one before freed, and
     * the kernel's page faults on memory given back and taken again would
     * otherwise be timed with the summarization. */
    if (!fresh) {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
    }
    subhost::trace::reset(0);
    subhost::trace::keep(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (long size : kSizes) registerShape({size, 0});
    for (long dests : kGridDests)
        for (long per : kGridPer) registerShape({dests, per});
    sweep::Reporter reporter("summarizeSQS, 1,000,000 rows into `size` destinations, then `dests/per` rows per"
                             " destination",
                             "summarize", {"summarize", "sqlite", "duckdb", "memcpy"},
                             {{"sqlite/summ", "sqlite", "summarize"},
                              {"duckdb/summ", "duckdb", "summarize"},
                              {"memcpy/summ", "memcpy", "summarize"}},
                             {{"summarize at least as fast as DuckDB on one thread", "summarize", "duckdb", 1.0}});
    std::printf("DuckDB: %s\nmemory: %s\n", duck::api_where().c_str(),
                fresh ? "given back when freed (--fresh)" : "kept by the process when freed");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
