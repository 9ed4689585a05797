#pragma once
// The web page export: the open scene becomes one self-contained HTML page
// (CAD models as placed with hidden parts left out, the most visible splats,
// saved views, measurements and digitized paths, explodes, numbered labels
// and training procedures). Main thread only; reads the scene without
// changing it (explodes and training change state and put it back).
//
//   build_web_page: groups (web/page_groups.h, web/page_training.h)
//     -> meshes -> splats, views, issues, measures
//   -> write_web_page_html -> summary line
//
// A part the page must move, show or highlight is a moving-part group; its
// meshes carry the group's number. A hidden part reaches the page only as
// a group some training step shows, and starts hidden there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/mesh_model.h"
#include "scene/point_masks.h"
#include "scene/splat.h"
#include "web/page_groups.h"
#include "web/web_page.h"

// The export's options, kept while the program runs (not saved).
struct PageExportOptions {
    int32_t max_splats = 1000000;  // the export keeps at least 1000
    bool scan = true;
    bool cad = true;
    bool textures = true;
    bool issues = true;
    bool measurements = true;
    bool explodes = true;  // explodes and the parts list
    bool training = true;
};
extern PageExportOptions page_export_options;

// The splats a page takes: every splat the mask does not mark (an index at
// or past its end counts as unmarked) with opacity above 1/255; when there
// are more than max(1000, max_splats) of them, the most important ones by
// splat_importance_greater. kept is in store order.
struct PageSplatSelection {
    std::vector<uint32_t> kept;
    size_t candidates = 0;
};
PageSplatSelection select_page_splats(const std::vector<SplatRecord>& store, const PointMask& mask,
                                      int32_t max_splats);

// Appends the kept splats' positions, scales, rotations and colours.
void encode_page_splats(const std::vector<SplatRecord>& store, const std::vector<uint32_t>& kept, WebPage& page);

// A model's decoded image as a page texture: halved while its larger side
// exceeds 1024 pixels, PNG when any alpha is below 250, else JPEG (88).
WebPageTexture encode_page_texture(const MeshImage& image);

// Appends the CAD meshes of scene_models, one WebPageMesh per model, group
// and material; a node without a group in groups is left out when hidden,
// a grouped node hidden at export is written with its meshes hidden.
// Returns the number of triangles.
uint64_t add_page_meshes(WebPage& page, bool textures, const PageGroupMap& groups = {});

// The explodes, callouts and training texts of the page and the group map
// the meshes are written with, as the options ask.
void add_page_groups(WebPage& page, PageGroupMap& groups);

// "KORVAN scene", or the file name without folder and extension of the scene
// document, else of the scan.
std::string page_title(const std::string& scene_path, const std::string& scan_name);

struct PageExportCounts {
    size_t kept_splats = 0;
    size_t candidates = 0;
    uint64_t triangles = 0;
};
// Fills page from the scene and the options. Rethrows what a training step
// throws (the scene put back first); export_web_page turns it into its
// failure message.
void build_web_page(WebPage& page, PageExportCounts& counts);

// export_web_page (web/web.h) for a page the LAN share serves: its meta
// carries share_token as "shareToken" (none when empty).
bool export_shared_web_page(const std::string& path, const std::string& share_token, std::string& message);

// "%.1f MB: %zu of %zu splats, %zu triangles, %zu views, %zu issues".
std::string page_summary(uint64_t file_bytes, const PageExportCounts& counts, size_t views, size_t issues);
