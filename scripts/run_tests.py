#!/usr/bin/env python3
"""Runs every test of one build folder and tells the whole truth about it.

  run_tests.py BUILD_DIR [--jobs N] [--timeout S] [--leak-crash-retries N]
                         [--no-whole] [--units-whole-only] [--seed N]

1. ctest runs every test in a process of its own.
2. Each GoogleTest program whose tests run inside it (all but korvan's
   process tests; --whole-all takes those too) then runs once more whole, in
   one process, its tests in a shuffled order (--gtest_shuffle; the seed is
   printed), so a test that passes only alone, or only after another, fails
   the run.
   With --units-whole-only (the sanitizer build, where every start of a
   program costs seconds) the programs run whole in step 2 skip step 1:
   there only korvan's process tests, and the tests that are no GoogleTest
   program, run one by one. The normal build still runs every test alone.
3. With --leak-crash-retries N (the sanitizer build), a test that failed
   and whose output shows LeakSanitizer's own exit-time crash ("Tracer
   caught signal") runs again, up to N more times. Only that failure is
   retried; every retried test is named at the end, and every other failure
   fails the run.

The summary at the end names every skipped test with its reason. With CI
set, a test skipped for want of a display or a window fails the run: CI
must run them all.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

LEAK_CRASH = "Tracer caught signal"
# Skip reasons that mean the test never ran for want of an X display or a
# GL window: acceptable on a desktop without one, never in CI.
NO_DISPLAY = re.compile(r"no display|no window|no OpenGL|cannot open display|Xvfb", re.I)
# The ctest properties that matter for running a program by hand.
FILTER_ARGS = ("--gtest_filter=", "--gtest_also_run_disabled_tests")


def ci_run():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def say(text=""):
    print(text, flush=True)


class Slots:
    """The jobs of the run, shared by ctest and the whole-program runs.

    The whole-program runs keep RESERVED slots from the start, so that their
    longest programs are not left to the end; ctest takes the others until
    it has started its last test, and from then on each slot its finished
    tests give back goes to the whole-program runs too."""

    START = re.compile(r"^\s*Start\s+\d+: (\S+)")
    DONE = re.compile(r"^\s*(\d+)/(\d+) Test\s+#\d+: (\S+)")

    def __init__(self, jobs, slots_of=None, reserved=0):
        self.jobs = jobs
        self.reserved = min(reserved, jobs - 1) if jobs > 1 else 0
        self.slots_of = slots_of or {}
        self.change = threading.Condition()
        self.whole_used = 0
        self.started = 0
        self.total = None
        self.running = 0
        self.ctest_done = True
        self.next_ticket = 0

    def ctest_starts(self):
        with self.change:
            self.ctest_done = False
            self.started, self.total, self.running = 0, None, 0

    def ctest_line(self, line):
        start, done = self.START.match(line), self.DONE.match(line)
        if not start and not done:
            return
        with self.change:
            if start:
                self.started += 1
                self.running += self.slots_of.get(start.group(1), 1)
            elif "(Disabled)" in line:
                self.total = int(done.group(2))
                self.started += 1  # ctest reports a disabled test without starting it
            else:
                self.total = int(done.group(2))
                self.running -= self.slots_of.get(done.group(3), 1)
            self.change.notify_all()

    def ctest_ends(self):
        with self.change:
            self.ctest_done = True
            self.change.notify_all()

    def _free(self):
        if self.ctest_done:
            ctest_holds = 0
        elif self.total is None or self.started < self.total:
            ctest_holds = self.jobs - self.reserved
        else:
            ctest_holds = max(self.running, 0)
        return self.jobs - ctest_holds - self.whole_used

    def take(self, n, ticket):
        """Waits for N free slots; tickets 0, 1, 2... are served in turn."""
        with self.change:
            self.change.wait_for(lambda: ticket == self.next_ticket and self._free() >= n)
            self.whole_used += n
            self.next_ticket += 1
            self.change.notify_all()

    def give(self, n):
        with self.change:
            self.whole_used -= n
            self.change.notify_all()


def ctest(build_dir, args, junit, slots=None):
    """Runs ctest with ARGS and returns {test name: (status, output)} read
    from its JUnit report (status: passed, failed, skipped). With SLOTS,
    the pool learns from ctest's output which of its slots are in use."""
    if os.path.exists(junit):
        os.remove(junit)
    cmd = ["ctest", "--output-on-failure", "--output-junit", junit,
           # Keep the whole output of a failed test: the leak checker's
           # crash is printed at the very end of it.
           "--test-output-size-failed", "4000000",
           "--test-output-size-passed", "20000"] + args
    if slots:
        slots.ctest_starts()
    try:
        with subprocess.Popen(cmd, cwd=build_dir, stdout=subprocess.PIPE, text=True,
                              errors="replace", bufsize=1) as proc:
            for line in proc.stdout:
                sys.stdout.write(line)
                sys.stdout.flush()
                if slots:
                    slots.ctest_line(line)
    finally:
        if slots:
            slots.ctest_ends()
    results = {}
    if not os.path.exists(junit):
        return results
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        out = case.findtext("system-out") or ""
        if case.get("status") == "disabled":
            continue
        if case.find("failure") is not None or case.find("error") is not None:
            status = "failed"
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            # A test that skipped itself said so; one that could not start
            # (its program is missing) did not run and has failed.
            status = "skipped" if "[  SKIPPED ]" in out else "failed"
        else:
            status = "passed"
        results[name] = (status, out)
    return results


