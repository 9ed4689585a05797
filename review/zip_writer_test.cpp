/*
 * Tests the archive writer through fixed byte offsets in archives built in memory, through size
 * limits given as bare numbers so that no gigabytes are allocated, and through files on disk that
 * are read back by Python or compared byte for byte. bytes_of builds an archive, and u16 and u32
 * read its little-endian fields. The fixture gives each test an empty folder and removes it
 * afterwards.
 */
#include "review/zip_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/replace_step_hook.h"

namespace fs = std::filesystem;

namespace {

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    // Each byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

std::vector<uint8_t> bytes_of(const ZipWriter& zip) {
    std::vector<uint8_t> out;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(zip_archive_bytes(zip, out, error)) << error;
    return out;
}

struct Zip : ::testing::Test {
    // The process id keeps test runs going on at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("zip_writer_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Zip, OneSmallEntryHasTheExactLayout) {
    ZipWriter zip;
    zip_add_string_entry(zip, "a.txt", "abc");
    const std::vector<uint8_t> b = bytes_of(zip);
    // 38 bytes of local entry (30 + 5 + 3), 51 of directory (46 + 5) and 22 of end record, so the
    // directory starts at 38 and the end record at 89. ASSERT stops the test on a wrong size
    // before the fixed offsets are read.
    ASSERT_EQ(b.size(), 111u);
    EXPECT_EQ(u32(b, 0), 0x04034B50u);
    EXPECT_EQ(u16(b, 4), 20);
    EXPECT_EQ(u16(b, 6), 0);  // ASCII name: no UTF-8 flag
    EXPECT_EQ(u16(b, 12), 0x0021);
    EXPECT_EQ(u32(b, 14), 0x352441C2u);
    EXPECT_EQ(u32(b, 18), 3u);
    EXPECT_EQ(u16(b, 26), 5);
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 38), "a.txtabc");
    EXPECT_EQ(u32(b, 38), 0x02014B50u);
    EXPECT_EQ(u32(b, 38 + 16), 0x352441C2u);
    EXPECT_EQ(u32(b, 38 + 42), 0u);
    EXPECT_EQ(u32(b, 89), 0x06054B50u);
    EXPECT_EQ(u16(b, 89 + 8), 1);
    EXPECT_EQ(u32(b, 89 + 12), 51u);
    EXPECT_EQ(u32(b, 89 + 16), 38u);
}

TEST_F(Zip, EmptyArchivesEmptyEntriesAndDuplicates) {
    EXPECT_EQ(bytes_of(ZipWriter{}).size(), 22u);
    ZipWriter zip;
    zip_add_entry(zip, "d/e", {});
    zip_add_string_entry(zip, "d/e", "x");
    const std::vector<uint8_t> b = bytes_of(zip);
    EXPECT_EQ(u32(b, 14), 0u);  // CRC of nothing
    EXPECT_EQ(u32(b, 33), 0x04034B50u);  // the next header right after the name
    EXPECT_EQ(u16(b, b.size() - 22 + 10), 2);
    EXPECT_EQ(zip_crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

TEST_F(Zip, NonAsciiNamesCarryTheUtf8Flag) {
    ZipWriter zip;
    zip_add_string_entry(zip, "pl\xc3\xa4n.txt", "x");
    const std::vector<uint8_t> b = bytes_of(zip);
    EXPECT_EQ(u16(b, 6), 1 << 11);
    // The name takes 9 bytes, two of them for one letter, so the directory header starts at 30 + 9
    // + 1 = 40 and its flags are 8 further on.
    EXPECT_EQ(u16(b, 30 + 9 + 1 + 8), 1 << 11);
}

TEST_F(Zip, ArchivesPastTheFormatsLimitsAreRefused) {
    std::string error;
    // 30 + 5 + 0xFFFFFFFF - 35 is exactly 0xFFFFFFFF, the highest directory offset that passes.
    EXPECT_TRUE(zip_fits({{5, 0xFFFFFFFFull - 35}}, error));
    EXPECT_FALSE(zip_fits({{5, 0x100000000ull}}, error));
    EXPECT_NE(error.find("4 GiB"), std::string::npos);
    // Each entry fits but a later one would start past 4 GiB.
    EXPECT_FALSE(zip_fits({{1, 0xC0000000ull}, {1, 0xC0000000ull}, {1, 1}}, error));
    EXPECT_FALSE(zip_fits({{70000, 0}}, error));
    ZipWriter many;
    // Empty entries are enough, as the count alone, one past 65535, must cause the refusal.
    many.entries.resize(65536);
    std::vector<uint8_t> out;
    EXPECT_FALSE(zip_archive_bytes(many, out, error));
    EXPECT_NE(error.find("65535"), std::string::npos);
    EXPECT_FALSE(zip_write(many, (dir / "many.zip").string(), error));
    EXPECT_FALSE(fs::exists(dir / "many.zip"));
    many.entries.resize(65535);
    EXPECT_TRUE(zip_archive_bytes(many, out, error));
}

TEST_F(Zip, WrittenArchivesReadBackWithPythonAndAreRepeatable) {
    ZipWriter zip;
    zip_add_string_entry(zip, "a.txt", "abc");
    zip_add_string_entry(zip, "sub/\xc3\xa9.txt", "hello");
    zip_add_entry(zip, "empty", {});
    const fs::path path = dir / "t.zip";
    ASSERT_TRUE(zip_write(zip, path.string()));
    // testzip checks the stored CRCs against the data. Reading the second entry by its Unicode
    // name works only if the UTF-8 flag is set, as Python otherwise decodes the name bytes
    // differently.
    const std::string check = "import zipfile, sys\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "assert z.read('a.txt') == b'abc'\n"
                              "assert z.read('sub/\\u00e9.txt') == b'hello'\n"
                              "assert z.read('empty') == b''\n"
                              "assert len(z.infolist()) == 3\n";
    const ChildResult python = run_child({"/usr/bin/python3", "-c", check, path.string()});
    EXPECT_EQ(python.exit_code, 0) << python.err;

    // Same entries, same bytes.
    const fs::path again = dir / "u.zip";
    ASSERT_TRUE(zip_write(zip, again.string()));
    std::ifstream a(path, std::ios::binary), b(again, std::ios::binary);
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    EXPECT_EQ(sa.str(), sb.str());

    // A missing parent folder must make the save fail.
    EXPECT_FALSE(zip_write(zip, (dir / "no" / "such" / "x.zip").string()));
}

TEST_F(Zip, AFailedWriteLeavesTheOldFileAsItWas) {
    const fs::path target = dir / "a.zip";
    std::ofstream(target, std::ios::binary) << "old archive";
    ZipWriter zip;
    zip_add_string_entry(zip, "a.txt", "abc");
    std::string error;
    {
        // The rename over the target fails as if the system refused it.
        ScopedStepHook refuse([](ReplaceStep step, const std::string&, const std::string&) {
            // Returning false refuses the step; the others go ahead, so the failure comes at the
            // rename and not earlier.
            return step != ReplaceStep::rename;
        });
        EXPECT_FALSE(zip_write(zip, target.string(), error));
    }
    EXPECT_FALSE(error.empty());
    std::ifstream in(target, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "old archive");
    // Only the old archive may remain; a leftover temporary file would make this 2.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
}

}  // namespace
