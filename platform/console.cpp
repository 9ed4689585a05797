/*
 * Sorts standard output by testing for a terminal first, then the file type; a failed fstat counts
 * as detached.
 */
#include "platform/console.h"

#include <sys/stat.h>
#include <unistd.h>

StdoutKind stdout_kind() {
    if (isatty(STDOUT_FILENO)) return StdoutKind::Console;
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) return StdoutKind::Detached;
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return StdoutKind::Redirected;
    return StdoutKind::Detached;
}
