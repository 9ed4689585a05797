// The share registry: codes drawn from the alphabet only, a code already
// registered drawn again, the short links for each redirect port, the date
// text and stopping every share when a page is already gone.

#include "web/share_registry.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

// Draws come from the real random source and nothing is registered, so codes may repeat among the
// 10,000.
TEST(ShareRegistry, CodesAreFourSymbolsOfTheAlphabetOnly) {
    std::set<char> seen;
    for (int i = 0; i < 10000; ++i) {
        const std::string code = new_share_code();
        ASSERT_EQ(code.size(), 4u);
        for (char c : code) {
            ASSERT_NE(kShareCodeAlphabet.find(c), std::string_view::npos) << code;
            seen.insert(c);
        }
    }
    // Each draw misses a given one of the 26 symbols with chance 25/26, so missing it 40,000 times
    // in a row is practically impossible.
    EXPECT_EQ(seen.size(), kShareCodeAlphabet.size()) << "every symbol turns up in 40,000 draws";
    for (char c : std::string("BIOSZ012585")) EXPECT_EQ(seen.count(c), 0u) << c;
}

TEST(ShareRegistry, ACodeAlreadyRegisteredIsDrawnAgain) {
    TempDataFolder data("share-registry-");
    register_share("K7QD", (data.dir / "K7QD.html").string(), "site", "t");
    // The first two draws hit the registered code and the third is free, so next must end at 3.
    std::vector<std::string> draws = {"K7QD", "K7QD", "AC34"};
    size_t next = 0;
    EXPECT_EQ(new_share_code([&] { return draws[next++]; }), "AC34");
    EXPECT_EQ(next, 3u);
    // The share list belongs to the whole process, so it is emptied for the tests that follow.
    stop_all_shares();
}

TEST(ShareRegistry, CodeFormTakesEitherCaseOfTheAlphabet) {
    EXPECT_TRUE(is_share_code_form("K7QD"));
    EXPECT_TRUE(is_share_code_form("k7qd"));
    EXPECT_FALSE(is_share_code_form("K7Q"));
    EXPECT_FALSE(is_share_code_form("K7QDA"));
    // The length is right here and in the next line, so it is the alphabet test that refuses 0,
    // the dots and the slash.
    EXPECT_FALSE(is_share_code_form("K7Q0"));
    EXPECT_FALSE(is_share_code_form("../a"));
}

TEST(ShareRegistry, ShortLinksFollowTheRedirectPort) {
    struct Case {
        int https, http;
        const char* code;
        const char* link;
    } cases[] = {
        {443, 80, "K7QD", "192.168.1.20/K7QD"},
        {8443, 8080, "K7QD", "192.168.1.20:8080/K7QD"},
        {443, 8080, "K7QD", "192.168.1.20:8080/K7QD"},
        {8443, 0, "K7QD", "https://192.168.1.20:8443/K7QD"},
        {443, 0, "K7QD", "https://192.168.1.20:443/K7QD"},
        {443, 80, "", "192.168.1.20/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(share_url_for("192.168.1.20", c.code, c.https, c.http), c.link) << c.https << " " << c.http;
}

TEST(ShareRegistry, DateReadsYearMonthDayHoursMinutes) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 2 means March; the one-digit values
    // show the padding with zeros.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    EXPECT_EQ(share_date_text(t), "2026-03-03 09:05");
}

TEST(ShareRegistry, StopAllSharesSkipsAPageAlreadyGone) {
    TempDataFolder data("share-registry-");
    const fs::path dir = shares_dir();
    EXPECT_EQ(dir, data.dir / "KORVAN" / "shares");
    ASSERT_TRUE(fs::is_directory(dir));
    const std::string a = (dir / "AAAA.html").string(), b = (dir / "CCCC.html").string();
    // Only the second page is written. The missing one is registered first, so stop_all_shares has
    // to go on after it to delete this one.
    std::ofstream(b) << "page";
    register_share("AAAA", a, "gone", "t1");
    register_share("CCCC", b, "here", "t2");
    ASSERT_EQ(list_shares().size(), 2u);
    EXPECT_EQ(list_shares()[0].code, "AAAA");
    EXPECT_EQ(list_shares()[0].date.size(), 16u);
    stop_all_shares();
    EXPECT_TRUE(list_shares().empty());
    EXPECT_FALSE(fs::exists(b));
}
