/*
 * Feeds literal argument lists to the command-line functions and checks what comes back. Several
 * tests walk a table whose rows hold the arguments next to the expected values. line() builds the
 * lists, and paths() reduces a parse to its files for comparison. The early scans, the full chain
 * and the unknown-option scan are tested apart, because they read the same arguments by different
 * rules: a "--quit-after" without its value makes a batch run, is a file to open for the chain,
 * and is not reported as unknown.
 */
#include "app/command_line.h"

#include <optional>
#include <set>

#include <gtest/gtest.h>

namespace {
// Puts a program name in front, because argument 0 is never examined. A test's own first argument
// is therefore args[1], which the failure messages print.
Args line(std::initializer_list<const char*> rest) {
    Args a{"korvan"};
    for (const char* r : rest) a.push_back(r);
    return a;
}
// Keeps the order but drops the replace flag, so one comparison covers the number, the names and
// the order of the files.
std::vector<std::string> paths(const OptionChain& c) {
    std::vector<std::string> p;
    for (const FileToOpen& f : c.files) p.push_back(f.path);
    return p;
}
}  // namespace

// "--present" stands between the files to show that an option neither ends the file list nor makes
// the next file count as the first again.
TEST(CommandLine, FirstFileReplacesAndLaterFilesAdd) {
    OptionChain c = parse_option_chain(line({"scan.ply", "--present", "extra.ply", "more.e57"}));
    // ASSERT rather than EXPECT: with fewer files the indexes below would run past the end of the
    // vector.
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_TRUE(c.files[0].replace);
    EXPECT_FALSE(c.files[1].replace);
    EXPECT_FALSE(c.files[2].replace);
    EXPECT_EQ(paths(c), (std::vector<std::string>{"scan.ply", "extra.ply", "more.e57"}));
    EXPECT_TRUE(c.options.present);
}

// An option that lacks a value gives up only its own name, and the arguments after it are read
// afresh. "--walk-test" needs three numbers, so with two of them the result is three files.
TEST(CommandLine, OptionsMissingTheirValueOrUnknownBecomeFiles) {
    struct Case { Args args; std::vector<std::string> files; };
    const Case cases[] = {
        {line({"--quit-after"}), {"--quit-after"}},
        {line({"--walk-test", "1", "2"}), {"--walk-test", "1", "2"}},
        {line({"--frobnicate", "x.ply"}), {"--frobnicate", "x.ply"}},
        {line({"--Present"}), {"--Present"}},          // case-sensitive
        {line({"--quit-after=5"}), {"--quit-after=5"}},  // no "=" form
        // An option name is never taken as a value: "--save-scene" has none here.
        {line({"--save-scene", "--present"}), {"--save-scene"}},
    };
    for (const Case& c : cases) {
        OptionChain chain = parse_option_chain(c.args);
        EXPECT_EQ(paths(chain), c.files) << c.args[1];
    }
    // Falling back to a file must leave the option's field at its default, and the name that could
    // not serve as a value must still work as an option.
    EXPECT_EQ(parse_option_chain(line({"--quit-after"})).options.quit_after_seconds, 0.0);
    EXPECT_TRUE(parse_option_chain(line({"--save-scene", "--present"})).options.present);
}

// Text without a number reads as 0 before the limits apply: "abc" gives aa 0, not the -1 that
// means no override, and "x" gives the bench minimum of 10. Columns that a row's option does not
// set hold the defaults, so each row also checks that those stay untouched.
TEST(CommandLine, ValuesAreClampedAndFloored) {
    struct Case { Args args; int aa; int bench; int theme; };
    const Case cases[] = {
        {line({"--aa", "5"}), 2, 0, -1},
        {line({"--aa", "-3"}), 0, 0, -1},
        {line({"--aa", "abc"}), 0, 0, -1},
        {line({"--bench", "200"}), -1, 200, -1},
        {line({"--bench", "3"}), -1, 10, -1},
        {line({"--bench", "x"}), -1, 10, -1},
        {line({"--ui-theme", "7"}), -1, 0, 1},
        {line({"--ui-theme", "0"}), -1, 0, 0},
    };
    for (const Case& c : cases) {
        LaunchOptions o = parse_option_chain(c.args).options;
        EXPECT_EQ(o.aa_override, c.aa) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(o.bench_frames, c.bench) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(o.ui_theme, c.theme) << c.args[1] << " " << c.args[2];
    }
}

