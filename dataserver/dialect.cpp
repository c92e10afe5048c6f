/*
 * dialect.cpp - parsing the plug-ins' statements and writing them for the
 * back end that answers them (dialect.h).  It calls nothing of the data
 * server.
 */
#include "dialect.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace dataserver {

namespace {

enum class Tok { Word, Quoted, String, Punct, Space, Other };

struct Token {
    Tok         kind;
    size_t      begin, end; /* source bytes [begin, end) */
    const char *at;         /* the source's first byte */
    char        ch;         /* a Punct's character */
    std::string value;      /* a literal or quoted name with its doubled quotes undone */
};

bool wordChar(unsigned char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80 ||
           (!first && ((c >= '0' && c <= '9') || c == '$' || c == '#' || c == '@'));
}

bool lex(const std::string &s, std::vector<Token> *out, std::string *error)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        Token t{Tok::Other, i, i, s.data() + i, '\0', {}};
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            while (i < n && std::strchr(" \t\n\r\f\v", s[i]) && s[i] != '\0')
                ++i;
            t.kind = Tok::Space;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            t.kind = Tok::Space;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string::npos) {
                *error = "unterminated comment";
                return false;
            }
            i = e + 2;
            t.kind = Tok::Space;
        } else if (c == '\'' || c == '"') {
            t.kind = c == '\'' ? Tok::String : Tok::Quoted;
            ++i;
            for (;;) {
                if (i >= n) {
                    *error = c == '\'' ? "unterminated string literal" : "unterminated quoted name";
                    return false;
                }
                if (static_cast<unsigned char>(s[i]) == c) {
                    if (i + 1 < n && static_cast<unsigned char>(s[i + 1]) == c) {
                        t.value += s[i];
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.value += s[i++];
            }
        } else if (wordChar(c, true)) {
            while (i < n && wordChar(static_cast<unsigned char>(s[i]), false))
                ++i;
            t.kind = Tok::Word;
        } else if (c >= '0' && c <= '9') {
            while (i < n && ((s[i] >= '0' && s[i] <= '9') || wordChar(static_cast<unsigned char>(s[i]), true)))
                ++i;
            t.kind = Tok::Other;
        } else {
            ++i;
            t.kind = Tok::Punct;
            t.ch = static_cast<char>(c);
        }
        t.end = i;
        out->push_back(std::move(t));
    }
    return true;
}

bool isWord(const Token &t, const char *w)
{
    const size_t n = std::strlen(w);
    return t.kind == Tok::Word && t.end - t.begin == n && strncasecmp(t.at, w, n) == 0;
}
bool isPunct(const Token &t, char c) { return t.kind == Tok::Punct && t.ch == c; }
bool isName(const Token &t) { return t.kind == Tok::Word || t.kind == Tok::Quoted; }
/* A name as written, or a quoted name without its quotes. */
std::string nameOf(const Token &t)
{
    return t.kind == Tok::Word ? std::string(t.at, t.end - t.begin) : t.value;
}
/* Takes a token out of the statement. */
void drop(Token *t)
{
    t->kind = Tok::Space;
    t->value.clear();
    t->ch = '\0';
    t->end = t->begin;
}

/* The quoted SQL literal of a host LIKE pattern as a GLOB pattern. */
std::string globLiteral(const std::string &pattern)
{
    std::string g = "'";
    for (char ch : pattern) {
        switch (ch) {
        case '?': g += "[?]"; break;
        case '[': g += "[[]"; break;
        case '\'': g += "''"; break;
        default: g += ch; break;
        }
    }
    return g + "'";
}

/* The quoted SQL literal of a host LIKE pattern as a PostgreSQL LIKE
 * pattern with '\' as its escape: '*' becomes '%', and '%', '_' and '\'
 * stand for themselves. */
std::string likeLiteral(const std::string &pattern)
{
    std::string g = "'";
    for (char ch : pattern) {
        switch (ch) {
        case '*': g += '%'; break;
        case '%': g += "\\%"; break;
        case '_': g += "\\_"; break;
        case '\\': g += "\\\\"; break;
        case '\'': g += "''"; break;
        default: g += ch; break;
        }
    }
    return g + "' ESCAPE '\\'";
}

} // namespace

