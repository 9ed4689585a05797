#pragma once
// What the process's standard output is connected to at start.

enum class StdoutKind {
    Console,     // a terminal: the user reads the log there
    Redirected,  // a regular file or a pipe: a script captures the output
    Detached,    // anything else (/dev/null, a socket): a desktop launch
};

StdoutKind stdout_kind();
