/*
 * Keeps a set of open event devices and the matching records in space_mice() in step with a
 * folder. Each frame, pump_space_mice drains the folder watch, reads pending events through each
 * device's own decoder, passes the resulting reports to the parser under the device id, and
 * rescans when something changed. A rescan builds fresh lists, moves over the devices that are
 * still present, and swaps the lists in at the end. Devices and records are tied by id, not by
 * position.
 */
#include "present/space_mouse.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/log.h"
#include "present/input_devices.h"

std::string space_mouse_folder = "/dev/input";

namespace {

// Low byte first, clamped so that a large event value saturates instead of wrapping: -200 is
// 0xFF38 and goes out as 38 FF, while 40000 becomes 32767.
void put16(std::vector<uint8_t>& bytes, int32_t v) {
    const int16_t s = int16_t(std::clamp(v, -32768, 32767));
    bytes.push_back(uint8_t(uint16_t(s) & 0xFF));
    bytes.push_back(uint8_t(uint16_t(s) >> 8));
}

// One open event device.
struct OpenDevice {
    std::string path;
    int fd = -1;
    uint64_t id = 0;
    bool failed = false;
    SpaceMouseEventDecoder decoder;
    ~OpenDevice() {
        if (fd >= 0) close(fd);
    }
};

std::vector<std::unique_ptr<OpenDevice>> open_devices;
int watch_fd = -1;

// "event12" -> 12, else -1.
int event_number(const std::string& file) {
    if (!file.starts_with("event") || file.size() == 5) return -1;
    int n = 0;
    for (size_t i = 5; i < file.size(); ++i) {
        if (file[i] < '0' || file[i] > '9') return -1;
        n = n * 10 + (file[i] - '0');
        // Stopping here keeps n * 10 far from int overflow and lets the number fit the low 32 bits
        // of a device id.
        if (n > 1000000) return -1;
    }
    return n;
}

}  // namespace

std::vector<std::vector<uint8_t>> SpaceMouseEventDecoder::feed(const input_event& e) {
    std::vector<std::vector<uint8_t>> reports;
    if ((e.type == EV_ABS || e.type == EV_REL) && e.code <= 5) {
        // ABS_X .. ABS_RZ and REL_X .. REL_RZ share their codes 0 to 5.
        axes_[e.code] = e.value;
        named_[e.code] = true;
        relative_[e.code] = e.type == EV_REL;
    } else if (e.type == EV_KEY && e.code >= BTN_0 && e.code < BTN_0 + 32) {
        const uint32_t bit = 1u << (e.code - BTN_0);
        // Any non-zero value counts as held, so a key repeat (value 2) leaves the bit set.
        buttons_ = e.value ? (buttons_ | bit) : (buttons_ & ~bit);
    } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
        for (int group = 0; group < 2; ++group) {
            const int first = group * 3;
            if (!named_[first] && !named_[first + 1] && !named_[first + 2]) continue;
            std::vector<uint8_t> r{uint8_t(group + 1)};
            for (int a = first; a < first + 3; ++a) {
                // An absolute axis keeps its last value, because the kernel leaves unchanged axes
                // out of a frame. A relative axis has no event for "stopped", so silence must mean
                // 0.
                if (!named_[a] && relative_[a]) axes_[a] = 0;
                put16(r, axes_[a]);
                named_[a] = false;
            }
            reports.push_back(std::move(r));
        }
        // Compared at the sync, so several button events in one frame give a single report with
        // the final mask, sent as four bytes, low byte first.
        if (buttons_ != sent_buttons_) {
            std::vector<uint8_t> r{3};
            for (int b = 0; b < 4; ++b) r.push_back(uint8_t(buttons_ >> (8 * b)));
            sent_buttons_ = buttons_;
            reports.push_back(std::move(r));
        }
    }
    return reports;
}

