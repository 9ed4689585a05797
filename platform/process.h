#pragma once
// Starting other programs: always an argument vector, never a shell line.

#include <string>
#include <vector>

// Finds a program by name on PATH (or takes a path with a slash as it is);
// empty when there is none that can be run.
std::string find_program(const std::string& name);

// Runs argv[0] with the arguments and waits for it; its exit code, or -1 when
// it could not be started or did not exit normally.
int run_and_wait(const std::vector<std::string>& argv);
