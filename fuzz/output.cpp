/*
 * The CSV and JSON writers of the SQL front end: whatever the values, the
 * output parses back, with a strict reader of each format, to the same
 * columns and values.  CSV gives every value as its text (NULL as the empty
 * field, a blob as X'..' hex); JSON gives NULL and non-finite reals as null,
 * integers and reals as numbers and a blob as its hex digits.  A real reads
 * back as the same double.
 *
 * Input: the first line holds the column names, '|' between them; every
 * other line is a row, one field per column, each a kind letter and its
 * value: "n" NULL, "i" integer, "r" real (strtod's forms), "t" text, "b"
 * blob.  Missing fields are NULL, fields beyond the columns are dropped.
 */
#include "fixture.h"
#include "memfile.h"
#include "output.h"

#include <sqlite3.h>

#include <cmath>

namespace {

using front::sql::ResultSet;
using front::sql::Value;

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Value valueOf(const std::string &field)
{
    Value v;
    if (field.empty()) return v;
    std::string rest = field.substr(1);
    switch (field[0]) {
    case 'i':
        v.kind = Value::Integer;
        v.i = static_cast<int64_t>(std::strtoull(rest.c_str(), nullptr, 0));
        break;
    case 'r':
        v.kind = Value::Real;
        v.d = std::strtod(rest.c_str(), nullptr);
        break;
    case 't':
        v.kind = Value::Text;
        v.s = rest;
        break;
    case 'b':
        v.kind = Value::Blob;
        v.s = rest;
        break;
    default: break;
    }
    return v;
}

std::string render(const ResultSet &rs, front::sql::Format format)
{
    qeltest::MemFile f;
    FUZZ_CHECK(f.get() != nullptr, "no memory stream");
    front::sql::write(f.get(), rs, format);
    return f.text();
}

/* ---- CSV: records end with CRLF; a field is quoted when it holds a comma,
 * a quote, CR or LF, and a quote inside is doubled. ---- */

bool readCsv(const std::string &s, std::vector<std::vector<std::string>> *records)
{
    size_t i = 0;
    while (i < s.size()) {
        std::vector<std::string> rec;
        for (;;) {
            std::string f;
            if (i < s.size() && s[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= s.size()) return false;
                    if (s[i] == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') {
                            f += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    f += s[i++];
                }
                /* A quoted field needs quoting: it holds one of the special characters. */
                if (f.find_first_of(",\"\r\n") == std::string::npos) return false;
            } else {
                while (i < s.size() && s[i] != ',' && s[i] != '\r') {
                    if (s[i] == '"' || s[i] == '\n') return false;
                    f += s[i++];
                }
            }
            rec.push_back(std::move(f));
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (s.compare(i, 2, "\r\n") != 0) return false;
            i += 2;
            break;
        }
        records->push_back(std::move(rec));
    }
    return true;
}

/* ---- JSON: an array of objects, one per row, keys in column order ---- */

struct JValue {
    enum Kind { Null, Number, String } kind = Null;
    std::string text; /* the number's text, or the string's bytes */
};

class Json {
  public:
    explicit Json(const std::string &s) : s_(s) {}

    bool rows(std::vector<std::vector<std::pair<std::string, JValue>>> *out)
    {
        ws();
        if (!eat('[')) return false;
        ws();
        if (!eat(']')) {
            for (;;) {
                std::vector<std::pair<std::string, JValue>> obj;
                if (!object(&obj)) return false;
                out->push_back(std::move(obj));
                ws();
                if (eat(']')) break;
                if (!eat(',')) return false;
                ws();
            }
        }
        ws();
        return i_ == s_.size();
    }