bool translate(const std::string &sql, Dialect dialect, Translated *out, std::string *error)
{
    std::vector<Token> toks;
    toks.reserve(sql.size() / 2 + 8);
    if (!lex(sql, &toks, error))
        return false;
    std::vector<size_t> sig; /* indexes of the tokens that are not blank */
    sig.reserve(toks.size());
    for (size_t i = 0; i < toks.size(); ++i)
        if (toks[i].kind != Tok::Space)
            sig.push_back(i);
    if (sig.empty() || !isWord(toks[sig[0]], "SELECT")) {
        *error = "only SELECT statements are answered";
        return false;
    }
    /* The closing semicolon is dropped; any other one would start a second statement. */
    if (isPunct(toks[sig.back()], ';')) {
        drop(&toks[sig.back()]);
        sig.pop_back();
    }
    for (size_t k : sig)
        if (isPunct(toks[k], ';')) {
            *error = "only one statement is answered";
            return false;
        }

    /* FROM schema.table at the outermost level. */
    size_t from = sig.size();
    int depth = 0;
    for (size_t j = 0; j < sig.size(); ++j) {
        const Token &t = toks[sig[j]];
        if (isPunct(t, '('))
            ++depth;
        else if (isPunct(t, ')'))
            --depth;
        else if (depth == 0 && isWord(t, "FROM")) {
            from = j;
            break;
        }
    }
    if (from + 3 >= sig.size() || !isName(toks[sig[from + 1]]) ||
        !isPunct(toks[sig[from + 2]], '.') || !isName(toks[sig[from + 3]])) {
        *error = "the table must be named as schema.table after FROM";
        return false;
    }
    out->schema = nameOf(toks[sig[from + 1]]);
    out->table = nameOf(toks[sig[from + 3]]);

    /* AT('node') right after the table: taken out of the statement. */
    size_t j = from + 4;
    if (j < sig.size() && isWord(toks[sig[j]], "AT")) {
        if (j + 3 >= sig.size() || !isPunct(toks[sig[j + 1]], '(') || toks[sig[j + 2]].kind != Tok::String ||
            !isPunct(toks[sig[j + 3]], ')')) {
            *error = "AT must be followed by ('node')";
            return false;
        }
        out->hasAt = true;
        out->node = toks[sig[j + 2]].value;
        for (size_t k = sig[j]; k <= sig[j + 3]; ++k)
            drop(&toks[k]);
    }

    /* LIKE 'pattern' runs as GLOB with the host's wildcard in SQLite, and as
     * LIKE with an escape in PostgreSQL.  PostgreSQL's CHAR values carry
     * their padding into LIKE, so a pattern that does not end in the
     * wildcard sees the value before LIKE or NOT LIKE (a column, qualified
     * or not, or a parenthesized expression) without its trailing blanks,
     * as SQLite sees a value stored without them. */
    std::vector<std::string> replaced(toks.size());
    std::vector<bool>        isReplaced(toks.size(), false);
    for (size_t k = 0; k + 1 < sig.size(); ++k) {
        const Token &t = toks[sig[k]];
        if (isWord(t, "LIKE") && toks[sig[k + 1]].kind == Tok::String) {
            const std::string &pattern = toks[sig[k + 1]].value;
            isReplaced[sig[k]] = isReplaced[sig[k + 1]] = true;
            if (dialect == Dialect::Sqlite) {
                replaced[sig[k]] = "GLOB";
                replaced[sig[k + 1]] = globLiteral(pattern);
                continue;
            }
            replaced[sig[k]] = "LIKE";
            replaced[sig[k + 1]] = likeLiteral(pattern);
            if (!pattern.empty() && pattern.back() == '*') continue;
            /* The value before LIKE (or NOT LIKE): a column, a qualified
             * column, or a parenthesized expression or function call. */
            size_t lhs = k;
            if (lhs > 0 && isWord(toks[sig[lhs - 1]], "NOT")) --lhs;
            if (lhs == 0) continue;
            size_t last = lhs - 1, first = last;
            if (isName(toks[sig[last]]) && !isWord(toks[sig[last]], "NOT")) {
                if (last >= 2 && isPunct(toks[sig[last - 1]], '.') && isName(toks[sig[last - 2]])) first = last - 2;
            } else if (isPunct(toks[sig[last]], ')')) {
                int open = 0;
                size_t at = last + 1;
                while (at > 0) {
                    --at;
                    if (isPunct(toks[sig[at]], ')')) ++open;
                    if (isPunct(toks[sig[at]], '(') && --open == 0) break;
                }
                if (open != 0) continue;
                /* A function's name goes with its parentheses; a keyword
                 * before them does not. */
                bool function = at > 0 && isName(toks[sig[at - 1]]);
                for (const char *kw : {"WHERE", "AND", "OR", "NOT", "ON", "WHEN", "THEN", "ELSE", "HAVING", "SELECT"})
                    function = function && !isWord(toks[sig[at - 1]], kw);
                first = function ? at - 1 : at;
            } else {
                continue;
            }
            auto original = [&](size_t i) { return sql.substr(toks[i].begin, toks[i].end - toks[i].begin); };
            size_t a = sig[first], b = sig[last];
            if (isReplaced[a] || isReplaced[b]) continue;
            replaced[a] = "RTRIM(" + original(a) + (a == b ? ")" : "");
            isReplaced[a] = true;
            if (a != b) {
                replaced[b] = original(b) + ")";
                isReplaced[b] = true;
            }
        }
    }

    /* col = 'value' (or t.col = 'value') after FROM: a parameter in SQLite. */
    out->params.clear();
    bool ownParams = false; /* a statement with parameters of its own runs as sent */
    for (size_t k : sig)
        for (char c : {'?', ':', '@', '$', '#'})
            ownParams = ownParams || isPunct(toks[k], c);
    if (dialect == Dialect::Sqlite && !ownParams)
        for (size_t k = from + 2; k < sig.size(); ++k) {
            const Token &t = toks[sig[k]];
            if (t.kind != Tok::String || isReplaced[sig[k]] || !isPunct(toks[sig[k - 1]], '=') ||
                !isName(toks[sig[k - 2]]))
                continue;
            replaced[sig[k]] = "?";
            isReplaced[sig[k]] = true;
            out->params.push_back(t.value);
        }

    std::string text;
    text.reserve(sql.size() + 16);
    for (size_t k = 0; k < toks.size(); ++k) {
        if (isReplaced[k])
            text += replaced[k];
        else
            text.append(sql, toks[k].begin, toks[k].end - toks[k].begin);
    }
    out->text = text;
    return true;
}

} // namespace dataserver
