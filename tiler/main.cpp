// vardo: converts one E57 or LAS scan into an octree tile directory,
// reporting progress as JSON lines on standard output.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>

#include "tiler/events.h"
#include "tiler/run.h"

int main(int argc, char** argv) {
    tiler::RunFlags flags;
    std::string input, output;

    CLI::App app{"vardo: converts E57 or LAS/LAZ point clouds to a streamable tile directory"};
    app.add_option("input", input, "Input file (.e57, .las, .laz)")->required();
    app.add_option("-o,--output", output, "Output tile directory")->required();
    app.add_option("--quality", flags.quality, "Reserved for future quality presets")
        ->check(CLI::IsMember({"draft", "standard", "fine"}));
    app.add_option("--points-per-node", flags.points_per_node, "Point budget per octree node/tile (default 100000)")
        ->type_name("UINT");
    app.add_option("--up", flags.up,
                   "Output up axis: y (glTF convention, default) or z (keep the source's Z-up frame). Positions are "
                   "always relative to manifest.json's origin.")
        ->check(CLI::IsMember({"y", "z"}));
    app.add_option("--copc-out", flags.copc_out,
                   "Optional: also write a genuine COPC (.copc.laz) file at this path, for interop with "
                   "PDAL/CloudCompare/etc. Not needed for Unity, which reads the tile directory directly.");
    app.add_option("--lascopcindex", flags.lascopcindex,
                   "Path to the bundled lascopcindex tool (default: next to this executable). Only used when "
                   "--copc-out is given.");
    CLI11_PARSE(app, argc, argv);

    try {
        return tiler::run(input, output, flags, argc > 0 ? argv[0] : "vardo");
    } catch (const std::bad_alloc&) {
        tiler::emit_error(3, "out of memory");
        std::fprintf(stderr, "vardo: %s\n", "out of memory");
        return 3;
    } catch (const std::exception& e) {
        return tiler::report_error(4, std::string("internal error: ") + e.what());
    } catch (...) {
        tiler::emit_error(4, "internal error: unknown exception");
        std::fprintf(stderr, "vardo: %s\n", "internal error: unknown exception");
        return 4;
    }
}
