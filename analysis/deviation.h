#pragma once
// Scan-to-CAD deviation: every visible scan point gets the signed distance to
// the nearest surface of the visible CAD parts within a range; the scan is
// coloured by it, and the result is summed up overall and per CAD part and
// can be written as a CSV report. Main thread only; the per-point queries run
// as a parallel loop inside run_deviation_check, which returns when done.
//
//   deviation_range_m = 0.5f;            // settings first
//   if (run_deviation_check()) write_deviation_report_csv("dev.csv");
//
// Distances are kept in scene units and reported in metres (scene length x
// max(1e-6, metres_per_unit)).

#include <cstdint>
#include <string>
#include <vector>

// ---- Settings (not saved with the scene) -----------------------------------

extern float deviation_range_m;      // search range, also the colour saturation; 0.5
extern float deviation_tolerance_m;  // |distance| up to this is within tolerance; 0.005
extern int32_t deviation_model_index;  // -1: every visible model; else only this one
extern bool deviation_unsigned;      // plain distances instead of signed ones
extern std::string deviation_csv_path;  // the file named on the command line

// ---- Results of the last run -----------------------------------------------

struct DeviationStats {
    int64_t points_compared = 0;
    int64_t points_total = 0;
    int64_t in_tolerance = 0;
    int64_t above = 0;   // outside the tolerance, positive
    int64_t below = 0;   // outside the tolerance, 0 or less
    double mean_m = 0.0;
    double rms_m = 0.0;
    float min_m = 0.0f;
    float max_m = 0.0f;
    double seconds = 0.0;
    // The settings the run was made with; the report states these, not the
    // settings at the time it is written.
    float range_m = 0.5f;
    float tolerance_m = 0.005f;
    bool unsigned_distances = false;
};

// One CAD part that was the nearest part of at least one compared point.
struct DeviationPartRow {
    int32_t model = -1;   // scene model index
    int32_t part = -1;    // mesh node index in that model's MeshModel
    std::string name;
    int64_t points = 0;
    int64_t in_tolerance = 0;
    double sum_m = 0.0;
    double sum_sq_m = 0.0;
    float max_abs_m = 0.0f;
};

// Per point of the scene store: the distance in scene units (NaN where the
// point was hidden, deleted or out of range), and the scene model and mesh
// node of its nearest part (-1 none). Emptied whenever the store changes.
extern std::vector<float> deviation_distances;
extern std::vector<int32_t> deviation_point_model;
extern std::vector<int32_t> deviation_point_part;
extern DeviationStats deviation_stats;
extern std::vector<DeviationPartRow> deviation_part_rows;  // worst RMS first
// The scan shows deviation or change colours instead of its own, and whether
// they come from a deviation run.
extern bool value_colouring_active;
extern bool value_colouring_from_deviation;

// Compares every unmasked point of the scene store with the visible CAD
// parts (hidden parts and hidden layers left out), colours the scan, fills
// the results, logs one "[deviation]" line and sets the status message.
// False, with the status "No visible CAD model to compare with" or "No scan
// loaded" and every earlier result left in place, when there is nothing to
// compare.
bool run_deviation_check();

// Writes the last run's report: 13 "#" summary lines, the column header and
// one row per part. The file is replaced only once it is complete; false
// when it cannot be written (the old file, if any, stays).
bool write_deviation_report_csv(const std::string& path);

// The row's mean and RMS in metres.
double deviation_row_mean_m(const DeviationPartRow& row);
double deviation_row_rms_m(const DeviationPartRow& row);
