#pragma once
// What scene documents ask of the application shell, which links this
// library and not the other way round: the shell fills these in at start-up.
// Unset hooks do nothing (tests, tools).

#include <cstdint>
#include <functional>
#include <string>

#include <glm/glm.hpp>

struct SceneMesh;

struct DocumentShellHooks {
    // Puts a path at the front of the recent-file list.
    std::function<void(const std::string&)> add_recent_file;
    // Keeps a path for the save-changes prompt (pending_open_path), which
    // opens it once the user has saved or discarded the changes.
    std::function<void(const std::string&)> ask_before_replacing;
    // Every file open closes the start page.
    std::function<void()> hide_start_page;
    // Builds a primitive model with its GPU layer into the entry (kind, size,
    // segments, name); false when it cannot. Saved primitives are rebuilt
    // through it.
    std::function<bool(const std::string&, const glm::vec3&, int32_t, const std::string&, SceneMesh&)>
        create_mesh_layer;
};

extern DocumentShellHooks document_shell_hooks;
