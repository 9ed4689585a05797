#pragma once
// Finding hosts on the local network: a hosting copy sends its beacon (a
// compact JSON object, keys "korvan", "port", "session", "user") as one UDP
// datagram to port 47801 once a second; a browsing copy listens on that port
// and keeps the hosts heard in the last 4 s.
//
// The beacon goes to the broadcast address when the session listens on every
// interface, to 127.0.0.1 when it listens on the loopback address only, and
// nowhere for any other bind address. Discovery reports no errors: a socket
// that cannot be made leaves the beacon unsent or the list as it is.

#include <string>
#include <vector>

inline constexpr int kBeaconPort = 47801;

struct DiscoveredHost {
    std::string text;     // the datagram as received
    std::string address;  // the sender's IPv4 address, dotted
    double seen = 0.0;    // steady_seconds when last heard
};

// Stores the beacon, with "port" set to the session port when it is a JSON
// object (anything else is stored as given).
void set_beacon_text(const std::string& text);
std::string beacon_text();

// The beacon thread of a host (started by start_session_server); stop joins it.
void start_session_beacon(const std::string& bind_address);
void stop_session_beacon();

// Starts or stops the listener thread; on twice starts one thread.
void set_session_browsing(bool on);
bool session_browsing();

// The hosts heard within the last 4 s (older entries are dropped first).
std::vector<DiscoveredHost> discovered_hosts();

// Test seam: the discovered list at a given clock reading.
std::vector<DiscoveredHost> discovered_hosts_at(double now);
// Test seam: records one heard datagram as the listener does.
void note_beacon(const std::string& text, const std::string& address, double now);
// The number of listener threads started so far in this process.
int browse_threads_started();