bool read_space_mouse_events(int fd, SpaceMouseEventDecoder& decoder, uint64_t device) {
    input_event events[64];
    while (true) {
        const ssize_t n = read(fd, events, sizeof events);
        // EAGAIN means the queue is drained and EINTR leaves the rest for the next call. Other
        // errors mean the device is lost.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;  // the other end is gone
        for (size_t i = 0; i < size_t(n) / sizeof(input_event); ++i)
            for (const std::vector<uint8_t>& r : decoder.feed(events[i]))
                parse_space_mouse_report(space_mice(), device, r.data(), r.size());
        // A buffer that was not filled means nothing more was waiting; a full one may have left
        // events behind, so read again.
        if (size_t(n) < sizeof events) return true;
    }
}

void enumerate_space_mice() {
    std::vector<std::unique_ptr<OpenDevice>> kept;
    std::vector<Mouse3DState> list;
    std::error_code ec;
    std::vector<std::string> paths;
    // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(space_mouse_folder, ec)) {
        const int n = event_number(entry.path().filename().string());
        if (n >= 0) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        // Entries already moved to kept are null, hence the test of d. A failed entry does not
        // match, so its path is opened afresh below.
        auto old = std::find_if(open_devices.begin(), open_devices.end(),
                                [&](const auto& d) { return d && d->path == path && !d->failed; });
        if (old != open_devices.end()) {
            auto rec = std::find_if(space_mice().begin(), space_mice().end(),
                                    [&](const Mouse3DState& m) { return m.device == (*old)->id; });
            if (rec != space_mice().end()) list.push_back(*rec);
            kept.push_back(std::move(*old));
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // not readable: not ours to use
        input_id id{};
        if (ioctl(fd, EVIOCGID, &id) < 0 ||
            (!is_known_space_mouse(id.vendor, id.product) && !is_space_mouse_vendor(id.vendor, id.product))) {
            close(fd);
            continue;
        }
        auto device = std::make_unique<OpenDevice>();
        device->path = path;
        device->fd = fd;
        // Event number + 1 in the low 32 bits, then vendor, then product: event3 with vendor
        // 0x1234 and product 0x0056 gives 0x0056123400000004.
        device->id = uint64_t(event_number(std::filesystem::path(path).filename().string()) + 1) |
                     uint64_t(id.vendor) << 32 | uint64_t(id.product) << 48;
        Mouse3DState m;
        m.device = device->id;
        m.vendor = id.vendor;
        m.product = id.product;
        m.name = space_mouse_name(id.vendor, id.product);
        queue_input_device_message("+ " + m.name);
        list.push_back(m);
        kept.push_back(std::move(device));
    }
    // Must run before space_mice() is overwritten, since the names of the gone devices exist only
    // in the old records.
    for (const Mouse3DState& m : space_mice())
        if (std::none_of(list.begin(), list.end(), [&](const Mouse3DState& n) { return n.device == m.device; }))
            queue_input_device_message("- " + m.name);
    // Closes the descriptors of the entries that were not moved to kept.
    open_devices = std::move(kept);
    space_mice() = std::move(list);
}

void start_space_mouse_watch() {
    if (watch_fd < 0) {
        watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_ATTRIB matters because a new device node often becomes readable only when its
        // permissions are set after creation; that change triggers another attempt.
        if (watch_fd >= 0 &&
            inotify_add_watch(watch_fd, space_mouse_folder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
            close(watch_fd);
            watch_fd = -1;
        }
        std::error_code ec;
        if (watch_fd < 0 && std::filesystem::is_directory(space_mouse_folder, ec))
            log_line("[input] " + space_mouse_folder + " cannot be watched; 3D mice are found at start only");
    }
    // Scanning after the watch is set leaves no gap: a device that appears in between is reported
    // to the next pump.
    enumerate_space_mice();
}

void pump_space_mice() {
    bool changed = false;
    if (watch_fd >= 0) {
        alignas(inotify_event) char buffer[4096];
        while (read(watch_fd, buffer, sizeof buffer) > 0) changed = true;
    }
    for (auto& d : open_devices)
        if (!d->failed && !read_space_mouse_events(d->fd, d->decoder, d->id)) {
            // Only marked here, because enumerate_space_mice replaces the vector this loop is
            // walking.
            d->failed = true;
            changed = true;
        }
    if (changed) enumerate_space_mice();
}
