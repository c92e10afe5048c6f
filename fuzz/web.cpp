/*
 * The dashboard's request handling: requests of any method, path, headers
 * and body handed to qelhost serve's own server (its routes, host check,
 * header check, body limit and read-only SQL connection, serve() itself)
 * without a socket, over the scenario (two groups, two agents, one row in
 * each agent table of each real node).
 *
 * serve() runs once per process on a thread of its own, driven through
 * ServeOptions::drive: each request of an input is handed to that thread,
 * which feeds it to the server from memory and hands back what the server
 * wrote.  The server's options are the defaults but for a statement time
 * limit of 200 ms (a fuzzed recursive query would otherwise take the default
 * 5 s) and shared reads that are only shared while they run (each request
 * reads anew).
 *
 * What every answer must be:
 *   - an HTTP response with the page's headers (Content-Security-Policy);
 *     no 5xx status;
 *   - a JSON body, when it says it is one, that parses, is UTF-8 and holds
 *     no '<', '>' or '&' (the page puts its texts in the DOM);
 *   - never 200 to a POST of /api/sql or /api/heartbeat without the header
 *     "X-QEL-Dashboard: 1", nor to a Host that is not this machine by
 *     address or as localhost;
 * and after every request the nodes' files are as they were, the hub too
 * unless it was a heartbeat (or a statement that let the agents check in),
 * and the data server still has the cluster open.
 *
 * Input lines:
 *   R|METHOD|PATH[|VERSION]  starts a request (at most 4 per input); the
 *                            version defaults to HTTP/1.1
 *   H|NAME|VALUE             a header of the request; without a Host header
 *                            it gets "Host: 127.0.0.1:8642", and with a body
 *                            and no Content-Length one that fits
 *   B|BYTES                  its body (lines are joined with \n)
 *   X|BYTES                  a request of these raw bytes, sent as they are
 */
#include "fixture.h"

#include "front.h"
#include "heartbeat.h"
#include "dashboard.h"
#include "server.h"

#include <httplib.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kPort = 8642;

/* ---- the server, driven from memory ---- */

/* A connection whose bytes come from a string and go to another. */
class MemoryStream : public httplib::Stream {
  public:
    explicit MemoryStream(const std::string &in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = kPort;
    }
    socket_t socket() const override { return 0; }
    const std::string &out() const { return out_; }

  private:
    const std::string &in_;
    size_t             at_ = 0;
    std::string        out_;
};

/* The server's handling of one request read from a stream (a protected
 * member of the server, reached as a derived class may). */
struct Handling : httplib::Server {
    static void handle(httplib::Server &svr, httplib::Stream &strm)
    {
        bool closed = false;
        (svr.*(&Handling::process_request))(strm, true, closed, nullptr);
    }
};

/* The thread that runs serve() and the request it is handed. */
class Server {
  public:
    static Server &get()
    {
        static Server *s = new Server; /* its thread runs for the life of the process */
        return *s;
    }

    /* What the server wrote for `request`. */
    std::string answer(const std::string &request)
    {
        std::unique_lock<std::mutex> lock(m_);
        request_ = &request;
        answered_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return answered_ || ended_; });
        FUZZ_CHECK(!ended_, "serve() ended");
        return answer_;
    }

  private:
    Server()
    {
        front::web::ServeOptions o;
        o.dir = qelfuzz::Cluster::get().dir();
        o.port = kPort;
        o.maxAgeMillis = 0;
        o.limits.millis = 200;
        o.drive = [this](httplib::Server &svr) {
            std::unique_lock<std::mutex> lock(m_);
            for (;;) {
                cv_.wait(lock, [&] { return request_ != nullptr; });
                MemoryStream strm(*request_);
                Handling::handle(svr, strm);
                answer_ = strm.out();
                request_ = nullptr;
                answered_ = true;
                cv_.notify_all();
            }
            return true;
        };
        std::thread([this, o] {
            int rc = front::web::serve(o);
            std::lock_guard<std::mutex> lock(m_);
            ended_ = true;
            std::fprintf(stderr, "serve() returned %d\n", rc);
            cv_.notify_all();
        }).detach();
    }

    std::mutex              m_;
    std::condition_variable cv_;
    const std::string      *request_ = nullptr;
    bool                    answered_ = false, ended_ = false;
    std::string             answer_;
};

/* ---- what an answer must be ---- */

struct Response {
    int                                              status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string                                      body;

    std::string header(const char *name) const
    {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name) == 0) return h.second;
        return "";
    }
};

