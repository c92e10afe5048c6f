/*
 * shell.cpp - the interactive SQL shell and script mode (shell.h).
 *
 * Lines come from a source: a file, the terminal through the line-editing
 * library (its callback interface, so that the wait for a key can also wait
 * for Ctrl-C), or the terminal or a pipe read plainly.  Lines gather until
 * SQLite calls them a complete statement; a line that starts with '.' at the
 * start of a statement is a dot-command.
 *
 * Ctrl-C (console.h) interrupts the statement that is running and ends the
 * wait for input.  A running statement fails with "interrupted" at SQLite's
 * next check, which comes between the calls into a plug-in.
 */
#include "shell.h"

#include "console.h"
#include "dataserver.h"
#include "front.h"
#include "hubstate.h"
#include "outtables.h"

#include <sqlite3.h>

#ifdef QEL_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace front::cli {

namespace {

using console::takeInterrupt;
using console::waitForInput;

/* ---- where lines come from ---- */

class Source {
  public:
    virtual ~Source() = default;
    /* The next line without its end.  False at the end of input; true with
     * *interrupted set when Ctrl-C ended the wait (the line is then empty,
     * and *typed says whether anything had been typed at that prompt: that
     * text is dropped). */
    virtual bool next(const std::string &prompt, std::string *line, bool *interrupted, bool *typed) = 0;
    /* A line the user entered, for the history. */
    virtual void remember(const std::string &) {}
};

class StreamSource : public Source {
  public:
    explicit StreamSource(std::istream &in) : in_(in) {}
    bool next(const std::string &, std::string *line, bool *interrupted, bool *typed) override
    {
        *interrupted = false;
        *typed = false;
        if (!std::getline(in_, *line)) return false;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }

