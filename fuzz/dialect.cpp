/*
 * Statement translation: a statement with literal values, written for SQLite
 * and for PostgreSQL as the data server sends it, must mean what the plug-in
 * meant.  Three in-memory SQLite connections hold the same small tables
 * (QEL.T and QEL.U, columns A and B text, N integer, rows from the input):
 *
 *   the reference runs the statement as the plug-in wrote it, without its
 *     AT('node'), with LIKE as the host has it (a user function like():
 *     '*' is any run of characters, everything else stands for itself, case
 *     sensitive);
 *   the SQLite text runs with its parameters bound;
 *   the PostgreSQL text runs with LIKE case sensitive, as on a server.
 *
 * Checks: both dialects accept or refuse the statement alike and find the
 * same table and node; the SQLite text keeps its parameters in order (put
 * back as literals, the text translates to itself with the same values) and
 * has as many as it says; when the reference prepares and takes no
 * parameters of its own (the data server refuses those), both texts prepare;
 * when all three run to their end, the SQLite text gives the reference's
 * rows, and so does the PostgreSQL text when no value has a blank (a server
 * sees CHAR values without their trailing blanks, which is what its RTRIM
 * stands for).
 *
 * Input lines:
 *   Q|TEMPLATE     the statement: the first "@" is AT('NODE') (others are
 *                  dropped), $1 to $9 the values as quoted literals
 *   V|VALUE        the next value (bytes that are not UTF-8 become '#')
 *   N|NODE         the node of AT (default RN01)
 *   T|A|B|N        a row of QEL.T (U|A|B|N of QEL.U); "~" is NULL, N is
 *                  taken as it is (text in an integer column stays text
 *                  when it is no number)
 */
#include "fixture.h"

#include "dialect.h"

namespace {

using dataserver::Dialect;
using dataserver::Translated;

/* Bytes that are not UTF-8, and zero bytes, as '#'. */
std::string utf8(const std::string &s)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = 0;
        unsigned min = 0;
        if (c >= 0x01 && c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        unsigned cp = len > 1 ? c & (0x7F >> len) : c;
        bool ok = len > 0 && len <= n - i;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && len > 1) ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += '#';
            ++i;
            continue;
        }
        out.append(s, i, len);
        i += len;
    }
    return out;
}

std::string literal(const std::string &v)
{
    std::string q = "'";
    for (char c : v) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

/* The host's LIKE: '*' any run of characters, every other byte itself. */
bool hostLike(const unsigned char *p, size_t pn, const unsigned char *v, size_t vn)
{
    size_t i = 0, j = 0, star = SIZE_MAX, mark = 0;
    while (j < vn) {
        if (i < pn && p[i] == '*') {
            star = i++;
            mark = j;
        } else if (i < pn && p[i] == v[j]) {
            ++i;
            ++j;
        } else if (star != SIZE_MAX) {
            i = star + 1;
            j = ++mark;
        } else {
            return false;
        }
    }
    while (i < pn && p[i] == '*') ++i;
    return i == pn;
}

void likeFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *p = sqlite3_value_text(argv[0]);
    size_t pn = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const auto *v = sqlite3_value_text(argv[1]);
    size_t vn = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    sqlite3_result_int(ctx, p && v && hostLike(p, pn, v, vn) ? 1 : 0);
}

enum { kReference, kSqlite, kPostgres };

sqlite3 *connection(int which)
{
    static sqlite3 *dbs[3] = {};
    if (!dbs[which]) {
        qelfuzz::limitSqlite();
        sqlite3 *db = nullptr;
        FUZZ_CHECK(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
                   "cannot open an in-memory database");
        std::string err;
        FUZZ_CHECK(dataserver::execOn(db,
                                       "ATTACH ':memory:' AS QEL;"
                                       "CREATE TABLE QEL.T (A TEXT, B TEXT, N INTEGER);"
                                       "CREATE TABLE QEL.U (A TEXT, B TEXT, N INTEGER);",
                                       "scratch", &err),
                   err);
        if (which == kReference)
            sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction, nullptr,
                                    nullptr);
        if (which == kPostgres) dataserver::execOn(db, "PRAGMA case_sensitive_like = ON;", "scratch", &err);
        dbs[which] = db;
    }
    return dbs[which];
}

/* Skips a literal, quoted name or comment starting at s[i]; false when
 * there is none there. */
