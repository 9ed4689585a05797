#pragma once
// Talking to the test display's windows as a window manager would; kept
// apart because the X headers' macros clash with the test framework's.

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool ok() const;
    // The top-level window of a process (its _NET_WM_PID); 0 when none.
    unsigned long window_of(int pid);
    // Asks the window to close, as a window manager's close button does.
    void close(unsigned long window);

private:
    void* display_;
};
