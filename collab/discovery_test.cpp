// The discovery beacon and the list of hosts heard, on loopback in the test's
// own network namespace (the environment is set up by session_net_test.cpp).

#include "collab/discovery.h"

#include <gtest/gtest.h>

#include "collab/session_net.h"
#include "collab/session_test_peer.h"

using namespace session_test;

namespace {

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        set_session_bind_address("127.0.0.1");
    }
    // Runs after a skipped test as well. The message queue is polled until it is empty, so that
    // leftovers of one test do not reach the next.
    void TearDown() override {
        set_session_browsing(false);
        stop_session_net();
        SessionMessage m;
        while (poll_session_message(m)) {
        }
    }
};

TEST_F(Discovery, TheBeaconGainsThePortBetweenKorvanAndSession) {
    std::string error;
    ASSERT_TRUE(start_session_server(R"({"korvan":1,"session":"Review","user":"ann"})", error)) << error;
    EXPECT_EQ(beacon_text(), R"({"korvan":1,"port":47800,"session":"Review","user":"ann"})");
    // Text that is not a JSON object must come back untouched, without a port.
    set_beacon_text("not json");
    EXPECT_EQ(beacon_text(), "not json");
}

TEST_F(Discovery, OneEntryPerHostThatAgesOutFourSecondsAfterItsLastBeacon) {
    // The counter covers the whole process, so the test compares with its value at the start
    // instead of with 1.
    const int threads_before = browse_threads_started();
    set_session_browsing(true);
    set_session_browsing(true);
    EXPECT_EQ(browse_threads_started(), threads_before + 1);  // on twice: one listener

    std::string error;
    ASSERT_TRUE(start_session_server(R"({"korvan":1,"session":"Review","user":"ann"})", error)) << error;
    const std::string expected = R"({"korvan":1,"port":47800,"session":"Review","user":"ann"})";
    auto heard = [&] {
        for (const DiscoveredHost& h : discovered_hosts())
            if (h.text == expected) return true;
        return false;
    };
    // Beacons leave about a second apart, so 3 s leaves room for one or two to be missed.
    const auto started = Clock::now();
    while (!heard() && seconds_since(started) < 3.0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(heard());
    std::vector<DiscoveredHost> hosts = discovered_hosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].address, "127.0.0.1");
    const double first_seen = hosts[0].seen;
    // The next beacon (a second later) moves the same entry on.
    auto seen_at = [] {
        const std::vector<DiscoveredHost> now = discovered_hosts();
        return now.empty() ? -1.0 : now[0].seen;
    };
    while (seen_at() == first_seen && seconds_since(started) < 5.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hosts = discovered_hosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_GT(hosts[0].seen, first_seen);

    // Sending ends before last is read; a further beacon would move seen on, and the entry would
    // outlive last + 4.01.
    stop_session_net();
    const double last = seen_at();
    ASSERT_GT(last, 0.0);
    // The order of these two checks matters, because the second call erases the entry for good.
    EXPECT_EQ(discovered_hosts_at(last + 4.0).size(), 1u);  // exactly 4 s old stays
    EXPECT_TRUE(discovered_hosts_at(last + 4.01).empty());
}

TEST_F(Discovery, AnotherBeaconTextFromTheSameAddressIsAnotherEntry) {
    // The clock readings are invented, so no thread or waiting is involved. The second call
    // refreshes the entry "a" to 101.0 instead of adding another.
    note_beacon("a", "10.0.0.9", 100.0);
    note_beacon("a", "10.0.0.9", 101.0);
    note_beacon("b", "10.0.0.9", 101.5);
    std::vector<DiscoveredHost> hosts = discovered_hosts_at(102.0);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].seen, 101.0);
    // At 105.2 the entry "a" is 4.2 s old and dropped, while "b" is 3.7 s old and stays.
    hosts = discovered_hosts_at(105.2);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].text, "b");
    // This also leaves the shared list empty for whichever test runs next.
    EXPECT_TRUE(discovered_hosts_at(200.0).empty());
}

}  // namespace
