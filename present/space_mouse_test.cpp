// 3D mice through recorded input-event streams: the decoder's reports must
// give the axes the device's own HID reports give, events read through a
// pipe reach the record, and a folder without event devices lists nothing.

#include "present/space_mouse.h"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "present/input_devices.h"
#include "tests/support/temp_dir.h"

namespace {

input_event ev(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
input_event sync() { return ev(EV_SYN, SYN_REPORT, 0); }

// Builds the expected report bytes independently of the decoder, low byte first: -200 becomes 38
// FF after the id.
std::vector<uint8_t> hid(uint8_t id, std::initializer_list<int16_t> values) {
    std::vector<uint8_t> r{id};
    for (int16_t v : values) {
        r.push_back(uint8_t(uint16_t(v) & 0xFF));
        r.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return r;
}

// The record after the stream went through a decoder.
Mouse3DState decoded(const std::vector<input_event>& stream) {
    std::vector<Mouse3DState> mice(1);
    // The parser is given device id 1 below, so the single record has to carry the same id.
    mice[0].device = 1;
    SpaceMouseEventDecoder d;
    for (const input_event& e : stream)
        for (const auto& r : d.feed(e)) parse_space_mouse_report(mice, 1, r.data(), r.size());
    return mice[0];
}

// The reference side uses the same parser as decoded(), so a difference between the two can only
// come from the decoder's reports.
Mouse3DState from_reports(const std::vector<std::vector<uint8_t>>& reports) {
    std::vector<Mouse3DState> mice(1);
    mice[0].device = 1;
    for (const auto& r : reports) parse_space_mouse_report(mice, 1, r.data(), r.size());
    return mice[0];
}

// Exact comparison is right even for the axes, since equal report numbers pass through the same
// arithmetic on both sides.
void expect_same(const Mouse3DState& a, const Mouse3DState& b, const char* name) {
    EXPECT_EQ(a.translation, b.translation) << name;
    EXPECT_EQ(a.rotation, b.rotation) << name;
    EXPECT_EQ(a.buttons, b.buttons) << name;
    EXPECT_EQ(a.pressed, b.pressed) << name;
}

TEST(SpaceMouseEvents, RecordedStreamsGiveTheAxesOfTheHidReports) {
    struct Case {
        const char* name;
        std::vector<input_event> stream;
        std::vector<std::vector<uint8_t>> reports;
    };
    // Only end states are compared, so the reference may leave out reports that a later one
    // replaces: in the second case the first frame's X = 100, Y = 0 is superseded by 100, 30, 0.
    // The button case lists all three masks, 1, then 1 | 2 = 3, then 2, so that the press edges
    // are compared as well.
    const Case cases[] = {
        {"absolute, all six in one frame",
         {ev(EV_ABS, ABS_X, 100), ev(EV_ABS, ABS_Y, -200), ev(EV_ABS, ABS_Z, 350), ev(EV_ABS, ABS_RX, 35),
          ev(EV_ABS, ABS_RY, -70), ev(EV_ABS, ABS_RZ, 700), sync()},
         {hid(1, {100, -200, 350}), hid(2, {35, -70, 700})}},
        {"absolute values persist across frames",
         {ev(EV_ABS, ABS_X, 100), ev(EV_ABS, ABS_RZ, 50), sync(), ev(EV_ABS, ABS_Y, 30), sync()},
         {hid(1, {100, 30, 0}), hid(2, {0, 0, 50})}},
        {"relative axes not named in their group read 0",
         {ev(EV_REL, REL_X, 100), ev(EV_REL, REL_Y, 40), sync(), ev(EV_REL, REL_Y, 20), sync(),
          ev(EV_REL, REL_RZ, -90), sync()},
         {hid(1, {0, 20, 0}), hid(2, {0, 0, -90})}},
        {"buttons and their press edges",
         {ev(EV_KEY, BTN_0, 1), sync(), ev(EV_KEY, BTN_1, 1), sync(), ev(EV_KEY, BTN_0, 0), sync()},
         {{3, 1}, {3, 3}, {3, 2}}},
        {"a lone sync sends nothing", {sync(), sync()}, {}},
    };
    for (const Case& c : cases) expect_same(decoded(c.stream), from_reports(c.reports), c.name);
}

TEST(SpaceMouseEvents, EventsReadThroughADescriptorReachTheRecord) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    space_mice().assign(1, Mouse3DState{});
    // The same id is passed to the reader below; it is what connects the events to this record.
    space_mice()[0].device = 9;
    const input_event stream[] = {ev(EV_ABS, ABS_X, 700), ev(EV_ABS, ABS_Y, -350), ev(EV_KEY, BTN_1, 1), sync()};
    ASSERT_EQ(write(fds[1], stream, sizeof stream), ssize_t(sizeof stream));
    // The reader loops until nothing is pending and so needs a descriptor that does not block.
    // These four events fill only part of its 64-event buffer, so one read is enough.
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    SpaceMouseEventDecoder d;
    EXPECT_TRUE(read_space_mouse_events(fds[0], d, 9));  // nothing more pending is fine
    // The expected values show 350 counts as 1.0 with the sign of y turned, and 700 as 1.5, not
    // 2.0.
    EXPECT_FLOAT_EQ(space_mice()[0].translation.x, 1.5f);
    EXPECT_FLOAT_EQ(space_mice()[0].translation.y, 1.0f);
    // BTN_1 is bit 1 of the mask, hence 2.
    EXPECT_EQ(space_mice()[0].buttons, 2u);
    // With no writer left, read returns 0, which the reader reports as the end of the device.
    close(fds[1]);
    EXPECT_FALSE(read_space_mouse_events(fds[0], d, 9));  // the device went away
    close(fds[0]);
    space_mice().clear();
}

TEST(SpaceMouseEvents, AFolderWithoutEventDevicesListsNothing) {
    TempDir dir("space_mouse_test");
    // Passes the name filter and opens, but the id ioctl fails on a regular file. "mouse0" is
    // already dropped by its name.
    std::ofstream(dir.path / "event0") << "not a device";
    std::ofstream(dir.path / "mouse0") << "";
    const std::string saved = space_mouse_folder;
    space_mouse_folder = dir.path.string();
    space_mice().clear();
    // Discards messages left by earlier tests, so the check below sees only those of this scan.
    // Clearing the records first likewise prevents "- name" messages.
    take_input_device_messages();
    enumerate_space_mice();
    EXPECT_TRUE(space_mice().empty());
    EXPECT_TRUE(take_input_device_messages().empty());
    // A folder that does not exist must also end in an empty list, without an exception.
    space_mouse_folder = (dir.path / "missing").string();
    enumerate_space_mice();
    EXPECT_TRUE(space_mice().empty());
    // The folder is a global, so later tests would otherwise scan the temporary path.
    space_mouse_folder = saved;
}

}  // namespace