bool skipQuoted(const std::string &s, size_t *i)
{
    char c = s[*i];
    if (c == '\'' || c == '"') {
        size_t j = *i + 1;
        while (j < s.size()) {
            if (s[j] == c) {
                if (j + 1 < s.size() && s[j + 1] == c) {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        *i = std::min(j + 1, s.size());
        return true;
    }
    if (c == '-' && *i + 1 < s.size() && s[*i + 1] == '-') {
        size_t e = s.find('\n', *i);
        *i = e == std::string::npos ? s.size() : e + 1;
        return true;
    }
    if (c == '/' && *i + 1 < s.size() && s[*i + 1] == '*') {
        size_t e = s.find("*/", *i + 2);
        *i = e == std::string::npos ? s.size() : e + 2;
        return true;
    }
    return false;
}

/* The text with each '?' outside literals replaced by the next value as a
 * literal; false when the counts differ. */
bool inline_(const std::string &text, const std::vector<std::string> &params, std::string *out)
{
    size_t next = 0;
    out->clear();
    for (size_t i = 0; i < text.size();) {
        size_t from = i;
        if (skipQuoted(text, &i)) {
            out->append(text, from, i - from);
            continue;
        }
        if (text[i] == '?') {
            if (next >= params.size()) return false;
            *out += literal(params[next++]);
        } else {
            *out += text[i];
        }
        ++i;
    }
    return next == params.size();
}

/* A literal of the text holds a blank. */
bool blankLiteral(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        size_t from = i;
        if (skipQuoted(text, &i)) {
            if (text[from] == '\'' && text.find_first_of(" \t", from) < i) return true;
            continue;
        }
        ++i;
    }
    return false;
}

/* The statement's LIKEs are of the plug-ins' shape: each followed by one
 * string literal as its whole pattern (no ESCAPE, no operator that binds
 * tighter after it, not called as a function).  Only these are the host's
 * LIKE; the reference's like() would take the others for it as well. */
bool plainLikes(const std::string &text)
{
    struct Tok {
        char        kind; /* 'w' word, 's' literal, 'p' other */
        std::string text;
    };
    std::vector<Tok> toks;
    for (size_t i = 0; i < text.size();) {
        size_t from = i;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (skipQuoted(text, &i)) {
            if (text[from] != '-' && text[from] != '/') toks.push_back({text[from] == '\'' ? 's' : 'w', ""});
            continue;
        }
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                       text[i] == '$' || static_cast<unsigned char>(text[i]) >= 0x80))
                ++i;
            std::string w = text.substr(from, i - from);
            for (char &ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            toks.push_back({'w', w});
        } else {
            toks.push_back({'p', std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    for (size_t k = 0; k < toks.size(); ++k) {
        if (toks[k].kind == 'w' && toks[k].text == "ESCAPE") return false;
        if (toks[k].kind != 'w' || toks[k].text != "LIKE") continue;
        if (k + 1 >= toks.size() || toks[k + 1].kind != 's') return false;
        if (k + 2 < toks.size() && toks[k + 2].kind == 'p' && (toks[k + 2].text == "|" || toks[k + 2].text == "-"))
            return false;
    }
    return true;
}

/* The rows of a statement, sorted; false when it did not prepare or run to
 * its end. */
/* Whether the statement, as SQLite reads it, takes parameters. */
bool takesParameters(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *st = nullptr;
    bool takes = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK && st &&
                 sqlite3_bind_parameter_count(st) > 0;
    sqlite3_finalize(st);
    return takes;
}

bool rows(sqlite3 *db, const std::string &sql, const std::vector<std::string> &params,
          std::vector<std::string> *out, bool *prepared, std::string *why)
{
    out->clear();
    sqlite3_stmt *st = nullptr;
    *prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK && st;
    if (!*prepared) {
        *why = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(params.size())) {
        *why = "takes " + std::to_string(sqlite3_bind_parameter_count(st)) + " parameters, given " +
               std::to_string(params.size());
        sqlite3_finalize(st);
        return false;
    }
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
    int rc;
    {
        qelfuzz::Limited limit;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW && out->size() < 1000) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                int type = sqlite3_column_type(st, i);
                row += std::to_string(type) + ":";
                if (type != SQLITE_NULL)
                    row.append(reinterpret_cast<const char *>(sqlite3_column_blob(st, i)) ? reinterpret_cast<const char *>(sqlite3_column_blob(st, i)) : "",
                               static_cast<size_t>(sqlite3_column_bytes(st, i)));
                row += '\x1f';
            }
            out->push_back(std::move(row));
        }
    }
    *why = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    std::sort(out->begin(), out->end());
    return rc == SQLITE_DONE;
}

std::string show(const std::vector<std::string> &rows)
{
    std::string s;
    for (const std::string &r : rows) s += "  " + r + "\n";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string tmpl, node = "RN01";
    bool hasTemplate = false;
    std::vector<std::string> values;
    std::string fill = "DELETE FROM QEL.T; DELETE FROM QEL.U;";
    int rowCount = 0;
    bool blank = false;
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() == 2 && f[0] == "Q" && !hasTemplate) {
            tmpl = f[1];
            hasTemplate = true;
        } else if (f.size() == 2 && f[0] == "V" && values.size() < 9) {
            values.push_back(utf8(f[1]));
        } else if (f.size() == 2 && f[0] == "N") {
            node = utf8(f[1]);
        } else if (f.size() >= 2 && (f[0] == "T" || f[0] == "U") && rowCount < 16) {
            std::string vals;
            for (size_t i = 1; i < 4; ++i) {
                std::string v = i < f.size() ? utf8(f[i]) : "~";
                blank = blank || v.find_first_of(" \t") != std::string::npos;
                vals += (i > 1 ? ", " : "") + (v == "~" ? std::string("NULL") : literal(v));
            }
            fill += "INSERT INTO QEL." + f[0] + " VALUES (" + vals + ");";
            ++rowCount;
        }
    }
    if (!hasTemplate) return 0;
    for (const std::string &v : values) blank = blank || v.find_first_of(" \t") != std::string::npos;

    /* The statement as the plug-in sends it, and as the reference runs it. */
    std::string sql, plain;
    bool at = false;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i] ? tmpl[i] : ' ';
        if (c == '@') {
            /* One AT: the plug-ins name one node. */
            if (!at) sql += " AT(" + literal(node) + ")";
            at = true;
        } else if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '9') {
            size_t k = static_cast<size_t>(tmpl[++i] - '1');
            std::string lit = literal(k < values.size() ? values[k] : "");
            sql += lit;
            plain += lit;
        } else {
            sql += c;
            plain += c;
        }
    }

    Translated s, p;
    std::string whyS, whyP;
    bool okS = dataserver::translate(sql, Dialect::Sqlite, &s, &whyS);
    bool okP = dataserver::translate(sql, Dialect::Postgres, &p, &whyP);
    FUZZ_CHECK(okS == okP, sql + "\n  sqlite: " + (okS ? s.text : whyS) + "\n  postgres: " + (okP ? p.text : whyP));
    if (!okS) {
        FUZZ_CHECK(whyS == whyP, sql + "\n  " + whyS + "\n  " + whyP);
        return 0;
    }
    FUZZ_CHECK(s.schema == p.schema && s.table == p.table && s.hasAt == p.hasAt && s.node == p.node, sql);
    FUZZ_CHECK(p.params.empty(), sql + "\n  postgres parameters");

    /* The parameters in order: put back, the text translates to itself
     * (when the text is one SQLite can run: a second AT left in it, say,
     * is refused by the put-back text's translation, and by SQLite). */
    auto prepares = [](sqlite3 *db, const std::string &text) {
        sqlite3_stmt *st = nullptr;
        bool ok = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) == SQLITE_OK && st;
        sqlite3_finalize(st);
        return ok;
    };
    if (!s.params.empty() && prepares(connection(kSqlite), s.text)) {
        std::string back;
        FUZZ_CHECK(inline_(s.text, s.params, &back),
                   sql + "\n  " + s.text + "\n  has another number of ? than " + std::to_string(s.params.size()));
        Translated again;
        std::string why;
        FUZZ_CHECK(dataserver::translate(back, Dialect::Sqlite, &again, &why), back + "\n  " + why);
        FUZZ_CHECK(again.text == s.text && again.params == s.params,
                   sql + "\n  " + s.text + "\n  with its values put back translates to\n  " + again.text);
    }

    /* An AT the translation did not find where it belongs (right after the
     * table) leaves a statement the data server refuses for want of one. */
    if (at && !s.hasAt) return 0;

    /* The rows: only statements the reference can run say anything. */
    std::string err;
    for (int which : {kReference, kSqlite, kPostgres}) {
        FUZZ_CHECK(dataserver::execOn(connection(which), fill, "scratch", &err), err);
    }
    std::vector<std::string> ref, lite, pg;
    bool prepared = false;
    std::string why;
    if (!plainLikes(plain)) return 0;
    bool refRan = rows(connection(kReference), plain, {}, &ref, &prepared, &why);
    if (!prepared) return 0;
    /* A statement with parameters of its own (SQLite reads "OR#A" as OR
     * and the parameter #A) is refused by the data server, which binds only
     * the values it took out of the text; a PostgreSQL server has no such
     * parameters.  Neither text says anything about it. */
    if (takesParameters(connection(kReference), plain)) return 0;
    bool liteRan = rows(connection(kSqlite), s.text, s.params, &lite, &prepared, &why);
    FUZZ_CHECK(prepared, sql + "\n  the reference prepares, the SQLite text does not:\n  " + s.text + "\n  " + why);
    bool pgRan = rows(connection(kPostgres), p.text, {}, &pg, &prepared, &why);
    /* Each RTRIM( the PostgreSQL text puts before a LIKE's value is one
     * more level of SQLite's parser, which stops at 100 (a reference just
     * under it, "~~~...~A NOT LIKE ''", goes over); a server's parser takes
     * far deeper statements than the plug-ins write. */
    if (!prepared && why == "parser stack overflow") pgRan = false;
    else FUZZ_CHECK(prepared, sql + "\n  the reference prepares, the PostgreSQL text does not:\n  " + p.text + "\n  " + why);
    if (!refRan) return 0;
    if (liteRan)
        FUZZ_CHECK(lite == ref, sql + "\n  SQLite text: " + s.text + "\n  its rows:\n" + show(lite) + "  the reference's:\n" +
                                    show(ref));
    if (pgRan && !blank && !blankLiteral(sql))
        FUZZ_CHECK(pg == ref, sql + "\n  PostgreSQL text: " + p.text + "\n  its rows:\n" + show(pg) +
                                  "  the reference's:\n" + show(ref));
    return 0;
}
