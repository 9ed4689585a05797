// layering_check <library description> <source root>: checks that the
// libraries stand in their layers with no cycle (tests/layering/layering.h).
// Prints every violation, one a line, then their count per library pair, and
// exits 1; exits 0 with one summary line when there is none.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/layering/layering.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: layering_check <library description> <source root>\n";
        return 2;
    }
    std::ifstream description(argv[1]);
    if (!description) {
        std::cerr << "layering: cannot read " << argv[1] << "; configure the build, which writes it\n";
        return 2;
    }
    std::vector<layering::Library> libraries;
    try {
        libraries = layering::parse_description(description);
    } catch (const std::exception& e) {
        std::cerr << "layering: " << argv[1] << ", " << e.what() << "\n";
        return 2;
    }

    const fs::path root = fs::absolute(argv[2]);
    const layering::ReadFile read = [&root](const std::string& path) -> std::optional<std::string> {
        std::error_code error;
        if (!fs::is_regular_file(root / path, error)) return std::nullopt;
        std::ifstream in(root / path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const layering::Result result = layering::check(libraries, root.string(), read);

    std::cout << "layering: " << result.libraries << " libraries, " << result.edges << " edges, ";
    if (result.violations.empty()) {
        std::cout << "no violation\n";
        return 0;
    }
    std::cout << result.violations.size() << " violations\n";
    std::map<std::string, int> per_pair;
    for (const layering::Violation& v : result.violations) {
        std::cout << v.text << "\n";
        per_pair[v.pair]++;
    }
    std::cout << "layering: violations per library pair:\n";
    for (const auto& [pair, count] : per_pair) std::cout << "  " << pair << ": " << count << "\n";
    return 1;
}
