#include "app/ui/shell_hooks.h"

ShellHooks shell_hooks;
