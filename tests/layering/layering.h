#pragma once
// The layering check: korvan's libraries stand in layers, from the foot up
//   0 platform   1 scene   2 every other core library   3 libraries named *_ui   4 app
// and a library may use its own layer and the layers below, never one above,
// never test code, and never so that the libraries' dependencies close a cycle.
// A library's layer follows from its name alone.
//
//   parse_description(libraries.txt) -> check(libraries, source root, read) -> Result
//
// The production files are each production library's .cpp sources plus every
// repository header they include, transitively. A header belongs to the
// library that lists the .cpp of the same name beside it; else to the one
// production library with sources in its folder; where a folder holds several,
// to the one whose sources reach it (the lowest layer if several do).

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace layering {

// One library as the build made it.
struct Library {
    std::string name;
    bool test = false;                 // defined under tests/ or bench/
    std::string source_dir;            // absolute: the folder of its CMakeLists.txt
    std::vector<std::string> sources;  // absolute, or relative to source_dir
    std::vector<std::string> links;    // what it links, generator-expression wrappers removed
};

// Reads the description cmake/layering.cmake writes: per library the lines
//   library <name> production|test
//   source_dir <folder>
//   sources <;-separated list>
//   links <;-separated list>
// Throws std::runtime_error naming the line it cannot read.
std::vector<Library> parse_description(std::istream& in);

// 0 platform, 1 scene, 3 a name ending in _ui, 4 app, 2 any other name.
int layer_of(const std::string& library);

// The text of a file given relative to the source root, or nothing when there is none.
using ReadFile = std::function<std::optional<std::string>(const std::string& relative_path)>;

struct Violation {
    std::string pair;  // what it is between, for the summary: "scene -> render", "cycle"
    std::string text;  // one line, naming the file:line and both libraries with their layers
};

struct Result {
    size_t libraries = 0;  // production libraries checked
    size_t edges = 0;      // distinct library -> library dependencies, by include or by link
    std::vector<Violation> violations;  // in a stable order: includes, links, cycles
};

Result check(const std::vector<Library>& libraries, const std::string& source_root, const ReadFile& read);

}  // namespace layering
