// The survey writers' files as other programs read them.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "survey/dxf_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The system's own interpreter: the one with Debian's python3-ezdxf.
const char* kPython = "/usr/bin/python3";

bool have_program(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool python_has_ezdxf() {
    if (!have_program(kPython)) return false;
    return run_child({kPython, "-c", "import ezdxf"}).exit_code == 0;
}

DigitizeFeature polyline(const std::string& layer, std::vector<glm::vec3> pts, bool closed) {
    DigitizeFeature f;
    f.layer = layer;
    f.pts = std::move(pts);
    f.closed = closed;
    return f;
}

TEST(DxfReadByEzdxf, LayersVerticesAndTheClosedTriangle) {
    if (!python_has_ezdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (apt-get install python3-ezdxf)";
    TempDir dir;
    const std::string path = (dir.path / "lines.dxf").string();
    ASSERT_TRUE(write_dxf_polylines(path,
                                    {polyline("Layer 0", {{0, 0, 0}, {1, 0, 0}}, false),
                                     polyline("Layer 0", {{0, 1, 0}, {1, 1, 0}}, false),
                                     polyline("Edge/A", {{1.5f, 0, 0}, {2, 0, 1}, {2, 1, 2}}, true)},
                                    {500000.0, 0.0, 0.0}));
    const char* script = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
print("version", doc.dxfversion)
print("layers", ",".join(sorted(l.dxf.name for l in doc.layers if l.dxf.name in ("EdgeA", "Layer_0"))))
for p in doc.modelspace().query("POLYLINE"):
    vs = list(p.vertices)
    print("polyline", p.dxf.layer, p.dxf.flags, len(vs), "%.6f" % vs[0].dxf.location.x)
)";
    const ChildResult r = run_child({kPython, "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("version AC1009"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("layers EdgeA,Layer_0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("polyline Layer_0 8 2 500000.000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("polyline EdgeA 9 3 500001.500000"), std::string::npos) << r.out;
}

TEST(DxfReadByEzdxf, OnePointPolylinesOnlyWriteNoFile) {
    TempDir dir;
    const fs::path path = dir.path / "none.dxf";
    EXPECT_FALSE(write_dxf_polylines(path.string(), {polyline("A", {{1, 2, 3}}, false)}, {}));
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