  private:
    std::istream &in_;
};

/* Standard input read with read(2), so that Ctrl-C ends the wait. */
class PlainTerminal : public Source {
  public:
    bool next(const std::string &prompt, std::string *line, bool *interrupted, bool *typed) override
    {
        *interrupted = false;
        *typed = false;
        std::fputs(prompt.c_str(), stdout);
        std::fflush(stdout);
        line->clear();
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line->assign(pending_, 0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            if (!waitForInput()) {
                /* A line the terminal still holds unfinished is its own to
                 * drop; what was read of it is dropped here. */
                *typed = !pending_.empty();
                pending_.clear();
                std::fputs("\n", stdout);
                *interrupted = true;
                return true;
            }
            char buf[4096];
            long n = console::readInput(buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (pending_.empty()) return false;
                line->swap(pending_);
                pending_.clear();
                return true;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    std::string pending_;
};

#ifdef QEL_HAVE_LIBEDIT

/* Words that Tab completes: tables, columns, functions, SQL keywords. */
std::vector<std::string> &completionWords()
{
    static std::vector<std::string> words;
    return words;
}

char *completionWord(const char *text, int state)
{
    static size_t at;
    if (state == 0) at = 0;
    const std::vector<std::string> &words = completionWords();
    size_t len = std::strlen(text);
    while (at < words.size()) {
        const std::string &w = words[at++];
        if (w.size() >= len && strncasecmp(w.c_str(), text, len) == 0) return strdup(w.c_str());
    }
    return nullptr;
}

char **complete(const char *text, int, int)
{
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, completionWord);
}

/* The terminal through the line-editing library. */
class EditTerminal : public Source {
  public:
    explicit EditTerminal(std::string historyFile) : historyFile_(std::move(historyFile))
    {
        rl_catch_signals = 0; /* Ctrl-C is the shell's */
        rl_readline_name = "qelhost";
        rl_getc_function = getKey;
        rl_initialize();
        rl_attempted_completion_function = complete;
        using_history();
        stifle_history(kHistoryLines);
        if (!historyFile_.empty()) read_history(historyFile_.c_str());
    }
    ~EditTerminal() override
    {
        if (!historyFile_.empty()) write_history(historyFile_.c_str());
    }
    EditTerminal(const EditTerminal &) = delete;
    EditTerminal &operator=(const EditTerminal &) = delete;

    bool next(const std::string &prompt, std::string *line, bool *interrupted, bool *typed) override
    {
        *interrupted = false;
        *typed = false;
        got_ = false;
        eof_ = false;
        ctrlD_ = false;
        keys_ = 0;
        current_ = this;
        /* Installing the handler starts an empty line: what was typed before
         * a Ctrl-C is gone with it. */
        rl_callback_handler_install(prompt.c_str(), onLine);
        while (!got_) {
            if (!waitForInput()) {
                rl_callback_handler_remove();
                std::fputs("\n", stdout);
                std::fflush(stdout);
                *interrupted = true;
                *typed = keys_ > 0;
                line->clear();
                return true;
            }
            rl_callback_read_char();
            if (ctrlD_) break;
        }
        rl_callback_handler_remove();
        if (eof_ || ctrlD_) {
            std::fputs("\n", stdout);
            return false;
        }
        line->swap(line_);
        return true;
    }

    void remember(const std::string &entered) override
    {
        if (entered.find_first_not_of(" \t") == std::string::npos) return;
        add_history(entered.c_str());
        /* Written at once as well, so that a session that is killed keeps it. */
        if (!historyFile_.empty()) write_history(historyFile_.c_str());
    }

  private:
    static constexpr int kHistoryLines = 1000;

    /* Keys come through here: the library does not end the line on Ctrl-D
     * at an empty line in its callback mode, so the shell does. */
    static int getKey(FILE *)
    {
        unsigned char c;
        for (;;) {
            long n = console::readInput(&c, 1);
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            return EOF;
        }
        if (c == 4 && rl_end == 0 && current_) current_->ctrlD_ = true;
        if (current_) ++current_->keys_;
        return c;
    }

    static void onLine(char *l)
    {
        EditTerminal *t = current_;
        t->got_ = true;
        t->eof_ = l == nullptr;
        t->line_ = l ? l : "";
        std::free(l);
    }

    static inline EditTerminal *current_ = nullptr;
    std::string                 historyFile_;
    std::string                 line_;
    bool                        got_ = false, eof_ = false, ctrlD_ = false;
    long                        keys_ = 0; /* keys read at this prompt */
};

#endif

/* ---- the session ---- */

/* The front end's own tables beside the plug-in tables. */
constexpr const char *kFrontTables[] = {"LOCKCHAINS", "QEL_MESSAGES", "QEL_REQUESTS", "QEL_ABSENT"};

constexpr const char *kHelp =
    ".help                   this text\n"
    ".tables [PATTERN]       the tables: plug-in tables, LOCKCHAINS, QEL_MESSAGES, QEL_REQUESTS,\n"
    "                        QEL_ABSENT, the hub's\n"
    ".schema [TABLE]         columns with their types; for a plug-in table its module and the\n"
    "                        filters it requires\n"
    ".mode table|csv|json|line   how rows are written\n"
    ".timer on|off           the time each statement took\n"
    ".read FILE              run the statements and dot-commands of FILE\n"
    ".quit                   leave (also .exit, Ctrl-D, or Ctrl-C twice at an empty prompt)\n"
    "SQL statements end with ';'.  Ctrl-C interrupts a running statement or drops the line being\n"
    "typed.  qel_time(X) reads a\n"
    "16-character time field; qel_trace('MODULE=LEVEL') traces a plug-in to stderr.\n";

std::string lower(std::string s)
{
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

/* Words of a dot-command: blank-separated, '...' or "..." quoted. */
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '\'' || line[i] == '"') {
            char q = line[i++];
            while (i < line.size() && line[i] != q) w += line[i++];
            ++i;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

/* LIKE-style match, case-insensitive: '%' any run, '_' one character. */
bool like(const std::string &pattern, const std::string &name)
{
    return sqlite3_strlike(pattern.c_str(), name.c_str(), 0) == 0;
}

class Session {
  public:
    Session(sqlite3 *db, const ShellOptions &o) : db_(db), format_(o.format), requests_(o.requests) {}

    /* Runs the lines of `src`.  Interactive: errors are reported and the
     * session goes on.  Script: the first error ends it.  Returns 0, 1 after
     * an error in a script, or 0 after .quit. */
    int run(Source &src, bool interactive)
    {
        std::string buf, line;
        int lineNo = 0, firstLine = 0;
        /* True right after a Ctrl-C at an empty prompt with nothing typed:
         * the next such Ctrl-C leaves. */
        bool lastWasInterrupt = false;
        for (;;) {
            if (quit_) return 0;
            bool interrupted = false, typed = false;
            const char *prompt = buf.empty() ? "qel> " : "...> ";
            if (!src.next(interactive ? prompt : "", &line, &interrupted, &typed)) break;
            if (interrupted) {
                takeInterrupt();
                /* Ctrl-C with a line or a statement being typed drops them
                 * and stays; at an empty prompt it says how to leave, and
                 * a second one right after leaves. */
                if (typed || !buf.empty()) {
                    buf.clear();
                    lastWasInterrupt = false;
                    continue;
                }
                if (lastWasInterrupt) return 0;
                std::fputs("(Ctrl-C again, Ctrl-D or .quit to leave)\n", stdout);
                lastWasInterrupt = true;
                continue;
            }
            lastWasInterrupt = false;
            ++lineNo;
            if (interactive) src.remember(line);
            if (buf.empty() && line.find_first_not_of(" \t") != std::string::npos &&
                line[line.find_first_not_of(" \t")] == '.') {
                bool ok = dotCommand(line.substr(line.find_first_not_of(" \t")), lineNo, interactive);
                /* A Ctrl-C that came while it ran was for it. */
                if (interactive) takeInterrupt();
                if (!ok && !interactive) return 1;
                continue;
            }
            if (buf.empty()) {
                if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
                firstLine = lineNo;
            }
            buf += line;
            buf += '\n';
            if (!sqlite3_complete(buf.c_str())) continue;
            bool ok = statement(buf, interactive ? 0 : firstLine);
            buf.clear();
            /* A Ctrl-C that interrupted the statement was for it: the prompt
             * after it is a new one. */
            if (interactive) takeInterrupt();
            if (!ok && !interactive) return 1;
        }
        /* Input ended inside a statement: run what there is. */
        if (!buf.empty() && !statement(buf, interactive ? 0 : firstLine) && !interactive) return 1;
        return 0;
    }

  private:
    bool statement(const std::string &sql, int firstLine)
    {
        takeInterrupt();
        auto t0 = std::chrono::steady_clock::now();
        double user0 = 0, sys0 = 0;
        console::cpuTimes(&user0, &sys0);
        console::setRunning(db_);
        bool ok = sql::runScriptSql(db_, sql, firstLine, format_, stdout, stderr, requests_);
        console::setRunning(nullptr);
        if (timer_) {
            double user1 = 0, sys1 = 0;
            console::cpuTimes(&user1, &sys1);
            double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("Run Time: real %.3f user %.3f sys %.3f\n", real, user1 - user0, sys1 - sys0);
        }
        std::fflush(stdout);
        return ok;
    }

    bool error(const std::string &text, int lineNo, bool interactive)
    {
        if (interactive)
            std::fprintf(stderr, "error: %s\n", text.c_str());
        else
            std::fprintf(stderr, "error near line %d: %s\n", lineNo, text.c_str());
        return false;
    }

    bool dotCommand(const std::string &line, int lineNo, bool interactive)
    {
        std::vector<std::string> w = words(line);
        const std::string cmd = w.empty() ? "." : w[0];
        if (cmd == ".quit" || cmd == ".exit") {
            quit_ = true;
            return true;
        }
        if (cmd == ".help") {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (cmd == ".tables") {
            if (w.size() > 2) return error("usage: .tables [PATTERN]", lineNo, interactive);
            return tables(w.size() == 2 ? w[1] : "%", lineNo, interactive);
        }
        if (cmd == ".schema") {
            if (w.size() > 2) return error("usage: .schema [TABLE]", lineNo, interactive);
            return schema(w.size() == 2 ? w[1] : "%", lineNo, interactive);
        }
        if (cmd == ".mode") {
            if (w.size() == 1) {
                static const char *const names[] = {"table", "csv", "json", "line"};
                std::printf("current output mode: %s\n", names[static_cast<int>(format_)]);
                return true;
            }
            if (w.size() != 2 || !sql::parseFormat(lower(w[1]), &format_))
                return error("usage: .mode table|csv|json|line", lineNo, interactive);
            return true;
        }
        if (cmd == ".timer") {
            if (w.size() != 2 || (lower(w[1]) != "on" && lower(w[1]) != "off"))
                return error("usage: .timer on|off", lineNo, interactive);
            timer_ = lower(w[1]) == "on";
            return true;
        }
        if (cmd == ".read") {
            if (w.size() != 2) return error("usage: .read FILE", lineNo, interactive);
            if (depth_ >= kMaxDepth) return error(".read nested too deeply", lineNo, interactive);
            std::ifstream in(w[1], std::ios::binary);
            if (!in) return error("cannot read " + w[1], lineNo, interactive);
            StreamSource file(in);
            ++depth_;
            int rc = run(file, false);
            --depth_;
            return rc == 0;
        }
        return error("unknown command " + cmd + " (.help lists the commands)", lineNo, interactive);
    }

    /* The hub's tables (and views): the attached hub's, or those that read
     * a hub on a server. */
    std::vector<std::pair<std::string, std::string>> hubTables()
    {
        std::vector<std::pair<std::string, std::string>> out;
        if (!dataserver::clusterServer().empty()) {
            for (const std::string &n : sql::hubTableNames()) out.emplace_back(n, tableInfo(n));
            return out;
        }
        sqlite3_stmt *st = nullptr;
        const char *sql = "SELECT name, sql FROM hub.sqlite_schema WHERE type IN ('table', 'view') "
                          "AND name NOT LIKE 'sqlite_%' ORDER BY name";
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *n = sqlite3_column_text(st, 0), *s = sqlite3_column_text(st, 1);
                out.emplace_back(n ? reinterpret_cast<const char *>(n) : "", s ? reinterpret_cast<const char *>(s) : "");
            }
        sqlite3_finalize(st);
        return out;
    }

    bool tables(const std::string &pattern, int lineNo, bool interactive)
    {
        (void)lineNo;
        (void)interactive;
        std::vector<std::string> names;
        for (const subhost::OutTable *t : subhost::outTables()) names.push_back(t->table);
        for (const char *n : kFrontTables) names.push_back(n);
        for (const auto &h : hubTables()) names.push_back(h.first);
        names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string &n) { return !like(pattern, n); }),
                    names.end());
        size_t width = 0;
        for (const std::string &n : names) width = std::max(width, n.size());
        size_t perLine = std::max<size_t>(1, 80 / (width + 2));
        for (size_t i = 0; i < names.size(); ++i) {
            bool last = (i + 1) % perLine == 0 || i + 1 == names.size();
            std::printf("%-*s%s", last ? 0 : static_cast<int>(width + 2), names[i].c_str(), last ? "\n" : "");
        }
        return true;
    }

