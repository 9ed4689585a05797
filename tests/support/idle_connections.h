#pragma once
// Idle TCP connections held open by a test, as a hostile peer holds them:
// each connects from a loopback source address of its own choosing
// (127.0.0.0/8 all lies on the loopback interface) and then sends nothing.
// Connects are not waited for one by one, so a server that accepts slowly
// cannot stall the test. Header-only, POSIX.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct IdleConnections {
    std::vector<int> fds;

    IdleConnections() = default;
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;
    ~IdleConnections() {
        for (int fd : fds) ::close(fd);
    }

    // Room for many descriptors in this process (the soft limit raised to the hard one).
    static void allow_many_files() {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
            r.rlim_cur = r.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }

    // Opens count connections to 127.0.0.1:port, from the source addresses
    // given in turn; false when a socket could not be made.
    bool open(int port, int count, const std::vector<std::string>& from) {
        allow_many_files();
        for (int i = 0; i < count; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0) return false;
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from[size_t(i) % from.size()].c_str(), &source.sin_addr);
            if (::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(s);
                return false;
            }
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);  // in progress, or done
            fds.push_back(s);
        }
        return true;
    }

    // Waits until the server has closed at least count of them (so it has
    // accepted them all, and made room among them); false when the time ran out.
    bool wait_closed(size_t count, double seconds) {
        std::vector<bool> closed(fds.size(), false);
        size_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        while (n < count) {
            if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) return false;
            std::vector<pollfd> p;
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            ::poll(p.data(), p.size(), 50);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (closed[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char b;
                if (::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0) {
                    closed[i] = true;
                    ++n;
                }
            }
        }
        return true;
    }
};

// "127.0.<block>.1" to "127.0.<block>.<count>".
inline std::vector<std::string> loopback_addresses(int block, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back("127.0." + std::to_string(block) + "." + std::to_string(i));
    return out;
}
