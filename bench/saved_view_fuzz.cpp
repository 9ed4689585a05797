// libFuzzer target for the saved-view reader. The first byte chooses what
// the rest is: even, JSON text that is parsed and read as a view (its
// picture decoded on the way); odd, the bytes of a picture, sent as the
// view's "thumbPng" and decoded directly. A view that reads is written and
// read once more. Crashes, sanitizer reports and allocations past libFuzzer's
// -malloc_limit_mb are failures; the reader's own errors are not. Built only
// with -DKORVAN_FUZZ=ON and clang; bench/saved_view_fuzz.sh runs it.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "present/saved_view_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool picture = (data[0] & 1) != 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    nlohmann::json value;
    if (picture) {
        std::vector<uint8_t> pixels;
        uint32_t w = 0, h = 0;
        if (decode_view_png(rest, pixels, w, h) && (w > kMaxViewPictureSide || h > kMaxViewPictureSide ||
                                                    pixels.size() != size_t(w) * h * 4))
            __builtin_trap();
        value = nlohmann::json{{"thumbPng", base64_encode(rest.data(), rest.size())}};
    } else {
        value = nlohmann::json::parse(rest.begin(), rest.end(), nullptr, false);
        if (value.is_discarded()) return 0;
    }
    try {
        const SavedView view = saved_view_from_json(value);
        (void)saved_view_from_json(saved_view_to_json(view));
    } catch (const std::exception&) {
        // A wrongly typed member: the reader's answer, which its callers catch.
    }
    return 0;
}
