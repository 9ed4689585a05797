#pragma once
// Process tests of korvan's self-tests: korvan started with a data folder
// of the test's own, and the log lines of one check picked out of what it
// wrote. Header-only; the test's target defines KORVAN_EXE.
//
//   struct MySelfTests : SelfTestRun {};
//   ChildResult r = run({"--undo-test", "--quit-after", "6", model});
//   lines_with(r.out, "[undo] ")

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

// Skips without a display; run() starts korvan with the arguments and waits
// up to 90 s for it to end.
struct SelfTestRun : ::testing::Test {
    TempDir data;
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }
    ChildResult run(std::vector<std::string> args) {
        args.insert(args.begin(), KORVAN_EXE);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    }
};
