/*
 * audit.h - the audit trail of qelhost serve: who ran which heartbeat and
 * which SQL statement through the dashboard, and which logins failed.
 *
 * One line per event:
 *
 *   time=2026-12-14T21:50:01.123Z event=sql user="alice" client=10.1.2.3
 *     outcome=ok statement="SELECT ..." length=17
 *
 * (on one line).  Values that come from outside (user names, statements,
 * error messages) are quoted, with backslash, double quote and every control
 * character escaped (\\, \", \n, \xHH), so a statement holding a newline
 * cannot forge a line of its own.  A statement longer than kAuditStatementMax
 * bytes is cut there; length= gives its full length.
 *
 * By default the lines go to standard error with a priority prefix as the
 * systemd journal reads it ("<5>" notice for what went through, "<4>"
 * warning for what failed or was refused); with a file, to the file
 * (appended, no prefix).
 */
#ifndef QEL_FRONT_WEB_AUDIT_H
#define QEL_FRONT_WEB_AUDIT_H

#include <cstddef>
#include <mutex>
#include <string>

namespace front::web {

constexpr size_t kAuditStatementMax = 1024;

class Audit {
  public:
    /* Empty `file`: standard error. */
    bool open(const std::string &file, std::string *error);
    ~Audit();

    /* `event`: "sql", "heartbeat" or "login"; `user` empty for "-";
     * `outcome` "ok" or a failure ("refused", "failed", "error: ..."). */
    void log(const char *event, const std::string &user, const std::string &client, const std::string &outcome,
             const std::string *statement = nullptr);

  private:
    int        fd_ = 2;
    bool       journal_ = true;
    std::mutex mutex_;
};

/* `s` quoted for an audit line, cut to `max` bytes (never inside a UTF-8
 * character). */
std::string auditQuote(const std::string &s, size_t max = std::string::npos);

} // namespace front::web

#endif
