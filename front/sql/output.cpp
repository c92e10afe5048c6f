/*
 * output.cpp - table, CSV and JSON output, and the statement runner.
 */
#include "output.h"

#include "front.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace front::sql {

namespace {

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

/* A real in 15 significant digits, as people read it; `exact` adds digits
 * (up to 17) until the text reads back as the same double, so that CSV and
 * JSON lose nothing. */
std::string realText(double d, bool exact)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    for (int digits = 16; exact && std::isfinite(d) && digits <= 17 && std::strtod(buf, nullptr) != d; ++digits)
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return buf;
}

/* A value as text: empty for NULL, X'..' hex for a blob; a real `exact`
 * as realText gives it. */
std::string plain(const Value &v, bool exact)
{
    switch (v.kind) {
    case Value::Null: return "";
    case Value::Integer: return std::to_string(v.i);
    case Value::Real: return realText(v.d, exact);
    case Value::Text: return v.s;
    case Value::Blob: return "X'" + hex(v.s) + "'";
    }
    return "";
}

/* Display width: UTF-8 continuation bytes take no column. */
size_t width(const std::string &s)
{
    size_t n = 0;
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

/* Bytes that make a CSV field quoted, and bytes that JSON escapes. */
constexpr auto kCsvSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char ch : {',', '"', '\r', '\n'}) t[ch] = true;
    return t;
}();
constexpr auto kJsonSpecial = [] {
    std::array<bool, 256> t{};
    for (int ch = 0; ch < 0x20; ++ch) t[static_cast<size_t>(ch)] = true;
    t['"'] = t['\\'] = t[0x7F] = true;
    return t;
}();

bool anyOf(const std::array<bool, 256> &special, const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (special[static_cast<unsigned char>(p[i])]) return true;
    return false;
}

/* A text value's bytes (UTF-8, as every connection here has it), read
 * without the terminating zero that sqlite3_value_text adds: a plug-in
 * table's text comes without one, and adding it would reallocate the value
 * of every cell. */
const char *textBytes(sqlite3_value *v, size_t *len)
{
    const void *p = sqlite3_value_blob(v);
    *len = static_cast<size_t>(sqlite3_value_bytes(v));
    return p ? static_cast<const char *>(p) : "";
}

/* Appends one CSV field: quoted, with quotes doubled, when it holds a
 * comma, quote or line break. */
void appendCsv(std::string &out, const char *p, size_t n)
{
    if (!anyOf(kCsvSpecial, p, n)) {
        out.append(p, n);
        return;
    }
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '"') out += '"';
        out += p[i];
    }
    out += '"';
}

