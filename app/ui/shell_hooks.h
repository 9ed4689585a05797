#pragma once
// What the shell's panels ask of app, which links this library and not the
// other way round: app fills these in at start-up. An unset hook does nothing
// (tests, tools).

struct ShellHooks {
    // Cancels every tool, panel and pick in progress (app/interaction_reset.h,
    // reset_interaction_state); the toolbar's tool buttons call it.
    void (*reset_interaction_state)() = nullptr;
};

extern ShellHooks shell_hooks;
