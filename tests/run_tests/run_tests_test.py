#!/usr/bin/env python3
"""scripts/run_tests.py on small ctest projects of shell tests: which
failures it retries, which fail the run, and what its summary names."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run_tests.py")


FOLDERS = []


def project(tests):
    """A configured ctest project of NAME -> shell command; returns its build folder."""
    top = tempfile.mkdtemp(prefix="run_tests_test.")
    FOLDERS.append(top)
    lines = ["cmake_minimum_required(VERSION 3.25)", "project(fake NONE)", "enable_testing()"]
    for name, command in tests.items():
        lines.append('add_test(NAME %s COMMAND sh -c "%s")' % (name, command.replace('"', '\\"')))
        lines.append('set_tests_properties(%s PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")' % name)
    with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-S", top, "-B", top + "/b"], check=True, capture_output=True)
    return top + "/b"


# A GoogleTest program in miniature: it knows the tests named in FAKE_TESTS
# (NAME=exit code), runs the one --gtest_filter names or else all of them,
# writes GoogleTest's XML report, and adds a line to runs.log for each start.
FAKE_GTEST = r"""
import os, sys
tests = dict(t.split("=") for t in os.environ["FAKE_TESTS"].split(","))
args = sys.argv[1:]
only = [a.split("=", 1)[1] for a in args if a.startswith("--gtest_filter=")]
xml = [a.split(":", 1)[1] for a in args if a.startswith("--gtest_output=xml:")]
run = [n for n in tests if not only or n in only]
with open(os.path.join(os.environ["FAKE_LOG_DIR"], "runs.log"), "a") as f:
    f.write(" ".join(only or ["whole"]) + "\n")
cases = "".join('<testcase classname="%s" name="%s">%s</testcase>' % (
    n.split(".")[0], n.split(".")[1], '<failure message="failed"/>' if tests[n] != "0" else "")
    for n in run)
if xml:
    open(xml[0], "w").write('<?xml version="1.0"?><testsuites>' + cases + "</testsuites>")