/* Appends a JSON string. */
void appendJson(std::string &out, const char *p, size_t n)
{
    out += '"';
    if (!anyOf(kJsonSpecial, p, n)) {
        out.append(p, n);
        out += '"';
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    out += '"';
}

void appendInt(std::string &out, int64_t v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string jsonString(const std::string &s)
{
    std::string q;
    appendJson(q, s.data(), s.size());
    return q;
}

std::string jsonValue(const Value &v)
{
    switch (v.kind) {
    case Value::Null: return "null";
    case Value::Integer: return std::to_string(v.i);
    case Value::Real: return std::isfinite(v.d) ? realText(v.d, true) : "null";
    case Value::Text: return jsonString(v.s);
    case Value::Blob: return jsonString(hex(v.s));
    }
    return "null";
}

Value valueOf(sqlite3_value *value);

/*
 * RowWriter - writes a result set row by row in one format.  CSV and JSON
 * write each row as it comes (through a buffer of about kFlushBytes); the
 * table keeps up to `window` rows to size its columns, writes them, and
 * writes every later row at once at those widths (a wider value widens its
 * own line only).  Memory stays bounded by the window, whatever the count.
 */
class RowWriter {
  public:
    RowWriter(FILE *out, Format format, std::vector<std::string> columns, size_t window)
        : out_(out), format_(format), columns_(std::move(columns)), window_(std::max<size_t>(window, 1))
    {
        if (format_ == Format::Csv) {
            csvLine(columns_);
        } else if (format_ == Format::Json) {
            buf_ += "[";
            for (size_t c = 0; c < columns_.size(); ++c) keys_.push_back((c ? ", " : "") + jsonString(columns_[c]) + ": ");
        }
        for (const std::string &c : columns_) nameWidth_ = std::max(nameWidth_, width(c));
    }

    /* The current row of `st`.  CSV and JSON take each value straight from
     * SQLite into the buffer; the table keeps values to size its columns. */
    void rowFrom(sqlite3_stmt *st)
    {
        const int n = static_cast<int>(columns_.size());
        if (format_ == Format::Table || format_ == Format::Line) {
            std::vector<Value> values;
            values.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) values.push_back(valueOf(sqlite3_column_value(st, i)));
            row(std::move(values));
            return;
        }
        if (format_ == Format::Json) buf_ += count_ ? ",\n {" : "\n {";
        for (int i = 0; i < n; ++i) {
            if (format_ == Format::Json)
                buf_ += keys_[static_cast<size_t>(i)];
            else if (i)
                buf_ += ',';
            /* One call into the statement per cell; the value is read
             * with the plain value calls. */
            sqlite3_value *value = sqlite3_column_value(st, i);
            switch (sqlite3_value_type(value)) {
            case SQLITE_INTEGER: appendInt(buf_, sqlite3_value_int64(value)); break;
            case SQLITE_TEXT: {
                size_t len = 0;
                const char *t = textBytes(value, &len);
                if (format_ == Format::Json)
                    appendJson(buf_, t, len);
                else
                    appendCsv(buf_, t, len);
                break;
            }
            case SQLITE_NULL:
                if (format_ == Format::Json) buf_ += "null";
                break;
            default: { /* reals and blobs: rare, through their text */
                Value v = valueOf(value);
                if (format_ == Format::Json) {
                    buf_ += jsonValue(v);
                } else {
                    std::string text = plain(v, true);
                    appendCsv(buf_, text.data(), text.size());
                }
            }
            }
        }
        buf_ += format_ == Format::Json ? "}" : "\r\n";
        ++count_;
        if (buf_.size() >= kFlushBytes) flush();
    }

    void row(std::vector<Value> &&values)
    {
        switch (format_) {
        case Format::Csv: {
            fields_.clear();
            for (const Value &v : values) fields_.push_back(plain(v, true));
            csvLine(fields_);
            break;
        }
        case Format::Json:
            buf_ += count_ ? ",\n {" : "\n {";
            for (size_t c = 0; c < columns_.size(); ++c) {
                buf_ += keys_[c];
                buf_ += jsonValue(values[c]);
            }
            buf_ += "}";
            break;
        case Format::Line:
            if (count_) buf_ += '\n';
            for (size_t c = 0; c < columns_.size(); ++c) {
                buf_.append(nameWidth_ - width(columns_[c]), ' ');
                buf_ += columns_[c];
                buf_ += " = ";
                buf_ += printable(plain(values[c], false));
                buf_ += '\n';
            }
            break;
        case Format::Table:
            if (widths_.empty()) {
                pending_.push_back(std::move(values));
                if (pending_.size() >= window_) flushWindow();
            } else {
                tableLine(values);
            }
            break;
        }
        ++count_;
        if (buf_.size() >= kFlushBytes) flush();
    }

    /* Ends the result set: the JSON closing bracket, the table's count. */
    void finish()
    {
        if (format_ == Format::Json) {
            buf_ += count_ ? "\n]\n" : "]\n";
        } else if (format_ == Format::Table) {
            if (widths_.empty()) flushWindow();
            char line[48];
            std::snprintf(line, sizeof line, "(%zu row%s)\n", count_, count_ == 1 ? "" : "s");
            buf_ += line;
        }
        flush();
        std::fflush(out_);
    }

    /* The statement failed: the rows so far go out, without the ending. */
    void abandon()
    {
        if (format_ == Format::Table && widths_.empty()) flushWindow();
        flush();
        std::fflush(out_);
    }

  private:
    static constexpr size_t kFlushBytes = 1 << 16;

    void flush()
    {
        if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), out_);
        buf_.clear();
    }

    void csvLine(const std::vector<std::string> &fields)
    {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) buf_ += ',';
            appendCsv(buf_, fields[i].data(), fields[i].size());
        }
        buf_ += "\r\n";
    }

    /* Sizes the columns from the rows kept, writes the head and those rows. */
    void flushWindow()
    {
        size_t n = columns_.size();
        widths_.assign(n, 0);
        for (size_t c = 0; c < n; ++c) widths_[c] = width(columns_[c]);
        for (const auto &r : pending_)
            for (size_t c = 0; c < n; ++c) widths_[c] = std::max(widths_[c], width(printable(plain(r[c], false))));
        std::string head, rule;
        for (size_t c = 0; c < n; ++c) {
            if (c) {
                head += "  ";
                rule += "  ";
            }
            head += pad(columns_[c], c, false);
            rule.append(widths_[c], '-');
        }
        while (!head.empty() && head.back() == ' ') head.pop_back();
        buf_ += head + "\n" + rule + "\n";
        for (const auto &r : pending_) tableLine(r);
        std::vector<std::vector<Value>>().swap(pending_);
        if (n == 0) widths_.push_back(0); /* sized: later rows go straight out */
    }

    std::string pad(const std::string &s, size_t c, bool right) const
    {
        size_t w = width(s);
        std::string fill(widths_[c] > w ? widths_[c] - w : 0, ' ');
        return right ? fill + s : s + fill;
    }

    void tableLine(const std::vector<Value> &r)
    {
        std::string line;
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (c) line += "  ";
            line += pad(printable(plain(r[c], false)), c, r[c].kind == Value::Integer || r[c].kind == Value::Real);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        buf_ += line;
        buf_ += '\n';
    }

    FILE                           *out_;
    Format                          format_;
    std::vector<std::string>        columns_;
    std::vector<std::string>        keys_; /* JSON: each column's name as it precedes its value */
    size_t                          window_;
    size_t                          nameWidth_ = 0; /* widest column name, for the line format */
    size_t                          count_ = 0;
    std::string                     buf_;
    std::vector<std::string>        fields_;
    std::vector<size_t>             widths_;  /* empty until the table is sized */
    std::vector<std::vector<Value>> pending_; /* the table's rows not yet sized */
};

