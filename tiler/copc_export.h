#pragma once
// The COPC stage: every point goes into one plain LAS file (LAS 1.4, point
// format 6, or 7 with colour, its records uncompressed: the indexer reads
// them as they stand rather than decoding what was just encoded), which the
// indexer program lascopcindex then turns into the COPC file, streaming the
// points through spill files beside it (-ondisk). The plain file's path is
// the COPC path followed by ".plain.las". The file keeps the survey: real coordinates, Z up, and the
// source's coordinate system records.
//
// A LAS or LAZ source gives its own records, read again: the same integer
// coordinates with the source's scale and offset (and so its units, which
// its coordinate system names), intensity, returns, classification and its
// flags, scan angle, user data, point source, GPS time and colour. Other
// sources (E57) give the tiles' points with the origin added back and the
// axes turned back to Z up; the offset and a millimetre scale are chosen
// from their extent.
//
// The plain file's records are converted on every core, a few blocks per
// core in flight, and written in tile order, so memory stays flat.
//
// A LAS or LAZ source whose records the indexer takes as they stand (it
// turns the older point formats into format 6 or 7 as the plain file
// would) is handed to the indexer itself: the same COPC file, without
// writing and reading the points once more. Only when the indexer fails is
// the plain file written, to be left beside the COPC path as after any
// failed export.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tiler/laz_file.h"
#include "tiler/octree.h"

namespace tiler {

struct CopcIntensity {
    bool present = false;
    double limits[2] = {0, 65535};  // source intensities mapped onto 0..65535
};

// Where the points come from.
struct CopcSource {
    std::filesystem::path las;  // a LAS or LAZ source; empty: the tiles
    bool wide_colour = true;    // its colours are 16-bit (else 8-bit values, widened)
    std::vector<Vlr> records;   // its coordinate system records, copied into the file
    double origin[3] = {0, 0, 0};  // the tiles' origin, in the source's axes
    bool z_up = true;              // the tiles' axes
};

// The 16-bit intensity of a tile intensity, by the source's limits
// (rounded, clamped; degenerate limits give 0).
uint16_t export_intensity(float value, const double limits[2]);

// The indexer: `option` when given, else "lascopcindex" beside this
// program's own file, else the one on PATH.
std::string find_lascopcindex(const std::string& option, const std::string& argv0);

// From the tiles; bounds are the tiles' (in their frame).
bool write_plain_laz(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                     const CopcIntensity& intensity, const std::filesystem::path& out_dir,
                     const std::filesystem::path& plain, std::string& error, const CopcSource& source = {});
// From the LAS or LAZ file source.las.
bool write_plain_laz_from_las(const CopcSource& source, const std::filesystem::path& plain, std::string& error);
// Whether a record of a source goes with its points into the COPC file: a
// coordinate system record short enough for a VLR.
bool copc_carries(const Vlr& v);
// Whether the indexer gives the COPC file of that plain file from source.las
// itself: point formats 0 to 3, or 6 and 7 without extra bytes; colours
// that need no widening; the coordinate system records the plain file
// would carry.
bool indexed_as_stored(const CopcSource& source);

// One LAS record of any point format 0 to 10 as a record of format 6, or 7
// when `colour` (the colour widened from 8 bits when not `wide`).
void las_record_to_format6(const unsigned char* in, uint8_t format, bool colour, bool wide, unsigned char* out);
// The same for n records of in_length bytes each, written one after another.
void las_records_to_format6(const unsigned char* in, size_t n, size_t in_length, uint8_t format, bool colour,
                            bool wide, unsigned char* out);

// Runs the indexer with an argument vector (no shell); true on exit status 0.
bool run_lascopcindex(const std::string& indexer, const std::filesystem::path& plain,
                      const std::filesystem::path& copc, std::string& error);

// The plain file is copc's path followed by ".plain.las"; the indexer writes
// the COPC file at index_to when given (a name to rename into place later),
// else at copc.
bool export_copc(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                 const CopcIntensity& intensity, const std::filesystem::path& out_dir, const std::string& indexer,
                 const std::filesystem::path& copc, std::string& error, const CopcSource& source = {},
                 const std::filesystem::path& index_to = {});

}  // namespace tiler
