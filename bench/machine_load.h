#pragma once
// How busy the machine was while a bench ran, printed beside its figures: a
// ratio taken while other work shares the cores says less than one taken on
// a quiet machine, and the reader should see which it was. The first line
// comes at the start, the second when the bench ends.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace machine_load_detail {

inline const char*& tag() {
    static const char* t = "bench";
    return t;
}

inline void print(const char* when) {
    double avg[3] = {-1.0, -1.0, -1.0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &avg[0], &avg[1], &avg[2]) != 3) avg[0] = avg[1] = avg[2] = -1.0;
        std::fclose(f);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("[%s] machine %s: load average %.2f %.2f %.2f (1, 5, 15 min) on %u hardware threads, %d usable here\n",
                tag(), when, avg[0], avg[1], avg[2], std::thread::hardware_concurrency(), usable);
    std::fflush(stdout);
}

}  // namespace machine_load_detail

// Prints the load now and again when the program exits.
inline void report_machine_load(const char* tag) {
    machine_load_detail::tag() = tag;
    machine_load_detail::print("at the start");
    std::atexit([] { machine_load_detail::print("at the end"); });
}
