#pragma once
// Possess mode: the selected CAD model or part driven through the scene as a
// car (ground), a drone (aerial) or a simple aircraft, with a chase camera
// behind it. Every step writes the item's transform through the part-editing
// operations; the one undo entry pushed at the start puts it back.
//
// The state record PossessState possess lives in present.h. World up is +Z;
// lengths and speeds are scene units unless a field says metres
// (k = walk_units_per_metre () turns metres into units). Main thread only.
//
//   panel "Possess" / headset / self-test -> start_possess
//   main loop, after walk_input: possess_key_input (keys + nav_input)
//     -> step_possess_drive | step_possess_flight -> update_chase_camera
//   Esc / "Stop  Esc" / another selection -> stop_possess

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "present/present.h"

// Takes over the primary selection (a model or part); without one sets the
// status message "Possess: select a CAD part, group or model first".
void start_possess();

// The keys held this frame, as possess_key_input reads them.
struct PossessKeys {
    bool w = false, s = false, a = false, d = false, q = false, e = false;
    bool space = false;
    bool left_shift = false, right_shift = false;
    bool left_ctrl = false, right_ctrl = false;
};
// Per frame while active: the keys plus nav_input, each sum clamped to
// [-1, 1], into the step of the current mode. The first form polls the
// window whose context is current.
void possess_key_input(const PossessKeys& keys, float dt);

// Ground and aerial modes: drive and steer in [-1, 1], lift the aerial
// climb input; fast is 2.5 times the top speed.
void step_possess_drive(float dt, float drive, float steer, float lift, bool fast, bool brake);
// Aircraft mode.
void step_possess_flight(float dt, float pitch_in, float roll_in, float rudder_in, float throttle_in, bool brake);
// Eases main_camera behind the object looking along forward.
void update_chase_camera(float dt, const glm::vec3& forward);

// Hides the driven item from the probes while it lives: for a part, every
// node of its subtree not hidden yet; for a whole visible model, the model.
// The destructor (or restore) puts back exactly what it changed.
class PossessProbeGuard {
public:
    PossessProbeGuard() = default;
    PossessProbeGuard(const PossessProbeGuard&) = delete;
    PossessProbeGuard& operator=(const PossessProbeGuard&) = delete;
    ~PossessProbeGuard() { restore(); }
    void restore();

private:
    friend void hide_possessed_for_probe(PossessProbeGuard& guard);
    int32_t model_ = -1;
    std::vector<int32_t> nodes_;  // node flags it set
    bool model_hidden_ = false;   // it switched the model's visible flag off
};
void hide_possessed_for_probe(PossessProbeGuard& guard);

// The program clock possess stamps hits and crashes with (the window
// library's by default); tests set their own.
extern double (*possess_clock)();
