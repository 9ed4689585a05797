#pragma once
// The Export tab of the Advanced window: the GeoTIFF orthomosaic, surface
// model (DSM) and vegetation index map with their world files, the volume
// with its report, PTS and PLY points, and the background map blended
// under the orthomosaic. Each button runs its export at once and ends in
// one status message. Panel settings live here for the program's run and
// are not saved. Main thread, inside the UI frame.
//
// draw_export_panel (survey/survey.h) draws the tab while export_tool_open.

#include <cstdint>
#include <string>

extern int32_t ortho_pixel_choice;  // 0 "1 cm" .. 4 "20 cm", 5 "Custom"
extern float ortho_pixel_size;      // raster cell size, scene units; every raster export and the volume
extern int32_t index_kind;          // 0 VARI, 1 ExG, 2 RCC
extern bool export_apply_scale;     // "Apply calibration scale" of the point and mesh exports
extern float mesh_voxel_size;       // requested voxel of the mesh build, 0.005..0.5
extern float mesh_iso_threshold;    // iso factor of the mesh build
extern int32_t mesh_texture_choice; // 0 "1024", 1 "2048", 2 "4096"
extern int32_t mesh_min_island;     // smallest piece kept, in triangles
extern bool mesh_limit_to_crop;     // "Limit to crop box"

enum class RasterExport { orthomosaic, dsm, index_map };

// The estimate line of the visible splats at ortho_pixel_size:
// "~W x H px  (capped at 8192)"; "" when there is nothing to estimate.
std::string raster_size_estimate();

// The buttons' actions: each opens its dialog (nothing happens when it is
// cancelled), writes and sets the status message.
void export_raster(RasterExport kind);
void export_points(bool ply);
void compute_volume_now();
void export_volume_report();
void load_background_map_now();

// The mesh section's grid line for the scene bounds at mesh_voxel_size:
// "Est. grid: ..." (coarsened set when the voxel had to grow); "" when the
// grid cannot be sized.
std::string mesh_grid_estimate(bool& coarsened);
// The texture beside an FBX path: the path up to its last '.' (all of it
// without one) and "_diffuse.png".
std::string fbx_texture_path(const std::string& fbx_path);
// "Export FBX...": the FBX dialog, then mesh, bake and write. The FBX and
// its PNG are staged under temporary names and appear together: a failed
// export leaves neither.
void export_mesh_now();
