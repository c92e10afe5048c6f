/*
 * audit.cpp - the audit trail (audit.h).
 */
#include "audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace front::web {

// max counts bytes of the input, not of the result: the quotes and escapes come on top, so a
// control byte counts as one but is written as four characters such as \x1b. Bytes from 0x80 up
// pass through unchanged.
std::string auditQuote(const std::string &s, size_t max)
{
    size_t n = s.size();
    if (n > max) {
        // s[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
        // character: for C3 A9 with max 1, s[1] is A9, so n drops to 0 and the character goes
        // whole.
        n = max;
        /* Back to the start of a UTF-8 character. */
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

bool Audit::open(const std::string &file, std::string *error)
{
    // With no file the members keep their initial values, descriptor 2 and the journal prefix; a
    // failed open leaves them so too.
    if (file.empty()) return true;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        *error = "cannot open the audit log " + file + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    journal_ = false;
    return true;
}

Audit::~Audit()
{
    // Descriptor 2 belongs to the process, so it stays open.
    if (fd_ != 2) ::close(fd_);
}

void Audit::log(const char *event, const std::string &user, const std::string &client, const std::string &outcome,
                const std::string *statement)
{
    auto    now = std::chrono::system_clock::now();
    time_t  t = std::chrono::system_clock::to_time_t(now);
    int     ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char when[96];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    // Exactly "ok" is written bare and at notice priority; other outcomes may carry text from
    // outside, so they are quoted and logged as warnings.
    bool        ok = outcome == "ok";
    std::string line;
    if (journal_) line = ok ? "<5>" : "<4>";
    line += "qelhost audit: time=";
    line += when;
    line += " event=";
    line += event;
    line += " user=" + (user.empty() ? std::string("-") : auditQuote(user, 256));
    line += " client=" + (client.empty() ? std::string("-") : auditQuote(client, 64));
    line += " outcome=" + (ok ? outcome : auditQuote(outcome, 512));
    if (statement) {
        line += " statement=" + auditQuote(*statement, kAuditStatementMax);
        line += " length=" + std::to_string(statement->size());
    }
    line += '\n';
    // The lock spans the whole loop, so a line that needs several writes is not mixed with one
    // from another thread using this object.
    std::lock_guard<std::mutex> lock(mutex_);
    /* One write per line: with O_APPEND, lines of other writers do not
     * interleave with it. */
    const char *p = line.data();
    size_t      left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace front::web
