#pragma once
// 3D mice through the Linux input-event devices (/dev/input/event*): each
// device is opened read-only and non-blocking; one counts when its vendor
// and product are a known 3D mouse or carry a 3D-mouse vendor id. Its axis
// and button events are turned into the HID reports the device sends
// (report 1 translation, 2 rotation, 3 buttons) and handed to
// parse_space_mouse_report, so both paths read the same numbers. An inotify
// watch on the folder notices devices that come and go. No devices, or none
// readable, is an empty list. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/input.h>

// Turns one device's event stream into HID reports: axis events (absolute
// or relative, codes X..RZ) are gathered until the frame's sync event, which
// emits report 1 when a translation axis changed, report 2 for a rotation
// axis and report 3 when a button (BTN_0 onwards) changed. Relative axes
// report only non-zero values: within a report group, an axis the frame
// does not name reads 0.
class SpaceMouseEventDecoder {
public:
    // Each report as bytes (id first).
    std::vector<std::vector<uint8_t>> feed(const input_event& event);

private:
    int32_t axes_[6] = {0, 0, 0, 0, 0, 0};
    bool named_[6] = {false, false, false, false, false, false};
    bool relative_[6] = {false, false, false, false, false, false};
    uint32_t buttons_ = 0, sent_buttons_ = 0;
};

// The folder scanned and watched; tests point it elsewhere.
extern std::string space_mouse_folder;

// Rebuilds space_mice from the folder's event devices: devices already open
// keep their record, new ones queue "+ name", gone ones "- name".
void enumerate_space_mice();
// Starts the folder watch (once) and enumerates.
void start_space_mouse_watch();
// Per frame: folder changes re-enumerate; every device's pending events go
// through its decoder into its record; a device that fails a read is
// dropped at the next enumeration.
void pump_space_mice();
// Reads all pending events from fd (a device or, in tests, a pipe) for the
// record with the device id; false when the read failed for good.
bool read_space_mouse_events(int fd, SpaceMouseEventDecoder& decoder, uint64_t device);
