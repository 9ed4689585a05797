// ostvane: converts one CAD file (STEP, STP, FBX, OBJ, STL) into a GLB file.
//
//   ostvane SOURCE -o OUTPUT
//
// Standard output carries only event lines (progress, error, done); every
// failure ends with one error event, a line "ostvane: ..." on standard error
// and a non-zero exit code (see ExitCode). Exit 0 means OUTPUT was written.
//
// parse_args -> check_format -> convert into OUTPUT.part (faults in the CAD
// libraries caught, see fault_guard.h) -> rename -> done

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/ostvane/convert.h"
#include "tools/ostvane/events.h"
#include "tools/ostvane/fault_guard.h"
#include "tools/ostvane/step_scan.h"

// OpenCASCADE keeps session objects (STEP editors, driver tables, model
// statics) in globals it never frees; LeakSanitizer would report them on
// every run. Only leaks that pass through its libraries are silenced.
extern "C" const char* __lsan_default_suppressions() { return "leak:libTK\n"; }

namespace {

const char* const kUsage = "usage: ostvane SOURCE -o OUTPUT.glb\n"
                           "Converts a STEP, STP, FBX, OBJ or STL file into a binary glTF file.\n";

struct Args {
    std::string source;
    std::string output;
};

bool parse_args(int argc, char** argv, Args& args, std::string& error) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-o") {
            if (i + 1 >= argc) {
                error = "-o needs the output path after it";
                return false;
            }
            args.output = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 1 || args.output.empty()) {
        error = "give one source file and -o with the output path";
        return false;
    }
    args.source = rest[0];
    return true;
}

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

int fail(int code, const std::string& message) {
    emit_error(code, message);
    return code;
}

// Bounds the whole conversion's memory: beyond it an allocation fails, which
// the converters turn into exit 1 with a message, instead of the machine
// running out of memory. The sanitizers reserve far more address space for
// their own bookkeeping, so their builds keep the system's limit.
void bound_conversion_memory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kMaxConversionBytes) return;
    limit.rlim_cur = kMaxConversionBytes;
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // The CAD libraries may print to standard output; keep it for events only
    // by handing the events a copy and pointing descriptor 1 at standard error.
    const int events = ::dup(1);
    if (events >= 0) {
        ::fcntl(events, F_SETFD, FD_CLOEXEC);
        std::fflush(stdout);
        ::dup2(2, 1);
        set_event_fd(events);
    }
    install_fault_handlers();

    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cerr << kUsage;
        return kExitOk;
    }
    Args args;
    std::string error;
    if (!parse_args(argc, argv, args, error)) {
        std::cerr << kUsage;
        return fail(kExitUsage, error);
    }

    const std::string ext = lower_extension(args.source);
    const bool step = ext == ".step" || ext == ".stp";
    const bool mesh = ext == ".fbx" || ext == ".obj" || ext == ".stl";
    if (ext == ".holvanic")
        return fail(kExitUnsupported,
                    "Holvanic files (.holvanic) are a closed format that ostvane cannot read. Export the model "
                    "from its program as STEP, FBX, OBJ or STL, then open that file.");
    if (!step && !mesh)
        return fail(kExitUnsupported, "ostvane converts STEP, STP, FBX, OBJ and STL files, not \"" + ext + "\" files.");

    std::error_code ec;
    if (!std::filesystem::is_regular_file(args.source, ec))
        return fail(kExitSourceUnreadable, "The source file does not exist or is not a file: " + args.source);

    // Written under a side name and renamed when complete, so a failed run
    // never leaves a half-written GLB at the output path.
    bound_conversion_memory();
    const std::string partial = args.output + ".part";
    std::filesystem::remove(partial, ec);
    std::string format = ext.substr(1);
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const ConvertResult r =
        step ? convert_step(args.source, partial)
             : run_guarded([&] { return convert_with_assimp(args.source, partial); }, "The " + format + " file");
    if (r.code != kExitOk) {
        std::filesystem::remove(partial, ec);
        return fail(r.code, r.message);
    }
    std::filesystem::rename(partial, args.output, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return fail(kExitWriteFailed, "The GLB file could not be written to " + args.output + ": " + ec.message());
    }
    emit_progress("write", 1);
    emit_done(args.output);
    return kExitOk;
}
