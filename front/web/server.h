/*
 * server.h - qelhost serve: the dashboard of a cluster over HTTP.
 *
 * One page (HTML, script and style built into the program) that refreshes
 * itself every few seconds from GET /api/state; POST /api/heartbeat runs a
 * heartbeat, POST /api/sql one statement of the SQL box.  The POSTs need
 * the header "X-QEL-Dashboard: 1", which a page of another site cannot send
 * without the server's consent.  Every answer comes from one guarded
 * connection (guard.h), one request at a time; viewers that ask for the
 * same answer at the same time share one read (shared.h), and a read that
 * finished at most maxAgeMillis ago answers again.
 *
 * With a web configuration (webconfig.h) it serves HTTPS and asks for a
 * login; an address other than loopback needs both, or --insecure.
 * Connections pass a gate (gate.h) before a worker takes them; heartbeats,
 * statements and failed logins go to the audit trail (audit.h).
 *
 * The server listens on 127.0.0.1 unless told otherwise, prints its address
 * when it listens, and ends on SIGINT or SIGTERM: the running statement is
 * interrupted, the workers are joined, the connection and the cluster are
 * closed; the exit status is then 0.
 */
#ifndef QEL_FRONT_WEB_SERVER_H
#define QEL_FRONT_WEB_SERVER_H

#include "guard.h"

#include <functional>
#include <string>

namespace httplib {
class Server;
}

namespace front::web {

constexpr int kDefaultPort = 8642;
/* How long a finished read of the state or of a statement answers again:
 * well under the page's refresh, so a viewer never sees its own last
 * answer twice, long enough that viewers refreshing together share it. */
constexpr int kDefaultMaxAgeMillis = 1000;

struct ServeOptions {
    std::string dir;
    std::string bind = "127.0.0.1";
    int         port = kDefaultPort; /* 0: any free port */
    int         refreshSeconds = 5;
    int         maxAgeMillis = kDefaultMaxAgeMillis; /* 0: share only reads that are running */
    Limits      limits;
    std::string webConfig; /* --web-config: TLS and logins (webconfig.h) */
    std::string auditLog;  /* --audit-log: the audit trail's file; empty: stderr */
    bool        insecure = false; /* --insecure: plain HTTP without logins off loopback */
    /* When set, called on the server once it is set up, in place of
     * listening: serve() ends when it returns, with 0 when it returned true.
     * Lets a caller hand the server requests without a socket (the request
     * handling's fuzz target). */
    std::function<bool(httplib::Server &)> drive;
};

/* Serves until SIGINT or SIGTERM; the exit status (0, or 1 when the
 * cluster cannot be opened or the address not be listened on). */
int serve(const ServeOptions &options);

} // namespace front::web

#endif