  private:
    void ws()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool eat(char c)
    {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    bool object(std::vector<std::pair<std::string, JValue>> *obj)
    {
        if (!eat('{')) return false;
        ws();
        if (eat('}')) return true;
        for (;;) {
            std::string key;
            JValue v;
            ws();
            if (!string(&key)) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            if (!value(&v)) return false;
            obj->emplace_back(std::move(key), std::move(v));
            ws();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }

    bool value(JValue *v)
    {
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            v->kind = JValue::Null;
            return true;
        }
        if (i_ < s_.size() && s_[i_] == '"') {
            v->kind = JValue::String;
            return string(&v->text);
        }
        v->kind = JValue::Number;
        return number(&v->text);
    }

    bool digits()
    {
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number(std::string *text)
    {
        size_t start = i_;
        eat('-');
        if (eat('0')) {
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        *text = s_.substr(start, i_ - start);
        return true;
    }

    bool hex4(unsigned *u)
    {
        if (i_ + 4 > s_.size()) return false;
        *u = 0;
        for (int k = 0; k < 4; ++k) {
            int d = qelfuzz::hexDigit(s_[i_++]);
            if (d < 0) return false;
            *u = *u * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    static void utf8(unsigned cp, std::string *out)
    {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    /* Bytes of 0x80 and above are taken as they are: the writer passes a
     * text's bytes through, UTF-8 or not. */
    bool string(std::string *out)
    {
        if (!eat('"')) return false;
        for (;;) {
            if (i_ >= s_.size()) return false;
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned u = 0;
                if (!hex4(&u)) return false;
                if (u >= 0xD800 && u < 0xDC00) {
                    unsigned lo = 0;
                    if (!eat('\\') || !eat('u') || !hex4(&lo) || lo < 0xDC00 || lo >= 0xE000) return false;
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                } else if (u >= 0xDC00 && u < 0xE000) {
                    return false;
                }
                utf8(u, out);
                break;
            }
            default: return false;
            }
        }
    }

    const std::string &s_;
    size_t             i_ = 0;
};

std::string where(size_t row, size_t col)
{
    return "row " + std::to_string(row) + ", column " + std::to_string(col);
}

/* A number's text read back as the double it stands for. */
bool sameReal(const std::string &text, double d)
{
    char *end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    if (std::isnan(d)) return std::isnan(back);
    return back == d && std::signbit(back) == std::signbit(d);
}

bool sameInteger(const std::string &text, int64_t i)
{
    return text == std::to_string(i);
}

void checkCsv(const ResultSet &rs, const std::string &out)
{
    std::vector<std::vector<std::string>> recs;
    FUZZ_CHECK(readCsv(out, &recs), "CSV that does not parse:\n" + out);
    FUZZ_CHECK(recs.size() == rs.rows.size() + 1, "CSV records: " + std::to_string(recs.size()) + "\n" + out);
    FUZZ_CHECK(recs[0] == rs.columns, "CSV head differs:\n" + out);
    for (size_t r = 0; r < rs.rows.size(); ++r) {
        FUZZ_CHECK(recs[r + 1].size() == rs.columns.size(), "CSV fields, " + where(r, 0) + "\n" + out);
        for (size_t c = 0; c < rs.columns.size(); ++c) {
            const Value &v = rs.rows[r][c];
            const std::string &f = recs[r + 1][c];
            bool same = false;
            switch (v.kind) {
            case Value::Null: same = f.empty(); break;
            case Value::Integer: same = sameInteger(f, v.i); break;
            case Value::Real: same = sameReal(f, v.d); break;
            case Value::Text: same = f == v.s; break;
            case Value::Blob: same = f == "X'" + hex(v.s) + "'"; break;
            }
            FUZZ_CHECK(same, "CSV value differs, " + where(r, c) + ": " + f + "\n" + out);
        }
    }
}

void checkJson(const ResultSet &rs, const std::string &out)
{
    std::vector<std::vector<std::pair<std::string, JValue>>> rows;
    FUZZ_CHECK(Json(out).rows(&rows), "JSON that does not parse:\n" + out);
    FUZZ_CHECK(rows.size() == rs.rows.size(), "JSON rows: " + std::to_string(rows.size()) + "\n" + out);
    for (size_t r = 0; r < rows.size(); ++r) {
        FUZZ_CHECK(rows[r].size() == rs.columns.size(), "JSON members, " + where(r, 0) + "\n" + out);
        for (size_t c = 0; c < rs.columns.size(); ++c) {
            const Value &v = rs.rows[r][c];
            const auto &[key, j] = rows[r][c];
            FUZZ_CHECK(key == rs.columns[c], "JSON key differs, " + where(r, c) + "\n" + out);
            bool same = false;
            switch (v.kind) {
            case Value::Null: same = j.kind == JValue::Null; break;
            case Value::Integer: same = j.kind == JValue::Number && sameInteger(j.text, v.i); break;
            case Value::Real:
                same = std::isfinite(v.d) ? j.kind == JValue::Number && sameReal(j.text, v.d) : j.kind == JValue::Null;
                break;
            case Value::Text: same = j.kind == JValue::String && j.text == v.s; break;
            case Value::Blob: same = j.kind == JValue::String && j.text == hex(v.s); break;
            }
            FUZZ_CHECK(same, "JSON value differs, " + where(r, c) + ": " + j.text + "\n" + out);
        }
    }
}

/* The same values stepped out of SQLite by the statement runner, which
 * writes CSV and JSON straight from the statement: the same text as from
 * the result set.  The values go into a table with the columns' names;
 * inputs SQLite cannot hold that way are skipped (a NaN, which it keeps as
 * NULL; names with a zero byte or that differ only in case). */
std::string runnerOutput(sqlite3 *db, front::sql::Format format)
{
    qeltest::MemFile out;
    FILE *err = qeltest::openNullSink();
    FUZZ_CHECK(out.get() && err, "no memory stream");
    bool ok = front::sql::runSql(db, "SELECT * FROM t;", format, out.get(), err);
    std::fclose(err);
    std::string text = out.text();
    FUZZ_CHECK(ok, "the runner failed");
    return text;
}

void checkRunner(const ResultSet &rs, const std::string &csv, const std::string &json)
{
    if (rs.rows.empty() || rs.columns.size() > 32) return;
    std::string create = "CREATE TABLE t(", insert = "INSERT INTO t VALUES (";
    for (size_t c = 0; c < rs.columns.size(); ++c) {
        if (rs.columns[c].find('\0') != std::string::npos) return;
        std::string quoted = "\"";
        for (char ch : rs.columns[c]) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        create += (c ? ", " : "") + quoted + "\"";
        insert += c ? ", ?" : "?";
    }
    for (const auto &row : rs.rows)
        for (const Value &v : row)
            if (v.kind == Value::Real && std::isnan(v.d)) return;
    sqlite3 *db = nullptr;
    FUZZ_CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite3_open");
    sqlite3_stmt *st = nullptr;
    if (sqlite3_exec(db, (create + ");").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, (insert + ");").c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    for (const auto &row : rs.rows) {
        int k = 1;
        for (const Value &v : row) {
            int n = static_cast<int>(v.s.size());
            switch (v.kind) {
            case Value::Null: sqlite3_bind_null(st, k); break;
            case Value::Integer: sqlite3_bind_int64(st, k, v.i); break;
            case Value::Real: sqlite3_bind_double(st, k, v.d); break;
            case Value::Text: sqlite3_bind_text(st, k, v.s.data(), n, SQLITE_TRANSIENT); break;
            case Value::Blob: sqlite3_bind_blob(st, k, v.s.data(), n, SQLITE_TRANSIENT); break;
            }
            ++k;
        }
        FUZZ_CHECK(sqlite3_step(st) == SQLITE_DONE, sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    FUZZ_CHECK(runnerOutput(db, front::sql::Format::Csv) == csv,
               "the runner's CSV differs:\n" + runnerOutput(db, front::sql::Format::Csv) + "\nfrom\n" + csv);
    FUZZ_CHECK(runnerOutput(db, front::sql::Format::Json) == json,
               "the runner's JSON differs:\n" + runnerOutput(db, front::sql::Format::Json) + "\nfrom\n" + json);
    sqlite3_close(db);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto lines = qelfuzz::fields(data, size);
    if (lines.empty()) return 0;
    ResultSet rs;
    rs.columns = lines[0];
    for (size_t l = 1; l < lines.size() && l <= 64; ++l) {
        std::vector<Value> row;
        for (size_t c = 0; c < rs.columns.size(); ++c)
            row.push_back(c < lines[l].size() ? valueOf(lines[l][c]) : Value{});
        rs.rows.push_back(std::move(row));
    }
    std::string csv = render(rs, front::sql::Format::Csv);
    std::string json = render(rs, front::sql::Format::Json);
    checkCsv(rs, csv);
    checkJson(rs, json);
    checkRunner(rs, csv, json);
    /* The table is for reading: it only has to be written without fault. */
    render(rs, front::sql::Format::Table);
    return 0;
}