def skip_reason(output):
    """The message GoogleTest printed after 'Skipped' (or the last line)."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1].strip()
    for line in reversed(lines):
        if line.strip():
            return line.strip()
    return ""


def regex_escape(name):
    # ctest's regular expressions know these metacharacters.
    return re.sub(r"([.\[\]()*+?^$|\\{}])", r"\\\1", name)


def ctest_listing(build_dir):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir,
                             capture_output=True, text=True, check=True).stdout
    return json.loads(listing)["tests"]


def gtest_programs(build_dir):
    """Every GoogleTest program ctest knows, with how ctest starts it:
    [(command, environment, working directory, slots, ctest names)]."""
    programs = {}
    for test in ctest_listing(build_dir):
        command = test.get("command") or []
        if not any(a.startswith("--gtest_filter=") for a in command):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if props.get("DISABLED"):
            continue
        base = tuple(a for a in command if not a.startswith(FILTER_ARGS))
        env = tuple(props.get("ENVIRONMENT", []))
        key = (base, env)
        entry = programs.setdefault(key, {
            "command": list(base), "env": list(env),
            "cwd": props.get("WORKING_DIRECTORY", build_dir),
            "slots": int(props.get("PROCESSORS", 1)), "names": [],
            "labels": props.get("LABELS", [])})
        entry["names"].append(test["name"])
    return list(programs.values())


def run_whole(program, seed, timeout, log_dir, build_dir):
    """Runs one program whole and shuffled; returns (failed, skipped, note)
    where failed and skipped are lists of (test, detail)."""
    exe = next(a for a in program["command"] if not a.endswith(".sh"))
    stem = os.path.relpath(exe, build_dir).replace("/", "_")
    xml_path = os.path.join(log_dir, stem + ".xml")
    log_path = os.path.join(log_dir, stem + ".log")
    for path in (xml_path, log_path):
        if os.path.exists(path):
            os.remove(path)
    env = dict(os.environ)
    for item in program["env"]:
        k, _, v = item.partition("=")
        env[k] = v
    cmd = program["command"] + ["--gtest_shuffle", "--gtest_random_seed=%d" % seed,
                                "--gtest_output=xml:" + xml_path]
    started = time.monotonic()
    with open(log_path, "w") as log:
        try:
            proc = subprocess.run(cmd, cwd=program["cwd"], env=env, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=timeout,
                                  start_new_session=True)
            code = proc.returncode
        except subprocess.TimeoutExpired:
            code = None
    took = time.monotonic() - started
    failed, skipped = [], []
    ran = 0
    if os.path.exists(xml_path):
        for case in ET.parse(xml_path).getroot().iter("testcase"):
            ran += 1
            name = "%s.%s" % (case.get("classname"), case.get("name"))
            failures = case.findall("failure")
            if failures:
                failed.append((name, failures[0].get("message", "").splitlines()[0:1]))
            elif case.find("skipped") is not None or case.get("result") == "skipped":
                sk = case.find("skipped")
                reason = (sk.get("message", "") if sk is not None else "").strip()
                skipped.append((name, reason.splitlines()[-1] if reason else ""))
    note = ""
    if code is None:
        note = "did not finish within %d s" % timeout
    elif code != 0 and not failed:
        # A crash, a sanitizer report or a failure outside any test.
        note = "exited with %d" % code
    return exe, failed, skipped, note, took, log_path, ran


def log_has(path, text):
    with open(path, errors="replace") as f:
        return text in f.read()


def whole_programs(build_dir, with_process):
    programs = gtest_programs(build_dir)
    if not with_process:
        # korvan's process tests keep no state in the test program itself
        # (each starts korvan anew) and take minutes; --whole-all runs them too.
        programs = [p for p in programs if "process" not in p["labels"]]
    return programs


def alone_selection(build_dir, whole):
    """ctest's -I argument for every test that is not in one of the WHOLE
    programs (tests are numbered from 1 in the listing's order)."""
    in_whole = {n for p in whole for n in p["names"]}
    numbers = [str(i + 1) for i, t in enumerate(ctest_listing(build_dir)) if t["name"] not in in_whole]
    return "0,0,0," + ",".join(numbers) if numbers else None


def known_costs():
    """Seconds per test from scripts/test_costs.txt."""
    costs = {}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_costs.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and not line.startswith("#"):
                    costs[parts[1]] = float(parts[0])
    return costs


def whole_pass(build_dir, pool, seed, timeout, programs, retries, retried):
    log_dir = os.path.join(build_dir, "Testing", "whole")
    os.makedirs(log_dir, exist_ok=True)
    jobs = pool.jobs
    # Longest first, judged by the tests' known seconds (a second for the
    # others), so that no long program starts last and holds up the end.
    costs = known_costs()
    programs = sorted(programs, key=lambda p: (-sum(costs.get(n, 1.0) for n in p["names"]) * p["slots"],
                                               -len(p["names"])))
    say("== %d test programs, each run whole in one process, shuffled "
        "(--gtest_shuffle --gtest_random_seed=%d)" % (len(programs), seed))
    lock = threading.Lock()
    results = []

    def one(numbered):
        ticket, program = numbered
        slots = min(program["slots"], jobs)
        pool.take(slots, ticket)
        try:
            r = run_whole(program, seed, timeout, log_dir, build_dir)
            # As in the ctest pass: a program whose tests all passed and whose
            # leak checker then crashed at exit runs again, and is named.
            for run in range(2, retries + 2):
                if r[1] or not r[3] or not log_has(r[5], LEAK_CRASH):
                    break
                r = run_whole(program, seed, timeout, log_dir, build_dir)
                name = os.path.relpath(r[0], build_dir) + " (run whole)"
                with lock:
                    retried[:] = [x for x in retried if x[0] != name] + [(name, run, not r[1] and not r[3])]
        finally:
            pool.give(slots)
        exe, failed, skipped, note, took, log, _ = r
        with lock:
            state = "ok" if not failed and not note else "FAILED"
            say("   %-6s %-55s %4d tests %6.1f s" % (state, os.path.relpath(exe, build_dir),
                                                     len(program["names"]), took))
            if failed or note:
                with open(log, errors="replace") as f:
                    text = f.read()
                say(text[-20000:])
        results.append(r)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as executor:
        list(executor.map(one, enumerate(programs)))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("--leak-crash-retries", type=int, default=0)
    ap.add_argument("--no-whole", action="store_true", help="skip the whole-program runs")
    ap.add_argument("--whole-only", action="store_true", help="only the whole-program runs")
    ap.add_argument("--whole-all", action="store_true",
                    help="run the process tests' programs whole as well")
    ap.add_argument("--units-whole-only", action="store_true",
                    help="the programs run whole do not also run test by test")
    ap.add_argument("--whole-timeout", type=int, default=1800)
    ap.add_argument("--seed", type=int, default=int(os.environ.get("KORVAN_TEST_SEED", "0")) or None)
    a = ap.parse_args()
    build_dir = os.path.abspath(a.build_dir)
    seed = a.seed or random.randint(1, 99999)
    junit = os.path.join(build_dir, "Testing", "results.xml")

    programs = [] if a.no_whole else whole_programs(build_dir, a.whole_all)
    units_whole_only = a.units_whole_only and not a.no_whole
    slots_of = {}
    for test in ctest_listing(build_dir):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        slots_of[test["name"]] = min(int(props.get("PROCESSORS", 1)), a.jobs)
    # One slot in eight, at least one, for the whole runs from the start.
    pool = Slots(a.jobs, slots_of, reserved=max(1, a.jobs // 8) if programs else 0)
    ctest_jobs = str(a.jobs - pool.reserved)

    # The whole-program runs start beside the ctest pass and take the slots
    # it no longer needs once its last test has started.
    retried_whole = []  # (name, runs, passed in the end)
    whole, whole_error = [], []

    def run_whole_pass():
        try:
            whole.extend(whole_pass(build_dir, pool, seed, a.whole_timeout, programs,
                                    a.leak_crash_retries, retried_whole))
        except BaseException as e:  # raised again below: a broken pass never passes
            whole_error.append(e)

    whole_thread = threading.Thread(target=run_whole_pass)
    if not a.no_whole:
        pool.ctest_starts()  # the whole runs wait until ctest has started its last test
        whole_thread.start()

    select = []
    try:
        if a.whole_only:
            results = {}
            pool.ctest_ends()
        else:
            if units_whole_only:
                say("== %s: the process tests and the tests that are no GoogleTest program, "
                    "each in a process of its own (ctest)" % build_dir)
                selection = alone_selection(build_dir, programs)
                select = ["-I", selection] if selection else None
            else:
                say("== %s: every test in a process of its own (ctest)" % build_dir)
            if select is None:
                results = {}
                pool.ctest_ends()
            else:
                results = ctest(build_dir, ["-j", ctest_jobs, "--timeout", str(a.timeout)] + select,
                                junit, pool)

        retried = []  # (name, runs, passed in the end)
        if results or a.whole_only or select is None:
            for run in range(2, a.leak_crash_retries + 2):
                again = [n for n, (s, out) in results.items() if s == "failed" and LEAK_CRASH in out]
                if not again:
                    break
                say("== run %d of %d test(s) whose leak checker crashed at exit (\"%s\")"
                    % (run, len(again), LEAK_CRASH))
                regex = "^(" + "|".join(regex_escape(n) for n in again) + ")$"
                rerun = ctest(build_dir, ["-j", str(a.jobs), "--timeout", str(a.timeout), "-R", regex],
                              os.path.join(build_dir, "Testing", "retry-%d.xml" % run), pool)
                for n in again:
                    results[n] = rerun.get(n, ("failed", "did not run again"))
                    retried = [r for r in retried if r[0] != n] + [(n, run, results[n][0] == "passed")]
    finally:
        pool.ctest_ends()
        if whole_thread.is_alive():
            whole_thread.join()
    if whole_error:
        raise whole_error[0]
    if not results and not a.whole_only and select is not None:
        say("ctest wrote no results")
        return 1
    retried += retried_whole

    failed = sorted(n for n, (s, _) in results.items() if s == "failed")
    skipped = sorted((n, skip_reason(out)) for n, (s, out) in results.items() if s == "skipped")
    passed = sum(1 for s, _ in results.values() if s == "passed")

    whole_failed = [(exe, f, note, log) for exe, f, _, note, _, log, _ in whole if f or note]
    whole_skipped = [(exe, s) for exe, _, s, _, _, _, _ in whole if s]
    if a.whole_only or units_whole_only:
        # These tests ran only whole: their count comes from there.
        passed += sum(ran - len(f) - len(sk) for _, f, sk, _, _, _, ran in whole)
        skipped += [(n, why) for _, sk in whole_skipped for n, why in sk]

    say("")
    say("== Summary of %s" % build_dir)
    if skipped:
        say("Skipped (%d), each with its reason:" % len(skipped))
        for n, why in skipped:
            say("   %s: %s" % (n, why))
    for exe, sk in whole_skipped:
        for n, why in sk:
            if not any(n == s for s, _ in skipped):
                say("   %s (run whole, %s): %s" % (n, os.path.relpath(exe, build_dir), why))
    if retried:
        say("Retried only because the leak checker crashed at exit (\"%s\"):" % LEAK_CRASH)
        for n, runs, ok in retried:
            say("   %s: %s after %d runs" % (n, "passed" if ok else "FAILED", runs))
    if failed:
        say("Failed in a process of their own (%d):" % len(failed))
        for n in failed:
            say("   " + n)
    if whole_failed:
        say("Failed with the whole program in one process, shuffled with seed %d "
            "(KORVAN_TEST_SEED=%d repeats the order):" % (seed, seed))
        for exe, f, note, log in whole_failed:
            say("   %s%s (log: %s)" % (os.path.relpath(exe, build_dir), ": " + note if note else "",
                                       os.path.relpath(log, build_dir)))
            for n, msg in f:
                say("      %s %s" % (n, msg[0] if msg else ""))
    display = {n for n, why in skipped if NO_DISPLAY.search(why)}
    display |= {n for _, sk in whole_skipped for n, why in sk if NO_DISPLAY.search(why)}
    ci_fault = ci_run() and bool(display)
    if ci_fault:
        say("CI is set, and %d test(s) were skipped for want of a display or window: "
            "CI must run every test under Xvfb (see test.sh)." % len(display))
    bad = len(failed) + sum(len(f) or 1 for _, f, _, _ in whole_failed)
    say("%d passed, %d failed, %d skipped" % (passed, bad, len(skipped)))
    return 1 if bad or ci_fault else 0


if __name__ == "__main__":
    sys.exit(main())
