/*
 * output.cpp - table, CSV and JSON output, and the statement runner.
 */
#include "output.h"

#include "front.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace subhost::front {

namespace {

// Two uppercase digits per byte, high half first: byte 0x4F gives "4F". Reading the bytes as
// unsigned char matters, since a negative char would index outside the digits.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char ch : bytes) {
        s += digits[ch >> 4];
        s += digits[ch & 15];
    }
    return s;
}

// Fifteen significant digits show 0.1 as "0.1" rather than 0.10000000000000001, at the price that
// doubles differing only beyond them print alike. A whole number loses its point: 2.0 gives "2".
std::string realText(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

/* A value as text: empty for NULL, X'..' hex for a blob. */
std::string plain(const Value &v)
{
    switch (v.kind) {
    case Value::Null: return "";
    case Value::Integer: return std::to_string(v.i);
    case Value::Real: return realText(v.d);
    case Value::Text: return v.s;
    case Value::Blob: return "X'" + hex(v.s) + "'";
    }
    return "";
}

/* Display width: UTF-8 continuation bytes take no column. */
size_t width(const std::string &s)
{
    size_t n = 0;
    // The two bytes C3 A9 of an accented e count once: C3 masks to C0, A9 masks to 80 and is
    // skipped.
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

/* Control characters would break the table's lines: shown as '?'. */
std::string printable(std::string s)
{
    for (char &ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return s;
}

// Works in two passes because a column's width is known only after its last cell: the first turns
// values into text and measures them, the second pads and prints.
void writeTable(FILE *out, const ResultSet &rs)
{
    size_t n = rs.columns.size();
    std::vector<size_t> w(n);
    std::vector<std::vector<std::string>> cells;
    for (size_t c = 0; c < n; ++c) w[c] = width(rs.columns[c]);
    for (const auto &row : rs.rows) {
        std::vector<std::string> line;
        for (size_t c = 0; c < n; ++c) {
            line.push_back(printable(plain(row[c])));
            w[c] = std::max(w[c], width(line.back()));
        }
        cells.push_back(std::move(line));
    }
    auto pad = [&](const std::string &s, size_t c, bool right) {
        // The subtraction cannot wrap below zero, as w[c] is already the maximum over the heading
        // and every cell of the column.
        std::string fill(w[c] - width(s), ' ');
        return right ? fill + s : s + fill;
    };
    std::string head, rule;
    for (size_t c = 0; c < n; ++c) {
        if (c) {
            head += "  ";
            rule += "  ";
        }
        head += pad(rs.columns[c], c, false);
        rule.append(w[c], '-');
    }
    while (!head.empty() && head.back() == ' ') head.pop_back();
    std::fprintf(out, "%s\n%s\n", head.c_str(), rule.c_str());
    for (size_t r = 0; r < cells.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < n; ++c) {
            // The kind comes from the original row, since the cells hold only text by now; numbers
            // are aligned right, everything else left.
            Value::Kind k = rs.rows[r][c].kind;
            if (c) line += "  ";
            line += pad(cells[r][c], c, k == Value::Integer || k == Value::Real);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "(%zu row%s)\n", rs.rows.size(), rs.rows.size() == 1 ? "" : "s");
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles inner quotes: a"b
// becomes "a""b".
std::string csvField(const std::string &s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char ch : s) {
        if (ch == '"') q += '"';
        q += ch;
    }
    return q + "\"";
}

// NULL and an empty text both come out as an empty field, so a reader cannot tell them apart here.
void writeCsv(FILE *out, const ResultSet &rs)
{
    auto line = [&](const std::vector<std::string> &fields) {
        std::string s;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) s += ',';
            s += csvField(fields[i]);
        }
        s += "\r\n";
        // Written by length, not with %s, so a zero byte inside a text does not cut the line.
        std::fwrite(s.data(), 1, s.size(), out);
    };
    line(rs.columns);
    for (const auto &row : rs.rows) {
        std::vector<std::string> f;
        for (const Value &v : row) f.push_back(plain(v));
        line(f);
    }
}

std::string jsonString(const std::string &s)
{
    std::string q = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                q += buf;
            } else {
                q += static_cast<char>(ch);
            }
        }
    }
    return q + "\"";
}

std::string jsonValue(const Value &v)
{
    switch (v.kind) {
    case Value::Null: return "null";
    case Value::Integer: return std::to_string(v.i);
    // JSON has no notation for infinity or NaN, so they become null.
    case Value::Real: return std::isfinite(v.d) ? realText(v.d) : "null";
    case Value::Text: return jsonString(v.s);
    case Value::Blob: return jsonString(hex(v.s));
    }
    return "null";
}