// The offset is taken only if the next argument looks like a number: "-1.5" and ".25" are taken,
// while "scan.ply" stays a file. An empty axis leaves the default 'z'. The given flag is what
// tells an offset of 0 from no offset.
TEST(CommandLine, SectionTakesAnAxisAndAnOptionalOffset) {
    struct Case { Args args; char axis; bool given; float offset; std::vector<std::string> files; bool clash; };
    const Case cases[] = {
        {line({"--section", "x", "2.5"}), 'x', true, 2.5f, {}, false},
        {line({"--section", "y", "scan.ply"}), 'y', false, 0.0f, {"scan.ply"}, false},
        {line({"--section", "y", "-1.5"}), 'y', true, -1.5f, {}, false},
        {line({"--section", "y", ".25"}), 'y', true, 0.25f, {}, false},
        {line({"--section", "", "3"}), 'z', true, 3.0f, {}, false},
        // "--clash" begins with "-" but is an option: it is not swallowed as the offset.
        {line({"--section", "y", "--clash", "c.csv"}), 'y', false, 0.0f, {}, true},
    };
    for (const Case& c : cases) {
        OptionChain chain = parse_option_chain(c.args);
        EXPECT_TRUE(chain.options.section_requested);
        EXPECT_EQ(chain.options.section_axis, c.axis);
        EXPECT_EQ(chain.options.section_offset_given, c.given);
        EXPECT_FLOAT_EQ(chain.options.section_offset, c.offset);
        EXPECT_EQ(paths(chain), c.files);
        // Compares two truth values, so rows without "--clash" also check that the path was not
        // set.
        EXPECT_EQ(chain.options.clash == "c.csv", c.clash);
    }
}

TEST(CommandLine, TextValuesAndRepeats) {
    LaunchOptions o = parse_option_chain(line({"--session-code", "ABCDEFGHIJ", "--save-scene", "a.korvan",
                                               "--save-scene", "b.korvan", "--walk-test", "1", "2.5", "-3",
                                               "--render-video", "out.PNG", "--idle-test", "--vr"}))
                          .options;
    // Ten letters are cut to the seven that a session code may have.
    EXPECT_EQ(o.session_code, "ABCDEFG");
    EXPECT_EQ(o.save_scene, "b.korvan");
    EXPECT_TRUE(o.walk_test);
    EXPECT_EQ(o.walk_test_start, glm::vec3(1.0f, 2.5f, -3.0f));
    EXPECT_TRUE(o.video_png_sequence);
    // The names keep their dashes, and the exact match shows that "--walk-test", which has fields
    // of its own, is not entered in the set.
    EXPECT_EQ(o.self_tests, (std::set<std::string>{"--idle-test", "--vr"}));

    // Together with "out.PNG" above: the ending is matched in full capitals, but the mixed "Png"
    // does not select a picture sequence.
    EXPECT_FALSE(parse_option_chain(line({"--render-video", "out.mp4"})).options.video_png_sequence);
    EXPECT_FALSE(parse_option_chain(line({"--render-video", "out.Png"})).options.video_png_sequence);
}

// The batch scan needs only the option's name, so a "--quit-after" without its value counts.
// "--idle-test" and "--vr" do not make a batch run by themselves.
TEST(CommandLine, EarlyScans) {
    EXPECT_TRUE(has_batch_option(line({"scan.ply", "--quit-after"})));
    EXPECT_TRUE(has_batch_option(line({"--minimized"})));
    EXPECT_FALSE(has_batch_option(line({"--idle-test", "scan.ply"})));
    EXPECT_FALSE(has_batch_option(line({"--vr", "scan.ply"})));
    // Work that ends the run by itself makes a batch run.
    for (const char* option : {"--render-still", "--render-video", "--web-share", "--make-sample", "--bench",
                               "--section-dxf", "--explode-test", "--gfx-test", "--vr-map-test", "--input-list"})
        EXPECT_TRUE(has_batch_option(line({"scan.ply", option, "x"}))) << option;
    EXPECT_FALSE(has_batch_option(Args{"--save-scene"}));  // argument 0 is the program

    // The position on the line decides, not the order of the enum, hence the swapped pair.
    EXPECT_EQ(first_info_option(line({"--vr-caps", "--build-info"})), InfoOption::VrCaps);
    EXPECT_EQ(first_info_option(line({"x", "--build-info", "--vr-caps"})), InfoOption::BuildInfo);
    EXPECT_EQ(first_info_option(line({"x"})), InfoOption::None);

    EXPECT_TRUE(wants_hidden_window(line({"scan.ply", "--ui-shot"})));  // needs no value
    EXPECT_FALSE(wants_hidden_window(line({"scan.ply"})));
    // The last value wins. Since 0 stands for no override, unreadable text and a missing value
    // give the same result.
    EXPECT_FLOAT_EQ(ui_scale_override_from(line({"--ui-scale", "1.5", "--ui-scale", "2"})), 2.0f);
    EXPECT_FLOAT_EQ(ui_scale_override_from(line({"--ui-scale", "big"})), 0.0f);
    EXPECT_FLOAT_EQ(ui_scale_override_from(line({"--ui-scale"})), 0.0f);

    // This scan is coarser than the chain: "200" counts as a file here although it is the value of
    // "--bench". "-1" does not count, because of its dash.
    EXPECT_TRUE(has_file_argument(line({"--bench", "200"})));
    EXPECT_FALSE(has_file_argument(line({"--idle-test", "--aa", "-1"})));
}

