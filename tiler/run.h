#pragma once
// vardo's run driver: checks the input, prepares the output folder, then
// runs the stages import -> octree -> write (-> copc), each reported as events.
// Every failure is one error event, one "vardo: " line on stderr and an
// exit code from 1 to 4, and takes back what the run wrote into the output
// folder (after the manifest is in place the tile directory is complete and
// stays, also when the COPC export then fails).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// The output folder of one run, as prepare_output_dir found and left it.
struct OutputFolder {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> created;  // folders this run made, innermost first
    std::set<std::string> before;                // names in the folder once it was prepared
};

// Makes `dir` a folder to write tiles into without ever deleting what vardo
// did not make: a missing folder is created (with its parents); an existing
// one is used when it is empty, or when it holds vardo's own manifest (one
// that carries the tile format tag), and then only the files of vardo's
// names are removed. Any other folder that is not empty is refused, even
// when every file in it merely has a tile-like name. `folder`, when given,
// receives what a failed run must undo. With `stale` the files of vardo's
// names are not removed but listed there, for remove_stale.
bool prepare_output_dir(const std::filesystem::path& dir, std::string& error, OutputFolder* folder = nullptr,
                        std::vector<std::filesystem::path>* stale = nullptr);

// Removes the files prepare_output_dir listed; any that will not go is left
// to the folder as one that was there before the run.
void remove_stale(OutputFolder& folder, const std::vector<std::filesystem::path>& stale);

// Removes what a failed run wrote and nothing else: the files of vardo's
// names that were not in the folder when it was prepared, then the folders
// the run created, as far as they are empty.
void remove_run_output(const OutputFolder& folder);

}  // namespace tiler