// Puts one object on each line, with the separator written before every row but the first. No rows
// give "[]".
void writeJson(FILE *out, const ResultSet &rs)
{
    std::string s = "[";
    for (size_t r = 0; r < rs.rows.size(); ++r) {
        s += r ? ",\n {" : "\n {";
        for (size_t c = 0; c < rs.columns.size(); ++c) {
            if (c) s += ", ";
            s += jsonString(rs.columns[c]) + ": " + jsonValue(rs.rows[r][c]);
        }
        s += "}";
    }
    s += rs.rows.empty() ? "]\n" : "\n]\n";
    std::fwrite(s.data(), 1, s.size(), out);
}

Value valueOf(sqlite3_stmt *st, int i)
{
    Value v;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        v.kind = Value::Integer;
        v.i = sqlite3_column_int64(st, i);
        break;
    case SQLITE_FLOAT:
        v.kind = Value::Real;
        v.d = sqlite3_column_double(st, i);
        break;
    case SQLITE_TEXT: {
        v.kind = Value::Text;
        // The text is fetched before its length: sqlite3_column_bytes then counts the UTF-8 form
        // just produced, embedded zero bytes included.
        const unsigned char *t = sqlite3_column_text(st, i);
        v.s.assign(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        break;
    }
    case SQLITE_BLOB: {
        v.kind = Value::Blob;
        const void *b = sqlite3_column_blob(st, i);
        // SQLite returns a null pointer for a zero-length blob; the value then stays an empty
        // Blob, not a Null.
        if (b) v.s.assign(static_cast<const char *>(b), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        break;
    }
    default: break;
    }
    return v;
}

} // namespace

// Names match exactly, in lower case; for an unknown one *format is left untouched.
bool parseFormat(const std::string &name, Format *format)
{
    if (name == "table")
        *format = Format::Table;
    else if (name == "csv")
        *format = Format::Csv;
    else if (name == "json")
        *format = Format::Json;
    else
        return false;
    return true;
}

// The flush brings the rows out before runSql writes its warnings or errors to the other stream.
void write(FILE *out, const ResultSet &rs, Format format)
{
    switch (format) {
    case Format::Table: writeTable(out, rs); break;
    case Format::Csv: writeCsv(out, rs); break;
    case Format::Json: writeJson(out, rs); break;
    }
    std::fflush(out);
}

// Runs the statements of the text one after another and stops at the first that fails; output
// already written for earlier ones stays. Rows are collected until a statement ends, so one
// failing midway prints none of them.
bool runSql(sqlite3 *db, const std::string &sql, Format format, FILE *out, FILE *err, bool requests)
{
    const char *tail = sql.c_str();
    const char *end = tail + sql.size();
    while (tail < end) {
        sqlite3_stmt *st = nullptr;
        const char *next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &st, &next);
        if (rc != SQLITE_OK) {
            std::fprintf(err, "error: %s\n", sqlite3_errmsg(db));
            return false;
        }
        // Must advance before the continue below, or a comment would be prepared again forever.
        tail = next;
        if (!st) continue; /* blanks or a comment */
        uint64_t before = 0, after = 0;
        // Only the counter matters here: if it differs after the run, this statement brought new
        // messages.
        messages(db, &before);
        ResultSet rs;
        int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) rs.columns.push_back(sqlite3_column_name(st, i));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Value> row;
            for (int i = 0; i < n; ++i) row.push_back(valueOf(st, i));
            rs.rows.push_back(std::move(row));
        }
        bool ok = rc == SQLITE_DONE;
        // Copied at once, because later SQLite calls on this connection may replace the message.
        std::string failure = ok ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(st);
        // A query without rows still prints its headings; a statement without result columns
        // prints nothing.
        if (n > 0 && ok) write(out, rs, format);
        std::vector<Message> msgs = messages(db, &after);
        if (after != before && ok)
            for (const Message &m : msgs) std::fprintf(err, "warning: %s: %s\n", m.table.c_str(), m.text.c_str());
        // Unlike the warnings, the request lines also appear for a failed statement, ahead of its
        // error.
        if (after != before && requests) {
            /* After the rows; csv and json keep stdout to the rows alone. */
            FILE *to = format == Format::Table ? out : err;
            for (const std::string &line : requestSummary()) std::fprintf(to, "%s\n", line.c_str());
            std::fflush(to);
        }
        if (!ok) {
            std::fprintf(err, "error: %s\n", failure.c_str());
            return false;
        }
    }
    return true;
}

} // namespace subhost::front