    /* Columns of an eponymous table of the connection, as CREATE TABLE. */
    std::string tableInfo(const std::string &name)
    {
        std::string sql = "CREATE TABLE " + name + "(";
        sqlite3_stmt *st = nullptr;
        int n = 0;
        if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?1)", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                sql += std::string(n++ ? ",\n  " : "\n  ") + reinterpret_cast<const char *>(sqlite3_column_text(st, 0)) +
                       " " + reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        }
        sqlite3_finalize(st);
        return sql + "\n);";
    }

    bool schema(const std::string &pattern, int lineNo, bool interactive)
    {
        size_t shown = 0;
        for (const subhost::OutTable *t : subhost::outTables()) {
            if (!like(pattern, t->table)) continue;
            std::string req;
            for (const char *const *r = t->required; r && *r; ++r) req += (req.empty() ? "" : ", ") + std::string(*r);
            std::printf("CREATE TABLE %s(  -- plug-in %s; required filters: %s", t->table, t->module,
                        req.empty() ? "none" : req.c_str());
            for (int i = 0; i < t->count; ++i)
                std::printf("%s\n  %s %s", i ? "," : "", t->columns[i].name, t->columns[i].type == 'I' ? "INTEGER" : "TEXT");
            std::printf("\n);\n");
            ++shown;
        }
        for (const char *name : kFrontTables)
            if (like(pattern, name)) {
                std::printf("%s\n", tableInfo(name).c_str());
                ++shown;
            }
        for (const auto &h : hubTables())
            if (like(pattern, h.first)) {
                std::printf("%s%s\n", h.second.c_str(), h.second.back() == ';' ? "" : ";");
                ++shown;
            }
        if (shown == 0) return error("no table matches " + pattern, lineNo, interactive);
        return true;
    }

    static constexpr int kMaxDepth = 16;
    sqlite3 *db_;
    sql::Format    format_;
    bool      requests_;
    bool      timer_ = false;
    bool      quit_ = false;
    int       depth_ = 0;
};

