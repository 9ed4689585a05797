/*
 * Checks the packed record layout through a file and directly in memory, then how the file classes
 * report failures. The record tests write to a temporary directory and read back; the disk test
 * relies on the device /dev/full and is skipped where that does not exist.
 */
#include "tiler/point_record.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {


TEST(PointRecord, RoundTripsEveryLayout) {
    TempDir dir;
    const PointRecord in{1.5f, -0.25f, 3.0f, 0x11223344u, 65535.0f};
    // Bit 0 turns colour on and bit 1 intensity, so flags 0 to 3 give records of 12, 16, 16 and 20
    // bytes.
    for (int flags = 0; flags < 4; ++flags) {
        const bool colour = flags & 1, intensity = flags & 2;
        const auto path = dir.path / ("r" + std::to_string(flags));
        OutFile out;
        ASSERT_TRUE(out.open(path));
        write_point_record(out, in, colour, intensity);
        // A second record shows that reading the first one took exactly its own bytes.
        write_point_record(out, in, colour, intensity);
        ASSERT_TRUE(out.close());
        EXPECT_EQ(std::filesystem::file_size(path), 2 * record_size(colour, intensity));

        InFile f;
        ASSERT_TRUE(f.open(path));
        PointRecord r;
        ASSERT_TRUE(read_point_record(f, r, colour, intensity));
        EXPECT_EQ(r.x, 1.5f);
        EXPECT_EQ(r.y, -0.25f);
        EXPECT_EQ(r.z, 3.0f);
        EXPECT_EQ(r.colour, colour ? 0x11223344u : 0xFFFFFFFFu);
        EXPECT_EQ(r.intensity, intensity ? 65535.0f : 0.0f);
        ASSERT_TRUE(read_point_record(f, r, colour, intensity));

        // At the end: false, and the record keeps what it held.
        PointRecord untouched{7, 8, 9, 5, 6};
        EXPECT_FALSE(read_point_record(f, untouched, colour, intensity));
        EXPECT_EQ(untouched.x, 7);
        EXPECT_EQ(untouched.colour, 5u);
    }
}

TEST(PointRecord, LayoutIsLittleEndianWithColourBeforeIntensity) {
    unsigned char b[20];
    ASSERT_EQ(pack_point_record({1.0f, 0, 0, 0xFF0000FFu, 2.0f}, true, true, b), 20u);
    // 1.0f is 0x3F800000, stored as 00 00 80 3F, and 2.0f is 0x40000000, so its last byte is 40.
    // The colour word 0xFF0000FF gives FF 00 00 FF: red and alpha full, green and blue zero.
    const unsigned char expect[20] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0x40};
    EXPECT_EQ(0, std::memcmp(b, expect, 20));
}

TEST(PointRecord, ShortRecordIsAFailedRead) {
    TempDir dir;
    // With colour and no intensity a record takes 16 bytes, so 14 bytes hold the position and half
    // of the colour.
    testing::write_bytes(dir.path / "short", std::vector<unsigned char>(14, 0));
    InFile f;
    ASSERT_TRUE(f.open(dir.path / "short"));
    PointRecord r;
    EXPECT_FALSE(read_point_record(f, r, true, false));
}

TEST(FileIo, FullDiskFailsTheCloseWithTheReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutFile out;
    ASSERT_TRUE(out.open("/dev/full"));
    const std::vector<unsigned char> data(1 << 20, 1);  // larger than the buffer: write() itself fails
    EXPECT_FALSE(out.write(data.data(), data.size()));
    EXPECT_FALSE(out.close());
    EXPECT_NE(out.error().find("No space left on device"), std::string::npos) << out.error();

    OutFile small;  // a small write fails only at the close
    ASSERT_TRUE(small.open("/dev/full"));
    EXPECT_TRUE(small.write("x", 1));
    EXPECT_FALSE(small.close());
}

TEST(FileIo, DirectoriesAreNotReadableFiles) {
    TempDir dir;
    InFile f;
    EXPECT_FALSE(f.open(dir.path));
    EXPECT_FALSE(f.open(dir.path / "missing"));
}

}  // namespace
}  // namespace tiler
