#include "app/crash.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "platform/run_mode.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(CrashReport, StampsTheLocalTime) {
    char stamp[16];
    // 2025-03-05 14:07:09 UTC
    format_crash_stamp(1741183629, 0, stamp);
    EXPECT_STREQ(stamp, "20250305-140709");
    format_crash_stamp(1741183629, 3600, stamp);
    EXPECT_STREQ(stamp, "20250305-150709");
    format_crash_stamp(1741183629, -15 * 3600, stamp);  // the day before
    EXPECT_STREQ(stamp, "20250304-230709");
    format_crash_stamp(951782400, 0, stamp);  // a leap day
    EXPECT_STREQ(stamp, "20000229-000000");
    format_crash_stamp(0, -1, stamp);
    EXPECT_STREQ(stamp, "19691231-235959");
}

TEST(CrashReport, MessageNamesTheReportAndTheLog) {
    char text[1024];
    size_t n = format_crash_message(text, sizeof text, "/d/KORVAN/crashes/korvan-20250305-140709.dmp",
                                    "/d/KORVAN/logs/korvan.log", false);
    EXPECT_EQ(std::string(text, n),
              "Sorry - KORVAN hit a problem and has to close.\n\n"
              "A crash report was saved:\n/d/KORVAN/crashes/korvan-20250305-140709.dmp\n\n"
              "Please send it with the log (/d/KORVAN/logs/korvan.log) to support.\n"
              "Your last autosave will be offered the next time KORVAN starts.");
    format_crash_message(text, sizeof text, nullptr, "", false);
    EXPECT_STREQ(text,
                 "Sorry - KORVAN hit a problem and has to close.\n\n"
                 "Please send it with the log () to support.\n"
                 "Your last autosave will be offered the next time KORVAN starts.");
    // A batch run keeps no autosave, so none is promised.
    format_crash_message(text, sizeof text, nullptr, "/d/KORVAN/logs/korvan.log", true);
    EXPECT_STREQ(text,
                 "Sorry - KORVAN hit a problem and has to close.\n\n"
                 "Please send it with the log (/d/KORVAN/logs/korvan.log) to support.");
    // A small buffer is cut, never overrun.
    char small[10];
    EXPECT_EQ(format_crash_message(small, sizeof small, nullptr, "", false), 9u);
    EXPECT_STREQ(small, "Sorry - K");
}

namespace {

class CrashDeath : public testing::Test {
protected:

    // Installs the handlers in the death-test child, as start-up does.
    static void install_in(const fs::path& dir) {
        setenv("LOCALAPPDATA", dir.c_str(), 1);
        batch_mode = true;  // no message box
        install_crash_handlers();
    }

    std::string only_report() const {
        std::vector<fs::path> reports;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "KORVAN" / "crashes", ec)) reports.push_back(e.path());
        if (reports.size() != 1) return "found " + std::to_string(reports.size()) + " reports";
        std::string name = reports[0].filename().string();
        EXPECT_TRUE(name.size() == 26 && name.rfind("korvan-", 0) == 0 && name.substr(22) == ".dmp") << name;
        std::ifstream in(reports[0]);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir folder_{"crash_test_"};
    fs::path dir_ = folder_.path;
};

}  // namespace

// A page that may not be touched: writing to it faults at a known address.
int* locked_page() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<int*>(page);
}

// Outside the anonymous namespace and exported, so the backtrace can name it.
__attribute__((noinline)) void write_to_locked_page(int* page) { *static_cast<int volatile*>(page) = 1; }

TEST_F(CrashDeath, AFaultWritesAReportAndEndsByItsSignal) {
    int* page = locked_page();
    ASSERT_NE(page, nullptr);
    EXPECT_EXIT((install_in(dir_), write_to_locked_page(page)), testing::KilledBySignal(SIGSEGV),
                "\\[crash\\] dump saved: .*/KORVAN/crashes/korvan-[0-9]{8}-[0-9]{6}\\.dmp\n"
                "\\[KORVAN stopped unexpectedly\\] Sorry - KORVAN hit a problem");
    std::string report = only_report();
    EXPECT_NE(report.find("KORVAN crash report\nversion: KORVAN v1.7.0\ntime: "), std::string::npos) << report;
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(page));
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)\naddress: " + std::string(address) + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("write_to_locked_page"), std::string::npos) << "no frames in the backtrace:\n" << report;
}

TEST_F(CrashDeath, ASentSignalHasNoAddress) {
    EXPECT_EXIT((install_in(dir_), raise(SIGBUS)), testing::KilledBySignal(SIGBUS), "dump saved");
    std::string report = only_report();
    EXPECT_NE(report.find("signal: 7 (SIGBUS)\naddress: none"), std::string::npos) << report;
}

TEST_F(CrashDeath, AnUncaughtExceptionNamesOnlyItsType) {
    auto throw_out = [] {
        try {
            throw std::runtime_error("secret session key 1234");
        } catch (...) {
            std::terminate();  // as an exception leaving a noexcept function would
        }
    };
    EXPECT_EXIT((install_in(dir_), throw_out()), testing::KilledBySignal(SIGABRT), "dump saved");
    std::string report = only_report();
    EXPECT_NE(report.find("cause: std::terminate\nexception: std::runtime_error\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos) << report;
}

TEST_F(CrashDeath, ACrashInsideTheReportEndsWithoutASecondOne) {
    auto twice = [] {
        EXPECT_TRUE(write_crash_report(SIGSEGV, false, nullptr));
        EXPECT_FALSE(write_crash_report(SIGSEGV, false, nullptr));  // the same thread again: no second report
        raise(SIGILL);
    };
    EXPECT_EXIT((install_in(dir_), twice()), testing::KilledBySignal(SIGILL), "dump saved");
    EXPECT_NE(only_report().find("signal: 11 (SIGSEGV)"), std::string::npos);
}