/* The last response in what the server wrote (a "100 Continue" may come first). */
Response parseResponse(const std::string &raw)
{
    Response r;
    size_t at = 0;
    for (;;) {
        size_t eol = raw.find("\r\n", at);
        FUZZ_CHECK(eol != std::string::npos && raw.compare(at, 9, "HTTP/1.1 ") == 0 && eol - at >= 12,
                   "no status line in: " + raw.substr(0, 200));
        r.status = std::atoi(raw.substr(at + 9, 3).c_str());
        r.headers.clear();
        at = eol + 2;
        for (;;) {
            eol = raw.find("\r\n", at);
            FUZZ_CHECK(eol != std::string::npos, "headers without their end: " + raw.substr(0, 200));
            if (eol == at) break;
            std::string line = raw.substr(at, eol - at);
            size_t colon = line.find(": ");
            FUZZ_CHECK(colon != std::string::npos, "header line without a colon: " + line);
            r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            at = eol + 2;
        }
        at += 2;
        if (r.status != 100) break;
    }
    r.body = raw.substr(at);
    std::string length = r.header("Content-Length");
    if (!length.empty()) FUZZ_CHECK(std::to_string(r.body.size()) == length, "body of another length than said");
    return r;
}

/* A JSON text: the value at `p` and nothing after it. */
class Json {
  public:
    explicit Json(const std::string &s) : s_(s) {}
    bool valid()
    {
        depth_ = 0;
        return value() && (blank(), at_ == s_.size());
    }

