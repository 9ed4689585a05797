#pragma once
// The coordinate system a LAS or LAZ file carries and the length units it
// states: the OGC WKT record (LASF_Projection 2112, as a VLR or an EVLR), or
// in older files the GeoTIFF key directory (LASF_Projection 34735, with its
// double parameters in 34736), of which ProjLinearUnitsGeoKey (3076, with
// ProjLinearUnitSizeGeoKey 3077 for a unit of its own) and
// VerticalUnitsGeoKey (4099) name the units.
//
// The import multiplies positions by the metres per unit so that tiles and
// the manifest are in metres; a unit that is not stated, or that is not a
// length (degrees), leaves its axes as they are.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiler/las_reader.h"
#include "tiler/laz_file.h"

namespace tiler {

struct LengthUnit {
    std::string name;     // as the file names it ("foot", "US survey foot")
    double metres = 1.0;  // metres per unit
    bool stated = false;  // the file gives a length unit for these axes
};

struct SourceUnits {
    LengthUnit horizontal, vertical;
    // Whether positions change on import: a stated unit other than the metre.
    bool converts() const {
        return (horizontal.stated && horizontal.metres != 1.0) || (vertical.stated && vertical.metres != 1.0);
    }
    double horizontal_factor() const { return horizontal.stated ? horizontal.metres : 1.0; }
    double vertical_factor() const { return vertical.stated ? vertical.metres : 1.0; }
};

// The units of a WKT text (WKT 1 or WKT 2): the projected system's own unit
// for X and Y, the vertical system's unit for Z, and when there is no
// vertical system the horizontal unit for Z as well.
SourceUnits wkt_units(std::string_view wkt);
// The units of a GeoTIFF key directory (SHORTs as stored) with its double
// parameters; Z takes the horizontal unit when no vertical unit is given.
SourceUnits geokey_units(std::span<const uint16_t> directory, std::span<const double> doubles);

// The VLRs and, for LAS 1.4, the EVLRs of a LAS or LAZ file (EVLR data
// longer than a VLR can hold is kept whole). Throws SourceError when a
// record runs past the end of the file.
std::vector<Vlr> read_las_records(const std::filesystem::path& path, const LasHeader& header);

// The coordinate system records among them: WKT 2112, key directory 34735,
// its doubles 34736 and ASCII parameters 34737.
bool is_projection_record(const Vlr& v);

// The units of a file's records: the WKT when the header says the system is
// WKT or there is no key directory, else the key directory.
SourceUnits las_units(const LasHeader& header, const std::vector<Vlr>& records);

}  // namespace tiler