#ifdef QEL_HAVE_LIBEDIT
void setCompletionWords(Session &, sqlite3 *db)
{
    std::set<std::string> seen;
    std::vector<std::string> &out = completionWords();
    auto add = [&](const std::string &w) {
        if (seen.insert(w).second) out.push_back(w);
    };
    for (const subhost::OutTable *t : subhost::outTables()) add(t->table);
    for (const char *n : kFrontTables) add(n);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM hub.sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                           -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) add(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (!dataserver::clusterServer().empty())
        for (const std::string &n : sql::hubTableNames()) add(n);
    for (const subhost::OutTable *t : subhost::outTables())
        for (int i = 0; i < t->count; ++i) add(t->columns[i].name);
    for (const char *n : kFrontTables) {
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, n, -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW) add(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        st = nullptr;
    }
    for (const char *w : {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "ORDER", "GROUP", "BY", "HAVING", "LIMIT",
                          "JOIN", "LEFT", "ON", "AS", "DISTINCT", "COUNT", "SUM", "MAX", "MIN", "LIKE", "NULL", "IS",
                          "IN", "qel_time", "qel_trace", "qel_strict", "qel_warnings", "qel_cluster", ".help",
                          ".tables", ".schema", ".mode", ".timer", ".read", ".quit"})
        add(w);
}
#endif

} // namespace

bool hasLineEditing()
{
#ifdef QEL_HAVE_LIBEDIT
    return true;
#else
    return false;
#endif
}

int runShell(sqlite3 *db, const ShellOptions &options)
{
    Session session(db, options);
    console::InterruptScope handler;
    if (!console::isTerminal(0)) {
        StreamSource in(std::cin);
        return session.run(in, false);
    }
    if (!options.banner.empty()) std::printf("%s\n", options.banner.c_str());
    std::unique_ptr<Source> src;
#ifdef QEL_HAVE_LIBEDIT
    if (console::isTerminal(1)) {
        setCompletionWords(session, db);
        src = std::make_unique<EditTerminal>(options.historyFile);
    }
#endif
    if (!src) src = std::make_unique<PlainTerminal>();
    return session.run(*src, true);
}

int runScript(sqlite3 *db, const std::string &path, const ShellOptions &options)
{
    Session session(db, options);
    console::InterruptScope handler;
    if (path == "-") {
        StreamSource in(std::cin);
        return session.run(in, false);
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "error: cannot read %s\n", path.c_str());
        return 1;
    }
    StreamSource in(file);
    return session.run(in, false);
}

} // namespace front::cli