  private:
    void blank()
    {
        while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_]) && s_[at_]) ++at_;
    }
    bool lit(const char *w)
    {
        size_t n = std::strlen(w);
        if (s_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    bool value()
    {
        if (++depth_ > 200) return false;
        blank();
        if (at_ >= s_.size()) return false;
        bool ok;
        switch (s_[at_]) {
        case '{': ok = object(); break;
        case '[': ok = array(); break;
        case '"': ok = string(); break;
        case 't': ok = lit("true"); break;
        case 'f': ok = lit("false"); break;
        case 'n': ok = lit("null"); break;
        default: ok = number(); break;
        }
        --depth_;
        return ok;
    }
    bool object()
    {
        ++at_;
        blank();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            blank();
            if (at_ >= s_.size() || s_[at_] != '"' || !string()) return false;
            blank();
            if (at_ >= s_.size() || s_[at_++] != ':' || !value()) return false;
            blank();
            if (at_ >= s_.size()) return false;
            char c = s_[at_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
    bool array()
    {
        ++at_;
        blank();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            if (!value()) return false;
            blank();
            if (at_ >= s_.size()) return false;
            char c = s_[at_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }
    bool string()
    {
        ++at_;
        while (at_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') return ++at_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at_ >= s_.size()) return false;
                char e = s_[at_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (at_ >= s_.size() || qelfuzz::hexDigit(s_[at_++]) < 0) return false;
                } else if (!std::strchr("\"\\/bfnrt", e) || !e) {
                    return false;
                }
                continue;
            }
            size_t n = front::web::utf8Length(reinterpret_cast<const unsigned char *>(s_.data()) + at_,
                                                s_.size() - at_);
            if (n == 0) return false;
            at_ += n;
        }
        return false;
    }
    bool number()
    {
        size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        size_t digits = at_;
        while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        if (at_ == digits) return false;
        if (at_ < s_.size() && s_[at_] == '.') {
            size_t f = ++at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
            if (at_ == f) return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            size_t e = at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
            if (at_ == e) return false;
        }
        return at_ > start;
    }

    const std::string &s_;
    size_t             at_ = 0;
    int                depth_ = 0;
};

/* This machine as a Host header names it: 127.0.0.0/8 as a dotted
 * address, localhost or [::1], with the server's port. */
bool localHost(const std::string &host)
{
    const std::string port = ":" + std::to_string(kPort);
    if (host.size() <= port.size() || host.compare(host.size() - port.size(), port.size(), port) != 0) return false;
    std::string name = host.substr(0, host.size() - port.size());
    if (name == "localhost" || name == "[::1]") return true;
    int parts = 0;
    size_t at = 0;
    while (at <= name.size()) {
        size_t dot = name.find('.', at);
        if (dot == std::string::npos) dot = name.size();
        std::string part = name.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(part.c_str()) > 255)
            return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

/* The bytes of a node's or the hub's file that change with every commit
 * (the change counter of the header), or "" when it cannot be read. */
std::string fileVersion(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    char head[100];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head ? std::string(head + 24, 4) + std::string(head + 92, 8) : "";
}

/* ---- one request ---- */

struct Request {
    std::string                                      method, path, version = "HTTP/1.1";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string                                      body;
    bool                                             hasBody = false;
    bool                                             raw = false;
    std::string                                      rawBytes;

    /* The value of the first header of that name, as the server reads it:
     * without blanks around it. */
    std::string header(const char *name, bool *found = nullptr) const
    {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name) == 0) {
                if (found) *found = true;
                size_t b = h.second.find_first_not_of(" \t"), e = h.second.find_last_not_of(" \t");
                return b == std::string::npos ? "" : h.second.substr(b, e - b + 1);
            }
        if (found) *found = false;
        return "";
    }

    std::string bytes() const
    {
        if (raw) return rawBytes;
        std::string s = method + " " + path + " " + version + "\r\n";
        bool host = false, length = false;
        header("Host", &host);
        header("Content-Length", &length);
        if (!host) s += "Host: 127.0.0.1:" + std::to_string(kPort) + "\r\n";
        for (const auto &h : headers) s += h.first + ": " + h.second + "\r\n";
        if (!length && (hasBody || method == "POST")) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return s + "\r\n" + body;
    }
};

void check(const Request &q, const Response &r, bool hubMoved, bool checkedIn)
{
    const std::string what = q.raw ? "raw request" : q.method + " " + q.path;
    FUZZ_CHECK(r.status >= 100 && r.status < 500, what + ": status " + std::to_string(r.status) + "\n" + r.body);
    FUZZ_CHECK(!r.header("Content-Security-Policy").empty(), what + ": no Content-Security-Policy");
    if (r.header("Content-Type").rfind("application/json", 0) == 0 && r.header("Content-Encoding").empty() &&
        r.status != 206 && !r.body.empty()) {
        FUZZ_CHECK(Json(r.body).valid(), what + ": not JSON: " + r.body.substr(0, 400));
        FUZZ_CHECK(r.body.find_first_of("<>&") == std::string::npos, what + ": markup in JSON: " + r.body.substr(0, 400));
    }
    if (!q.raw && r.status == 200) {
        std::string path = q.path.substr(0, q.path.find('?'));
        if (q.method == "POST" && (path == "/api/sql" || path == "/api/heartbeat"))
            FUZZ_CHECK(q.header("X-QEL-Dashboard") == "1", what + ": answered without X-QEL-Dashboard: 1");
        bool given = false;
        std::string host = q.header("Host", &given);
        if (given) FUZZ_CHECK(localHost(host), what + ": answered for Host " + host);
    }
    bool heartbeat = r.status == 200 && r.body.find("\"nodeStatusFailures\":") != std::string::npos;
    FUZZ_CHECK(!hubMoved || heartbeat || checkedIn, what + ": the hub changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    static bool made = false;
    if (!made) {
        made = true;
        for (const char *n : {"RN01", "RN02"})
            for (const dataserver::TableDef *t : qelfuzz::agentTables()) c.node(n, qelfuzz::agentRow(*t, {}, n));
    }
    qelfuzz::scenarioHub(c);
    qelfuzz::resetState(true);

    std::vector<Request> requests;
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() >= 3 && f[0] == "R" && requests.size() < 4) {
            Request q;
            auto line = [](std::string v) {
                v.erase(std::remove_if(v.begin(), v.end(), [](char ch) { return ch == '\r' || ch == '\n'; }), v.end());
                return v;
            };
            q.method = line(f[1]);
            q.path = line(f[2]);
            if (f.size() > 3) q.version = line(f[3]);
            requests.push_back(std::move(q));
        } else if (f.size() == 2 && f[0] == "X" && requests.size() < 4) {
            Request q;
            q.raw = true;
            q.rawBytes = f[1];
            requests.push_back(std::move(q));
        } else if (requests.empty() || requests.back().raw) {
            continue;
        } else if (f.size() == 3 && f[0] == "H" && requests.back().headers.size() < 16) {
            /* One header each: a line break or a colon in the name would
             * make other headers than the checks see (raw requests try
             * those). */
            auto clean = [](std::string v, const char *drop) {
                v.erase(std::remove_if(v.begin(), v.end(), [&](char ch) { return ch && std::strchr(drop, ch); }),
                        v.end());
                return v;
            };
            requests.back().headers.emplace_back(clean(f[1], "\r\n: \t"), clean(f[2], "\r\n"));
        } else if (f.size() == 2 && f[0] == "B") {
            Request &q = requests.back();
            q.body += (q.hasBody ? "\n" : "") + f[1];
            q.hasBody = true;
        }
    }

    const std::string nodes[] = {dataserver::nodeDbPath("RN01"), dataserver::nodeDbPath("RN02")};
    const std::string before[] = {fileVersion(nodes[0]), fileVersion(nodes[1])};
    bool hubMoved = false;
    for (const Request &q : requests) {
        c.hubSettled();
        unsigned long long checkIns = front::sql::checkIns();
        std::string raw = Server::get().answer(q.bytes());
        /* A connection that closes before its first byte gets nothing. */
        if (raw.empty() && q.bytes().empty()) continue;
        Response r = parseResponse(raw);
        hubMoved = hubMoved || c.hubChanged();
        check(q, r, c.hubChanged(), front::sql::checkIns() != checkIns);
        for (int i = 0; i < 2; ++i) FUZZ_CHECK(fileVersion(nodes[i]) == before[i], nodes[i] + " changed");
        FUZZ_CHECK(dataserver::clusterDir() == c.dir(), "the open cluster is now '" + dataserver::clusterDir() + "'");
    }
    /* The hub as the scenario has it for the next input. */
    if (hubMoved) {
        c.hubForget();
        qelfuzz::scenarioHub(c);
    }
    return 0;
}
