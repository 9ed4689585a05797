#include "document/sidecars.h"

#include <algorithm>

std::string sanitize_file_name(const std::string& name) {
    if (name.empty()) return "cloud";
    std::string out = name;
    for (char& c : out) {
        switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*': case '\0':
            c = '_';
            break;
        default:
            break;
        }
    }
    return out;
}

SplatSet copy_splats_in_range(const SplatSet& store, const PointMask& deleted, uint32_t first, uint32_t end) {
    SplatSet out;
    const size_t stop = std::min<size_t>(end, store.splats.size());
    const bool with_sh = !store.sh.empty() && store.sh.size() == store.splats.size();
    for (size_t i = first; i < stop; ++i) {
        if (deleted.test(i)) continue;
        out.splats.push_back(store.splats[i]);
        if (with_sh) out.sh.push_back(store.sh[i]);
    }
    out.shDegree = with_sh ? store.shDegree : 0;
    return out;
}

bool any_deleted_in_range(const PointMask& deleted, uint32_t first, uint32_t end) {
    const size_t stop = std::min<size_t>(end, deleted.size());
    for (size_t i = first; i < stop; ++i)
        if (deleted.test(i)) return true;
    return false;
}
