#include "platform/secure_random.h"
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

TEST(SecureRandom, CodesUseOnlyTheAlphabetAndReachEverySymbol) {
    const std::string alphabet = "ABCDEFGHJKMNPQRSTVWXYZ23456789";
    std::array<int, 256> seen{};
    for (int i = 0; i < 2000; ++i) {
        const std::string code = random_code(alphabet, 4);
        ASSERT_EQ(code.size(), 4u);
        for (char c : code) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << code;
            ++seen[static_cast<unsigned char>(c)];
        }
    }
    // 8000 draws over 30 symbols: each is expected about 267 times.
    for (char c : alphabet) EXPECT_GT(seen[static_cast<unsigned char>(c)], 150) << c;
}

TEST(SecureRandom, DrawsBelowABoundStayBelowIt) {
    for (uint32_t bound : {1u, 2u, 3u, 7u, 1000u, 0x80000001u}) {
        for (int i = 0; i < 200; ++i) EXPECT_LT(random_below(bound), bound);
    }
    EXPECT_EQ(random_hex(16).size(), 32u);
    EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(SecureRandom, ConstantTimeEqualComparesBytesAndLengths) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("abcd", "abcd"));
    EXPECT_FALSE(constant_time_equal("abcd", "abce"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
    EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Sha256, KnownDigestsWholeInPiecesAndFromAFile) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    pieces.add("a");
    pieces.add("bc");
    EXPECT_EQ(digest_hex(pieces.finish()), sha256_hex("abc"));

    const auto path = std::filesystem::temp_directory_path() / "korvan_sha256_test.txt";
    std::ofstream(path, std::ios::binary) << "abc";
    Sha256Digest digest{};
    ASSERT_TRUE(sha256_file(path.string(), digest));
    EXPECT_EQ(digest_hex(digest), sha256_hex("abc"));
    std::filesystem::remove(path);
    EXPECT_FALSE(sha256_file(path.string(), digest));
}
