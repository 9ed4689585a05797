/*
 * Announces a hosted session by UDP and gathers the announcements of others, each on a background
 * thread of its own. The sending thread fetches the stored beacon text again for every datagram,
 * so a new text goes out without a restart. The listening thread hands each datagram to
 * note_beacon, which refreshes or adds an entry in a shared list; asking for the list drops the
 * stale entries and returns a copy. Two mutexes guard the text and the list separately. An atomic
 * flag per thread ends its loop, and stopping clears the flag before joining.
 */
#include "collab/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "collab/session_net.h"
#include "platform/json_read.h"

using nlohmann::json;

namespace {

std::mutex beacon_mutex;
std::string beacon;
std::atomic<bool> beacon_on{false};
std::thread beacon_thread;

std::atomic<bool> browsing{false};
std::thread browse_thread;
// Counts listener threads over the whole process and is not reset when browsing stops.
std::atomic<int> browse_started{0};

std::mutex hosts_mutex;
std::vector<DiscoveredHost> hosts;

void session_beacon_loop(in_addr_t destination, bool broadcast) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    const int yes = 1;
    // The system refuses a datagram to the broadcast address unless the socket has this option;
    // loopback does not need it.
    if (broadcast) ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBeaconPort);
    to.sin_addr.s_addr = destination;
    while (beacon_on) {
        const std::string text = beacon_text();
        // While no text is stored nothing is sent, but the thread keeps running and picks up a
        // later text.
        if (!text.empty())
            ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // The one-second pause is cut into ten naps of 100 ms, so stop_session_beacon waits for
        // about one nap, not the whole second.
        for (int i = 0; i < 10 && beacon_on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(s);
}

void session_browse_loop() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    // Several sockets on one machine can then bind the beacon port, as two browsing copies need.
    // Both options must be set before bind.
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // A receive gives up after 300,000 microseconds (0.3 s), so the loop looks at browsing again
    // even on a silent network. Without this, the join in set_session_browsing could wait forever.
    timeval timeout{0, 300000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kBeaconPort);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(s);
        return;
    }
    char buffer[2048];
    while (browsing) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // One byte more than a beacon may have, so a longer datagram shows as too long.
        const ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        // A timeout or an empty datagram gives n <= 0. A datagram of 2048 bytes or more fills the
        // buffer and is skipped, since it may have been cut off; 2047 bytes still pass.
        if (n <= 0 || n > 2047) continue;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        note_beacon(std::string(buffer, size_t(n)), address, steady_seconds());
    }
    ::close(s);
}

}  // namespace

void set_beacon_text(const std::string& text) {
    json value;
    std::string error;
    read_json_text(text, "the session beacon", value, error);
    std::string stored = text;
    // Any "port" already present is overwritten. The JSON library keeps object keys sorted, so
    // dump writes "port" between "korvan" and "session". The port is read now, so a later change
    // of port shows only after another call.
    if (value.is_object()) {
        value["port"] = session_port();
        stored = value.dump();
    }
    std::lock_guard<std::mutex> lock(beacon_mutex);
    beacon = stored;
}

std::string beacon_text() {
    std::lock_guard<std::mutex> lock(beacon_mutex);
    return beacon;
}

void start_session_beacon(const std::string& bind_address) {
    // The old thread must be joined first: assigning to a std::thread that is still joinable
    // terminates the program. It also means that a bind address without a beacon still ends the
    // previous one.
    stop_session_beacon();
    in_addr_t destination = htonl(INADDR_BROADCAST);
    bool broadcast = true;
    if (!bind_address.empty()) {
        if (bind_address != "127.0.0.1") return;  // a single other interface: no beacon
        destination = htonl(INADDR_LOOPBACK);
        broadcast = false;
    }
    // Set before the thread starts, or its loop could find the flag false and end at once.
    beacon_on = true;
    beacon_thread = std::thread(session_beacon_loop, destination, broadcast);
}

void stop_session_beacon() {
    // The flag must fall before the join, which otherwise would not return. Calling this with no
    // thread running is harmless.
    beacon_on = false;
    if (beacon_thread.joinable()) beacon_thread.join();
}

void set_session_browsing(bool on) {
    if (on == browsing.load()) return;
    start_session_sockets();
    browsing = on;
    if (on) {
        if (browse_thread.joinable()) browse_thread.join();
        ++browse_started;
        browse_thread = std::thread(session_browse_loop);
    } else if (browse_thread.joinable()) {
        browse_thread.join();
    }
}

bool session_browsing() { return browsing.load(); }

void note_beacon(const std::string& text, const std::string& address, double now) {
    // A beacon nested deeper than any JSON is read is no session of ours.
    if (json_nesting_depth(text) > kJsonMaxDepth) return;
    std::lock_guard<std::mutex> lock(hosts_mutex);
    // Address and text together identify a host, so two sessions on one machine stay apart. A
    // changed text makes a new entry, and the old one ages out.
    for (DiscoveredHost& h : hosts)
        if (h.address == address && h.text == text) {
            h.seen = now;
            return;
        }
    hosts.push_back({text, address, now});
}

std::vector<DiscoveredHost> discovered_hosts_at(double now) {
    std::lock_guard<std::mutex> lock(hosts_mutex);
    // Exactly 4 s still counts as heard: with seen = 101.0 an entry stays at 105.0 and goes at
    // 105.01. The shared list itself is pruned, so a call with a late clock reading removes
    // entries for later callers too.
    std::erase_if(hosts, [&](const DiscoveredHost& h) { return now - h.seen > 4.0; });
    return hosts;
}

std::vector<DiscoveredHost> discovered_hosts() { return discovered_hosts_at(steady_seconds()); }

int browse_threads_started() { return browse_started.load(); }