sys.exit(1 if any(tests[n] != "0" for n in run) else 0)
"""


def gtest_project(tests):
    """A configured ctest project of one fake GoogleTest program whose tests
    are TESTS (NAME -> exit code); returns its build folder."""
    top = tempfile.mkdtemp(prefix="run_tests_test.")
    FOLDERS.append(top)
    with open(os.path.join(top, "fake_gtest.py"), "w") as f:
        f.write(FAKE_GTEST)
    env = "FAKE_TESTS=%s;FAKE_LOG_DIR=%s" % (",".join("%s=%d" % t for t in tests.items()), top)
    lines = ["cmake_minimum_required(VERSION 3.25)", "project(fake NONE)", "enable_testing()"]
    for name in tests:
        lines.append("add_test(NAME %s COMMAND %s %s/fake_gtest.py --gtest_filter=%s)"
                     % (name, sys.executable, top, name))
        lines.append('set_tests_properties(%s PROPERTIES ENVIRONMENT "%s")' % (name, env))
    with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-S", top, "-B", top + "/b"], check=True, capture_output=True)
    return top + "/b"


def run(build, ci=False, retries=2, extra=("--no-whole",)):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    p = subprocess.run([sys.executable, SCRIPT, build, "--jobs", "2",
                        "--leak-crash-retries", str(retries)] + list(extra),
                       capture_output=True, text=True, env=env)
    return p.returncode, p.stdout[p.stdout.find("== Summary"):]


LEAK = "echo 'Tracer caught signal 11: addr=0x0 pc=0x0 sp=0x0'; exit 1"
SKIP = "echo 'x.cpp:3: Skipped'; echo 'no display'; echo '[  SKIPPED ] Suite.T'"


class RunTests(unittest.TestCase):
    def tearDown(self):
        while FOLDERS:
            shutil.rmtree(FOLDERS.pop(), ignore_errors=True)

    def test_only_the_leak_checkers_crash_is_retried_and_each_retry_is_named(self):
        build = project({"Suite.CrashesOnce": "if [ -e once ]; then exit 0; fi; touch once; " + LEAK,
                         "Suite.Passes": "exit 0"})
        code, summary = run(build)
        self.assertEqual(code, 0, summary)
        self.assertIn("Suite.CrashesOnce: passed after 2 runs", summary)
        self.assertIn("2 passed, 0 failed, 0 skipped", summary)

    def test_every_other_failure_fails_the_run_and_is_not_retried(self):
        cases = {
            "a failure without the crash": "if [ -e once ]; then exit 0; fi; touch once; "
                                           "echo 'the session did not end after EXITING'; exit 1",
            "a crash every time": LEAK,
            "a program that is missing": "exec /nonexistent/program",
        }
        for what, command in cases.items():
            with self.subTest(what):
                code, summary = run(project({"Suite.T": command}))
                self.assertEqual(code, 1, summary)
                self.assertIn("Failed in a process of their own (1):\n   Suite.T", summary)

    def test_nothing_is_retried_without_retries(self):
        code, summary = run(project({"Suite.T": "if [ -e once ]; then exit 0; fi; touch once; " + LEAK}), retries=0)
        self.assertEqual(code, 1, summary)
        self.assertNotIn("Retried", summary)

    def test_a_skip_is_named_with_its_reason_and_fails_ci_when_the_display_is_missing(self):
        build = project({"Suite.T": SKIP})
        code, summary = run(build)
        self.assertEqual(code, 0, summary)
        self.assertIn("Skipped (1), each with its reason:\n   Suite.T: no display", summary)
        code, summary = run(build, ci=True)
        self.assertEqual(code, 1, summary)
        self.assertIn("CI is set, and 1 test(s) were skipped for want of a display", summary)

    def test_ci_accepts_other_skips(self):
        build = project({"Suite.T": SKIP.replace("no display", "chromium is not installed")})
        code, summary = run(build, ci=True)
        self.assertEqual(code, 0, summary)

    def test_units_whole_only_runs_a_program_once_whole_and_counts_its_tests_there(self):
        cases = {
            "every test passes": ({"Suite.A": 0, "Suite.B": 0}, 0, "2 passed, 0 failed, 0 skipped"),
            "one test fails": ({"Suite.A": 0, "Suite.B": 1}, 1, "Suite.B failed"),
        }
        for what, (tests, want_code, want_text) in cases.items():
            with self.subTest(what):
                build = gtest_project(tests)
                code, summary = run(build, extra=["--units-whole-only"])
                self.assertEqual(code, want_code, summary)
                self.assertIn(want_text, summary)
                with open(os.path.join(os.path.dirname(build), "runs.log")) as f:
                    self.assertEqual(f.read().split(), ["whole"], "the program ran test by test too")

    def test_without_units_whole_only_each_test_runs_alone_and_then_whole(self):
        build = gtest_project({"Suite.A": 0, "Suite.B": 0})
        code, summary = run(build, extra=[])
        self.assertEqual(code, 0, summary)
        self.assertIn("2 passed, 0 failed, 0 skipped", summary)
        with open(os.path.join(os.path.dirname(build), "runs.log")) as f:
            self.assertEqual(sorted(f.read().split()), ["Suite.A", "Suite.B", "whole"])


def load_script():
    spec = importlib.util.spec_from_file_location("run_tests", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class SharedSlots(unittest.TestCase):
    def test_the_whole_runs_get_their_reserve_and_the_slots_ctest_gives_back_after_its_last_start(self):
        reserved = load_script().Slots(4, {}, reserved=1)
        reserved.ctest_starts()
        self.assertEqual(reserved._free(), 1, "the reserve is the whole runs' from the start")
        pool = load_script().Slots(4, {"Suite.Long": 2})
        pool.ctest_starts()
        for line in ["    Start 1: Suite.Long", "    Start 2: Suite.B",
                     "1/3 Test #2: Suite.B ....   Passed    0.10 sec"]:
            pool.ctest_line(line)
        self.assertEqual(pool._free(), 0, "ctest still has a test to start")
        pool.ctest_line("    Start 3: Suite.C")
        self.assertEqual(pool._free(), 1, "Long holds two slots and C one")
        pool.take(1, 0)
        second = threading.Thread(target=pool.take, args=(2, 1))
        second.start()
        second.join(0.2)
        self.assertTrue(second.is_alive(), "two slots are not free yet")
        pool.ctest_line("2/3 Test #1: Suite.Long ...***Failed    3.00 sec")
        second.join(10)
        self.assertFalse(second.is_alive(), "Long gave its two slots back")
        self.assertEqual(pool._free(), 0)
        pool.give(1)
        pool.ctest_ends()
        self.assertEqual(pool._free(), 2, "with ctest done only the whole runs hold slots")


if __name__ == "__main__":
    unittest.main()
