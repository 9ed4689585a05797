// lascopcindex: writes a COPC file from a LAS or LAZ file.
//   lascopcindex -i plain.las -o out.copc.laz [-tls] [-ondisk]
// Exit status: 0 done, 1 bad command line, 2 the input or output failed.

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/lascopcindex/copc_index.h"

namespace {

int usage(const char* why) {
    if (why) std::fprintf(stderr, "lascopcindex: %s\n", why);
    std::fprintf(why ? stderr : stdout,
                 "usage: lascopcindex -i input.las -o output.copc.laz [-tls] [-ondisk]\n"
                 "  -i       LAS or LAZ file of LAS point format 0 to 3 or 6 to 8 (formats 0 to 3\n"
                 "           become 6, or 7 with colour)\n"
                 "  -o       COPC file to write\n"
                 "  -tls     terrestrial scan: finer sampling grid per node\n"
                 "  -ondisk  stream the points through spill files beside the output instead of\n"
                 "           holding them in memory (for files larger than memory)\n");
    return why ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, out;
    bool tls = false, on_disk = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-i") || !std::strcmp(a, "-o")) {
            if (i + 1 >= argc) return usage("an option needs a value");
            (a[1] == 'i' ? in : out) = argv[++i];
        } else if (!std::strcmp(a, "-tls")) {
            tls = true;
        } else if (!std::strcmp(a, "-ondisk")) {
            on_disk = true;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            return usage(nullptr);
        } else {
            return usage((std::string("unknown argument: ") + a).c_str());
        }
    }
    if (in.empty() || out.empty()) return usage("both -i and -o are needed");
    // The nodes' records come and go in blocks of every size on every core.
    // With an arena of its own for each thread, every arena keeps the
    // largest blocks it ever held, and memory creeps up with the length of
    // the run; two arenas share what is freed.
    ::mallopt(M_ARENA_MAX, 2);
    // Each node split on disk keeps a spill file open for each of up to 81
    // destinations, a node on every core: more than the usual soft limit of
    // 1024 open files on a machine of many cores.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        std::string error;
        if (!copc::build_copc(in, out, copc::options_for(tls, on_disk), error)) {
            std::fprintf(stderr, "lascopcindex: %s\n", error.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lascopcindex: %s\n", e.what());
        return 2;
    }
    return 0;
}
