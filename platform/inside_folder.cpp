#include "platform/inside_folder.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

bool resolves_inside_folder(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Compared part by part, so that "/models/a" does not pass for a file
    // of "/models/ab".
    const auto [in_base, in_path] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return in_base == base.end() && in_path != resolved.end();
}
