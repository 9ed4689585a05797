#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t received_signal = 0;

void on_stop_signal(int sig) { received_signal = sig; }

}  // namespace

void install_stop_signal_handlers() {
    // The audio layer reads this before it would install handlers of its own.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

int stop_signal_received() { return received_signal; }

const char* stop_signal_name(int sig) {
    switch (sig) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "a stop signal";
    }
}
