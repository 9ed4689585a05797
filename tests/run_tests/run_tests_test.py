#!/usr/bin/env python3
"""scripts/run_tests.py on small ctest projects of shell tests: which
failures it retries, which fail the run, and what its summary names."""

import os
import shutil
import subprocess
import sys
import tempfile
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


def run(build, ci=False, retries=2):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    p = subprocess.run([sys.executable, SCRIPT, build, "--jobs", "2", "--no-whole",
                        "--leak-crash-retries", str(retries)], capture_output=True, text=True, env=env)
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


if __name__ == "__main__":
    unittest.main()