// The two reads can differ on the same text: "1e2" is 100 as a number, but the integer read stops
// at the "e" and gives 1. An integer that is too large becomes the int32_t maximum, and "inf" is
// not accepted as a number.
TEST(CommandLine, LeadingNumbers) {
    struct Case { const char* text; double number; int integer; };
    const Case cases[] = {
        {"2.5", 2.5, 2}, {"2.5abc", 2.5, 2}, {"abc", 0.0, 0}, {"", 0.0, 0},
        {"-3", -3.0, -3}, {".5", 0.5, 0}, {"1e2", 100.0, 1}, {"inf", 0.0, 0},
        {"99999999999", 99999999999.0, 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(leading_number(c.text), c.number) << c.text;
        EXPECT_EQ(leading_integer(c.text), c.integer) << c.text;
    }
}

TEST(CommandLine, HelpListsEveryOptionOnALineOfItsOwn) {
    const std::string help = command_line_help();
    ASSERT_FALSE(help.empty());
    EXPECT_NE(help.back(), '\n');
    std::vector<std::string> lines;
    // The last line has no line end, so find() fails and the end becomes the text's size. start is
    // then size + 1, which ends the loop.
    for (size_t start = 0; start <= help.size();) {
        size_t end = help.find('\n', start);
        if (end == std::string::npos) end = help.size();
        lines.push_back(help.substr(start, end - start));
        start = end + 1;
    }
    // Each option line: two blanks, the option and its values, its use.
    std::set<std::string> named;
    for (const std::string& l : lines) {
        if (l.rfind("  --", 0) != 0) continue;
        // Cuts from the dashes to the next blank: "  --save-scene PATH" gives "--save-scene".
        std::string name = l.substr(2, l.find(' ', 2) - 2);
        EXPECT_TRUE(named.insert(name).second) << name << " listed twice";
        EXPECT_GT(l.find_first_not_of(' ', 2 + name.size()), 2 + name.size()) << l;
        EXPECT_LT(l.size(), 100u) << l;
    }
    for (const char* option : {"--help", "--build-info", "--vr-caps", "--save-scene", "--quit-after", "--ui-shot",
                               "--section", "--walk-test", "--idle-test", "--placement-sum", "--reference"})
        EXPECT_EQ(named.count(option), 1u) << option;
    EXPECT_NE(help.find("  --save-scene PATH "), std::string::npos);
    EXPECT_NE(help.find("  --walk-test X Y Z "), std::string::npos);
    // 78 in all. Adding or removing an option means changing the matching number here as well as
    // the help text.
    EXPECT_EQ(named.size(), 3u + 49u + 26u);  // information, valued and self-test options
}

// A null closest marks a word that resembles no option in particular; for it, any suggestion will
// do as long as there is one.
TEST(CommandLine, AnArgumentThatLooksLikeAnOptionButIsNoneIsReported) {
    struct Case { Args args; const char* unknown; const char* closest; };
    const Case cases[] = {
        {line({"--sav-scene", "x.korvan"}), "--sav-scene", "--save-scene"},
        {line({"scan.ply", "--Present"}), "--Present", "--present"},
        {line({"--quit-after=5"}), "--quit-after=5", "--quit-after"},
        {line({"--hepl"}), "--hepl", "--help"},
        {line({"--idle-tset", "--quit-after", "3"}), "--idle-tset", "--idle-test"},
        {line({"--present", "--frobnicate"}), "--frobnicate", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<UnknownOption> u = first_unknown_option(c.args);
        // Stops the test here, since the lines below read through the optional.
        ASSERT_TRUE(u.has_value()) << c.unknown;
        EXPECT_EQ(u->argument, c.unknown);
        if (c.closest) {
            EXPECT_EQ(u->closest, c.closest) << c.unknown;
        }
        EXPECT_FALSE(u->closest.empty());
        const std::string msg = unknown_option_message(*u);
        EXPECT_NE(msg.find("unknown option \"" + u->argument + "\""), std::string::npos) << msg;
        EXPECT_NE(msg.find("\"" + u->closest + "\""), std::string::npos) << msg;
    }
    // Options, their values, files, single-dash values and an option that only
    // lacks its value are no unknown options.
    const Args fine[] = {
        line({"scan.ply", "--quit-after", "5", "--ui-shot", "--odd-name.png"}),
        line({"--walk-test", "1", "-2", "3", "--aa", "-3"}),
        line({"--quit-after"}),
        line({"--help"}),
        line({"--build-info", "--vr-caps"}),
        line({"-x.ply"}),
    };
    // "--odd-name.png" passes because it is the value of "--ui-shot", and values are skipped even
    // when they begin with two dashes.
    for (const Args& a : fine) EXPECT_FALSE(first_unknown_option(a).has_value()) << a.back();
}

TEST(CommandLine, HelpIsAnInformationAndBatchOption) {
    EXPECT_EQ(first_info_option(line({"--help"})), InfoOption::Help);
    EXPECT_EQ(first_info_option(line({"--build-info", "--help"})), InfoOption::BuildInfo);
    EXPECT_TRUE(has_batch_option(line({"--help"})));
}
