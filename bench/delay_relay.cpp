/*
 * delay_relay.cpp - a TCP relay on the loopback interface that holds every
 * chunk of bytes for a fixed delay before passing it on, each way: a
 * network between the host and a server with a known round-trip time.
 *
 *   delay_relay LISTEN_PORT TARGET DELAY_US
 *
 * TARGET is a Unix socket path or HOST:PORT on this machine.  A round trip
 * through the relay takes 2 x DELAY_US more than without it.  Runs until
 * killed; accepts any number of connections.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string       bytes;
};

/* One direction of one connection. */
struct Pipe {
    int               from = -1, to = -1;
    std::deque<Chunk> held;
    bool              closed = false; /* `from` ended: close `to` once held is sent */
};

int connectTarget(const std::string &target)
{
    size_t colon = target.rfind(':');
    if (target.find('/') != std::string::npos || colon == std::string::npos) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        std::snprintf(u.sun_path, sizeof u.sun_path, "%s", target.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&u), sizeof u) == 0) return fd;
        close(fd);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_relay LISTEN_PORT TARGET DELAY_US\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string target = argv[2];
    const auto delay = std::chrono::microseconds(std::atol(argv[3]));

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); /* this machine only */
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 512) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    std::vector<Pipe> pipes; /* 2k: client to server, 2k+1: server to client */
    std::vector<char> buf(1 << 16);
    for (;;) {
        /* Wake for input, or when the next held chunk is due. */
        auto now = Clock::now();
        long long waitNs = -1;
        for (const Pipe &p : pipes)
            if (!p.held.empty()) {
                long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(p.held.front().due - now).count();
                if (ns < 0) ns = 0;
                if (waitNs < 0 || ns < waitNs) waitNs = ns;
            }
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Pipe &p : pipes) fds.push_back({p.closed ? -1 : p.from, POLLIN, 0});
        /* ppoll: a timeout in nanoseconds, for delays under a millisecond. */
        timespec ts{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        ppoll(fds.data(), fds.size(), waitNs < 0 ? nullptr : &ts, nullptr);
        if (fds[0].revents & POLLIN) {
            int client = accept(listener, nullptr, nullptr);
            if (client >= 0) {
                int server = connectTarget(target);
                if (server < 0) {
                    close(client);
                } else {
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    pipes.push_back(Pipe{client, server, {}, false});
                    pipes.push_back(Pipe{server, client, {}, false});
                }
            }
        }
        now = Clock::now();
        for (size_t i = 0; i + 1 < fds.size() && i < pipes.size(); ++i) {
            Pipe &p = pipes[i];
            if (p.closed || !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p.from, buf.data(), buf.size());
            if (n > 0)
                p.held.push_back(Chunk{now + delay, std::string(buf.data(), static_cast<size_t>(n))});
            else
                p.closed = true;
        }
        now = Clock::now();
        for (Pipe &p : pipes) {
            while (!p.held.empty() && p.held.front().due <= now) {
                const std::string &b = p.held.front().bytes;
                size_t off = 0;
                while (off < b.size()) {
                    ssize_t w = write(p.to, b.data() + off, b.size() - off);
                    if (w <= 0) break;
                    off += static_cast<size_t>(w);
                }
                p.held.pop_front();
            }
        }
        /* A connection ends when both ways have ended and nothing is held. */
        for (size_t k = 0; k + 1 < pipes.size();) {
            Pipe &up = pipes[k], &down = pipes[k + 1];
            if ((up.closed && up.held.empty()) || (down.closed && down.held.empty())) {
                if (up.held.empty() && down.held.empty()) {
                    close(up.from);
                    close(up.to);
                    pipes.erase(pipes.begin() + static_cast<std::ptrdiff_t>(k),
                                pipes.begin() + static_cast<std::ptrdiff_t>(k + 2));
                    continue;
                }
            }
            k += 2;
        }
    }
}
