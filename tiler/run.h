#pragma once
// vardo's run driver: checks the input, prepares the output folder, then
// runs the stages import -> octree -> write (-> copc), each reported as events.
// Every failure is one error event, one "vardo: " line on stderr and an
// exit code from 1 to 4.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tiler {

struct RunFlags {
    std::string quality = "standard";  // validated, kept, read by no stage
    uint32_t points_per_node = 100000;
    std::string copc_out;
    std::string lascopcindex;
    std::string up = "y";
};

int run(const std::string& input, const std::string& output, const RunFlags& flags, const std::string& argv0);
int report_error(int code, const std::string& message);
std::string lower_extension(const std::filesystem::path& p);

// Makes `dir` an empty folder to write tiles into without ever deleting what
// vardo did not make: a missing folder is created; an existing one is used
// only when it is empty, holds a vardo tile directory (its manifest carries
// the format tag) or holds nothing but vardo's own files (a failed run's
// leftovers), and then only vardo's files are removed.
bool prepare_output_dir(const std::filesystem::path& dir, std::string& error);

// Removes the spill and temporary tile files of an unfinished build.
void remove_spill_files(const std::filesystem::path& dir);

}  // namespace tiler
