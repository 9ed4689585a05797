// A splat PLY imported with a window: the texels its reader writes into the
// storage made ahead as it reads, completed at the hand-over, are byte for
// byte what the renderer uploads for the same list without that storage,
// whether the storage was mapped before the body was read, only after it, or
// when the job's own per-frame step made it; records the reader drops and
// the culling removes move the ones after them, and those are written again.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "import/import.h"
#include "import/import_handover.h"
#include "import/import_jobs.h"
#include "import/splat_writers.h"
#include "import/upload_ahead.h"
#include "render/gl_functions.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/sh_rotation.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"

namespace fs = std::filesystem;

namespace {

// Three blocks of the hand-over's bookkeeping and a bit, so that a removed
// record in the second leaves the first as written and the others to write
// again.
constexpr size_t kRecords = 2 * SplatUploadAhead::kBlock + 1500;

struct Damage {
    const char* name;
    size_t not_finite;  // index of a record with a NaN scale, or none
    size_t invisible;   // index of a record culled for its opacity, or none
};
constexpr size_t kNone = std::numeric_limits<size_t>::max();

SplatSet scan_with(const Damage& d) {
    SplatSet s;
    s.shDegree = 3;
    s.splats.resize(kRecords);
    s.sh.resize(kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
        SplatRecord& r = s.splats[i];
        const float f = float(i) * 0.37f;
        r.position = glm::vec3(std::sin(f) * 3.0f, std::cos(f * 0.7f) * 2.0f, float(i % 97) * 0.01f);
        r.rotation = glm::normalize(glm::vec4(0.2f, std::sin(f), 0.1f, 1.0f));
        r.scale = glm::vec3(0.01f + float(i % 13) * 0.002f, 0.02f, 0.015f);
        r.opacity = 0.1f + float(i % 9) * 0.1f;
        r.color = glm::vec3(std::sin(f * 1.3f), 0.2f, -0.4f);
        for (int k = 0; k < 15; ++k)
            for (int c = 0; c < 3; ++c) float_to_sh_half(s.sh[i], k, c, 0.01f * float((i + size_t(k) * 7 + size_t(c)) % 50));
    }
    if (d.not_finite != kNone) s.splats[d.not_finite].scale.y = std::numeric_limits<float>::quiet_NaN();
    if (d.invisible != kNone) s.splats[d.invisible].opacity = 0.001f;
    return s;
}

// The bytes of a buffer, read back through a mapping.
std::vector<uint8_t> buffer_bytes(uint32_t name, size_t bytes) {
    const GlFunctionTable& gl = gl_functions;
    std::vector<uint8_t> out(bytes);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    if (const void* p = gl.glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT)) {
        std::memcpy(out.data(), p, bytes);
        gl.glUnmapBuffer(GL_ARRAY_BUFFER);
    } else {
        out.clear();
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

struct Uploaded {
    std::vector<uint8_t> geometry, colors, sh;
};

Uploaded uploaded(SplatRenderer& r) {
    if (!r.sh_uploaded) upload_splat_sh(r);
    const size_t n = size_t(r.splat_count);
    return {buffer_bytes(r.geometry_buffer, 48 * n), buffer_bytes(r.color_buffer, 4 * n),
            buffer_bytes(r.sh_buffer, sizeof(SplatSH) * n)};
}

enum class Mapped { BeforeTheBody, AfterTheRead, ByTheJob };

struct UploadAhead : SceneTest {
    std::unique_ptr<GlTestWindow> window;
    SplatRenderer plain;
    std::string path;

    void SetUp() override {
        SceneTest::SetUp();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        window = std::make_unique<GlTestWindow>(64, 64);
        if (!window->ok()) GTEST_SKIP() << "no OpenGL 4.3 window";
        testing::internal::CaptureStdout();
        const bool ok = init_splat_renderer(main_splat_renderer) && init_splat_renderer(plain);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        scene_folders.clear();
        pending_scene_items.clear();
        path = (fs::temp_directory_path() /
                ("korvan_upload_ahead_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ply"))
                   .string();
    }
    void TearDown() override {
        if (window && window->ok()) {
            set_splats(main_splat_renderer, SplatSet{});
            shutdown_splat_renderer(main_splat_renderer);
            shutdown_splat_renderer(plain);
            EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        std::error_code ec;
        fs::remove(path, ec);
        window.reset();
        SceneTest::TearDown();
    }

    // Reads the file as the job's reader does, with the storage mapped at the
    // moment asked for, and hands the result over as the scene.
    ImportResult read(Mapped when) {
        ImportManager m;
        if (when == Mapped::ByTheJob) {
            queue_import(m, path, true, -1, 0);
            ImportResult r;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!take_import_result(m, r) && std::chrono::steady_clock::now() < deadline) {
                update_import_jobs(m);
                std::this_thread::yield();
            }
            return r;
        }
        m.kind = ImportKind::SplatPly;
        m.current.open_as_scene = true;
        m.result.path = path;
        m.result.kind = ImportKind::SplatPly;
        m.result.open_as_scene = true;
        m.result.upload_ahead = std::make_shared<SplatUploadAhead>();
        SplatUploadAhead& ahead = *m.result.upload_ahead;
        auto map = [&] {
            reserve_splat_upload(main_splat_renderer, kRecords, true);
            publish_upload_mapping(ahead, map_splat_upload_reserve(main_splat_renderer));
            EXPECT_NE(ahead.mapping, nullptr);
        };
        if (when == Mapped::BeforeTheBody) map();
        read_import_file(m, path, ImportKind::SplatPly, 0, false);
        if (when == Mapped::AfterTheRead) map();
        close_upload_writers(ahead);
        return std::move(m.result);
    }
};

TEST_F(UploadAhead, TexelsWrittenAsTheFileIsReadAreTheOnesTheRendererUploads) {
    const Damage damages[] = {
        {"every record kept", kNone, kNone},
        {"a record not finite in the second block", SplatUploadAhead::kBlock + 17, kNone},
        {"an invisible record in the last block", kNone, 2 * SplatUploadAhead::kBlock + 3},
        {"both, the invisible one first", SplatUploadAhead::kBlock + 900, SplatUploadAhead::kBlock + 5},
    };
    const Mapped moments[] = {Mapped::BeforeTheBody, Mapped::AfterTheRead, Mapped::ByTheJob};
    for (const Damage& d : damages)
        for (Mapped when : moments) {
            SCOPED_TRACE(std::string(d.name) + ", mapped " +
                         (when == Mapped::BeforeTheBody ? "before the body"
                                                        : when == Mapped::AfterTheRead ? "after the read" : "by the job"));
            ASSERT_EQ(save_ply(path, scan_with(d), PointMask{}, glm::dvec3(0.0)), int32_t(kRecords));
            testing::internal::CaptureStdout();
            ImportResult r = read(when);
            ASSERT_TRUE(r.ok) << r.error;
            const size_t kept = kRecords - (d.not_finite != kNone) - (d.invisible != kNone);
            ASSERT_EQ(r.splats.splats.size(), kept);
            const SplatSet expected = r.splats;
            const uint32_t reserved = main_splat_renderer.reserve.geometry;
            load_splats_into_scene(r, true);
            set_splats(plain, expected);
            testing::internal::GetCapturedStdout();

            // The storage made ahead holds the list, its SH texels included.
            if (when != Mapped::ByTheJob) {
                EXPECT_EQ(main_splat_renderer.geometry_buffer, reserved);
                EXPECT_TRUE(main_splat_renderer.sh_spare_filled);
            }
            EXPECT_EQ(main_splat_renderer.positions, plain.positions);
            // The bounds worked out beside the hand-over are the cloud's own.
            ASSERT_EQ(scene_clouds.size(), 1u);
            SceneCloud again = scene_clouds.back();
            update_cloud_bounds(again);
            EXPECT_EQ(again.boundsMin, scene_clouds.back().boundsMin);
            EXPECT_EQ(again.boundsMax, scene_clouds.back().boundsMax);
            const Uploaded got = uploaded(main_splat_renderer), want = uploaded(plain);
            ASSERT_FALSE(want.geometry.empty());
            EXPECT_TRUE(got.geometry == want.geometry);
            EXPECT_TRUE(got.colors == want.colors);
            EXPECT_TRUE(got.sh == want.sh);
            set_splats(main_splat_renderer, SplatSet{});
            set_splats(plain, SplatSet{});
        }
}

// A writer inside the mapping holds its closing back until it leaves; after
// the close no writer gets in, so the buffers can go.
TEST(UploadMapping, ClosingWaitsForTheWriterInsideAndLetsNoneIn) {
    SplatUploadMapping m;
    ASSERT_TRUE(m.enter());
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        m.close();
        returned.store(true);
    });
    while (!m.closed.load()) std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    m.leave();
    closer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(m.enter());
    EXPECT_EQ(m.writers.load(), 0);
}

}  // namespace
