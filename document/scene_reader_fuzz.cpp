// libFuzzer target for the scene document reader: each input is written as
// one ".korvan" file into a private folder and loaded; a document that loads
// is saved again as a copy and that copy loaded back. Any crash, sanitizer
// report or uncaught exception is a failure. Built only with -DKORVAN_FUZZ=ON
// and clang; bench/scene_document_fuzz.sh runs it.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "document/document.h"
#include "document/scene_reader.h"
#include "platform/status_message.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/scene.h"

namespace {

std::string folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/korvan-scene-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/input.korvan";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Start each input from a small scene so that state does not pile up.
    scene_models.clear();
    scene_folders.clear();
    callouts.clear();
    measurements.clear();
    missing_scene_entries.clear();

    load_scene_file(path);
    if (toast_text.rfind("Scene loaded: ", 0) == 0) {
        const std::string copy = folder() + "/copy.korvan";
        if (save_scene_file(copy, true)) load_scene_file(copy);
    }
    return 0;
}