Value valueOf(sqlite3_value *value)
{
    Value v;
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        v.kind = Value::Integer;
        v.i = sqlite3_value_int64(value);
        break;
    case SQLITE_FLOAT:
        v.kind = Value::Real;
        v.d = sqlite3_value_double(value);
        break;
    case SQLITE_TEXT: {
        v.kind = Value::Text;
        size_t len = 0;
        const char *t = textBytes(value, &len);
        v.s.assign(t, len);
        break;
    }
    case SQLITE_BLOB: {
        v.kind = Value::Blob;
        const void *b = sqlite3_value_blob(value);
        if (b) v.s.assign(static_cast<const char *>(b), static_cast<size_t>(sqlite3_value_bytes(value)));
        break;
    }
    default: break;
    }
    return v;
}

} // namespace

bool parseFormat(const std::string &name, Format *format)
{
    if (name == "table")
        *format = Format::Table;
    else if (name == "csv")
        *format = Format::Csv;
    else if (name == "json")
        *format = Format::Json;
    else if (name == "line")
        *format = Format::Line;
    else
        return false;
    return true;
}

void write(FILE *out, const ResultSet &rs, Format format)
{
    /* The whole result is at hand: the table is sized on all of it. */
    RowWriter w(out, format, rs.columns, rs.rows.size() + 1);
    for (const auto &row : rs.rows) w.row(std::vector<Value>(row));
    w.finish();
}

/* Rows the table format keeps to size its columns. */
constexpr size_t kTableWindow = 1000;

bool runSql(sqlite3 *db, const std::string &sql, Format format, FILE *out, FILE *err, bool requests)
{
    return runScriptSql(db, sql, 0, format, out, err, requests);
}

bool runScriptSql(sqlite3 *db, const std::string &sql, int firstLine, Format format, FILE *out, FILE *err,
                  bool requests)
{
    /* "error: ", or "error near line N: " with the line where the statement
     * at `at` starts (after its leading blanks). */
    auto prefix = [&](const char *at) {
        if (firstLine <= 0) return std::string("error: ");
        const char *p = sql.c_str();
        while (at < p + sql.size() && std::isspace(static_cast<unsigned char>(*at))) ++at;
        long line = firstLine + static_cast<long>(std::count(p, at, '\n'));
        return "error near line " + std::to_string(line) + ": ";
    };
    const char *tail = sql.c_str();
    const char *end = tail + sql.size();
    while (tail < end) {
        sqlite3_stmt *st = nullptr;
        const char *next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &st, &next);
        if (rc != SQLITE_OK) {
            std::fprintf(err, "%s%s\n", prefix(tail).c_str(), sqlite3_errmsg(db));
            return false;
        }
        const char *start = tail;
        tail = next;
        if (!st) continue; /* blanks or a comment */
        uint64_t before = 0, after = 0;
        messages(db, &before);
        int n = sqlite3_column_count(st);
        std::vector<std::string> columns;
        for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(st, i));
        /* Rows go out as they are stepped; the writer starts at the first
         * row so that a statement failing at once writes nothing. */
        std::unique_ptr<RowWriter> w;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!w) w = std::make_unique<RowWriter>(out, format, columns, kTableWindow);
            w->rowFrom(st);
        }
        bool ok = rc == SQLITE_DONE;
        std::string failure = ok ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(st);
        if (n > 0 && ok && !w) w = std::make_unique<RowWriter>(out, format, columns, kTableWindow);
        if (w && ok) w->finish();
        else if (w) w->abandon();
        std::vector<Message> msgs = messages(db, &after);
        if (after != before && ok)
            for (const Message &m : msgs) std::fprintf(err, "warning: %s: %s\n", m.table.c_str(), m.text.c_str());
        if (after != before && requests) {
            /* After the rows; csv and json keep stdout to the rows alone. */
            FILE *to = format == Format::Table ? out : err;
            for (const std::string &line : requestSummary()) std::fprintf(to, "%s\n", line.c_str());
            std::fflush(to);
        }
        if (!ok) {
            std::fprintf(err, "%s%s\n", prefix(start).c_str(), failure.c_str());
            return false;
        }
    }
    return true;
}

} // namespace front::sql
