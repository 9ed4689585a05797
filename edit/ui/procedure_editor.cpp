/*
 * Builds procedures out of captured scene states and starts their playback. The choice is kept as
 * two indices, editor_procedure and editor_step, with -1 for none; shown_procedure and
 * selected_step turn them into pointers, or null when out of range, and the editing functions
 * check these before touching the lists. Adding a step captures the scene through
 * capture_step_state, while previews and training go to the procedure player.
 * draw_procedure_editor first repairs the indices, then draws the tab from top to bottom, fetching
 * its pointers again after rows that can change the lists.
 */
#include "edit/ui/procedure_editor.h"

// [SECTION] Capture
// [SECTION] Procedures and steps
// [SECTION] The tab: procedure row, step list, selected step, play buttons

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/view_thumbnails.h"
#include "edit/ui/texture_row.h"
#include "media/procedure_player.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

// An index rather than a pointer, because adding or erasing procedures moves them in memory.
int32_t editor_procedure = -1;
int32_t editor_step = -1;
// Holds a uid, so it still names the same step after the list is reordered.
uint32_t pending_step_thumbnail = 0;

// ---- [SECTION] Capture ----------------------------------------------------------

void capture_step_state(ProcedureStep& step) {
    // Poses, explodes and callouts are rebuilt from scratch, so capturing again replaces them. The
    // title, text and task of the step are left alone.
    step.poses.clear();
    for (const SceneMesh& m : scene_models) {
        if (m.splineUseId != 0) continue;  // rebuilt from its spline, never driven by a step
        // Only what differs from the default is stored. A model at the origin, unrotated, at scale
        // 1 and visible gets no entry of its own, so a missing pose stands for the default.
        const bool placed = m.trsPos != glm::vec3(0.0f) || m.trsEuler != glm::vec3(0.0f) || m.trsScale != 1.0f;
        if (placed || !m.visible)
            step.poses.push_back(
                StepPose{m.name, -1, NodeEdit{m.trsPos, m.trsEuler, glm::vec3(m.trsScale), glm::vec3(0.0f)}, !m.visible});
        for (size_t i = 0; i < m.nodeEdits.size(); ++i) {
            const NodeEdit& e = m.nodeEdits[i];
            // nodeHidden may be shorter than nodeEdits; a node past its end counts as visible.
            const bool hidden = i < m.nodeHidden.size() && m.nodeHidden[i] != 0;
            // The pivot offset is tested separately, so a part whose only change is a moved pivot
            // is still recorded.
            if (node_edit_is_set(e) || e.pivotOffset != glm::vec3(0.0f) || hidden)
                step.poses.push_back(StepPose{m.name, int32_t(i), e, hidden});
        }
    }
    step.explodes.clear();
    for (const ExplodeState& x : explodes) step.explodes.emplace_back(uint32_t(x.uid), x.applied);
    step.callouts.clear();
    for (const Callout& c : callouts)
        if (c.visible) step.callouts.push_back(uint32_t(c.uid));
    // Marks the step as having a captured state; step_row labels steps without it "(no state)".
    step.state = true;
    step.cam = true;
    step.camTarget = main_camera.target;
    step.camDir = main_camera.direction;
    step.camUp = main_camera.up;
    step.camDist = main_camera.distance;
    // Uses the step's uid, so the uid has to be assigned before the capture.
    pending_step_thumbnail = step.uid;
    scene_modified = true;
}

// ---- [SECTION] Procedures and steps -------------------------------------------

namespace {

// The pointer holds only until procedures changes; after an add or delete it must be fetched
// again.
Procedure* shown_procedure() {
    if (editor_procedure < 0 || size_t(editor_procedure) >= procedures.size()) return nullptr;
    return &procedures[size_t(editor_procedure)];
}

ProcedureStep* selected_step() {
    Procedure* p = shown_procedure();
    if (!p || editor_step < 0 || size_t(editor_step) >= p->steps.size()) return nullptr;
    return &p->steps[size_t(editor_step)];
}

// Indices that no longer name anything go back to none.
void keep_choice_in_range() {
    Procedure* p = shown_procedure();
    // A step index means nothing without its procedure, so both are dropped together.
    if (!p) {
        editor_procedure = -1;
        editor_step = -1;
    } else if (editor_step < 0 || size_t(editor_step) >= p->steps.size()) {
        editor_step = -1;
    }
}

}  // namespace

void add_editor_procedure() {
    Procedure p;
    p.uid = new_uid();
    // Numbered from the current count, so with two procedures the new one is "Procedure 3". A name
    // can repeat after a deletion; the uid tells the two apart.
    p.name = "Procedure " + std::to_string(procedures.size() + 1);
    procedures.push_back(std::move(p));
    editor_procedure = int32_t(procedures.size()) - 1;
    editor_step = -1;
    scene_modified = true;
}

void delete_editor_procedure() {
    Procedure* p = shown_procedure();
    if (!p) return;
    // Runs before the erase, while the steps still hold their texture handles.
    retire_step_textures(p->steps);
    procedures.erase(procedures.begin() + editor_procedure);
    editor_procedure = -1;
    editor_step = -1;
    scene_modified = true;
}

void add_editor_step() {
    Procedure* p = shown_procedure();
    if (!p) return;
    ProcedureStep s;
    s.uid = new_uid();
    capture_step_state(s);
    // A new step goes right after the selected one, or at the end when none is selected: with step
    // 1 chosen out of 4 it lands at index 2.
    const size_t at = selected_step() ? size_t(editor_step) + 1 : p->steps.size();
    p->steps.insert(p->steps.begin() + ptrdiff_t(at), std::move(s));
    editor_step = int32_t(at);
    scene_modified = true;
}

void move_editor_step(int32_t direction) {
    Procedure* p = shown_procedure();
    // A non-null selected_step also proves that p is non-null, so p needs no check of its own.
    if (!selected_step() || (direction != -1 && direction != 1)) return;
    const int32_t other = editor_step + direction;
    // The first and last steps stay put; moving does not wrap around.
    if (other < 0 || size_t(other) >= p->steps.size()) return;
    std::swap(p->steps[size_t(editor_step)], p->steps[size_t(other)]);
    // The selection follows the moved step, so repeated presses carry the same one along.
    editor_step = other;
    scene_modified = true;
}

void copy_editor_step() {
    Procedure* p = shown_procedure();
    ProcedureStep* s = selected_step();
    if (!s) return;
    // Copied before the insert, which can reallocate the list and leave s dangling.
    ProcedureStep copy = *s;
    copy.uid = new_uid();
    // Two steps must not share a texture handle, or retiring one would take the picture from the
    // other. With 0 here, step_row uploads a new texture from the copied pixels.
    copy.thumbnail.texture = 0;  // the list makes the copy its own
    p->steps.insert(p->steps.begin() + editor_step + 1, std::move(copy));
    editor_step += 1;
    scene_modified = true;
}

void delete_editor_step() {
    Procedure* p = shown_procedure();
    if (!selected_step()) return;
    // retire_step_textures takes a list, so the step is moved into a list of one.
    std::vector<ProcedureStep> gone(1, std::move(p->steps[size_t(editor_step)]));
    retire_step_textures(gone);
    p->steps.erase(p->steps.begin() + editor_step);
    // The selection stays at the same place, now the following step, or falls back to the new last
    // one: deleting index 2 of 3 selects 1, and deleting the only step gives -1.
    editor_step = std::min(editor_step, int32_t(p->steps.size()) - 1);
    scene_modified = true;
}

void remove_step_option(ProcedureStep& step, size_t option) {
    if (option >= step.options.size()) return;
    step.options.erase(step.options.begin() + ptrdiff_t(option));
    // The inner max keeps the upper bound at 0 when no answers are left, since std::clamp needs a
    // low bound that is not above the high one.
    step.correct = std::clamp(step.correct, 0, std::max(int32_t(step.options.size()) - 1, 0));
    scene_modified = true;
}

bool highlight_selection_in_step(ProcedureStep& step) {
    if (!item_ref_is_valid(selection) || (selection.kind != ItemKind::model && selection.kind != ItemKind::part))
        return false;
    // Stored by model name rather than index, with node -1 for a whole model, the same form as the
    // poses.
    step.highlight.emplace_back(scene_models[size_t(selection.object)].name,
                                selection.kind == ItemKind::part ? selection.node : -1);
    scene_modified = true;
    return true;
}

void go_to_editor_step(int32_t step) {
    const Procedure* p = shown_procedure();
    if (!p || step < 0 || size_t(step) >= p->steps.size()) return;
    // Taken before go_to_step changes the scene, so the state before the jump can be restored.
    push_procedure_undo();
    // go_to_step receives only a step number, so the player must be given the procedure first.
    procedure_player.procedure = editor_procedure;
    go_to_step(step, true);
}

void preview_editor_procedure() {
    if (!shown_procedure()) return;
    // With no step selected, -1 becomes 0 and the preview starts at the first step.
    start_procedure(editor_procedure, std::max(editor_step, 0), false);
}

void start_editor_training() {
    if (!shown_procedure()) return;
    // Training begins at the first step, whatever is selected in the list.
    start_procedure(editor_procedure, 0, true);
}

// ---- [SECTION] The tab --------------------------------------------------------

namespace {

// The combo writes the entry's index into the step's advance field, so the order here must match
// the values of the kAdvance constants.
const char* const kAdvanceEntries[] = {"Next button", "Automatically", "Click the right part", "Move a part into place",
                                       "Question"};

void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A one-line or multi-line field over a string, with room for capacity - 1
// bytes; true (and the scene marked modified) when the text changed.
bool text_field(const char* label, const char* hint, std::string& value, size_t capacity, float height = 0.0f) {
    // Text longer than the buffer is shown cut; the string itself is rewritten only when the user
    // edits the field.
    std::vector<char> buffer(capacity, '\0');
    std::snprintf(buffer.data(), capacity, "%s", value.c_str());
    // A positive height selects the multi-line field, which ignores the hint.
    const bool changed = height > 0.0f
                             ? ImGui::InputTextMultiline(label, buffer.data(), capacity, ImVec2(-FLT_MIN, height))
                             : ImGui::InputTextWithHint(label, hint, buffer.data(), capacity);
    if (!changed) return false;
    value = buffer.data();
    scene_modified = true;
    return true;
}

bool drag_field(const char* label, float& value, float speed, float lo, float hi, const char* format) {
    ImGui::SetNextItemWidth(70.0f * ui_scale);
    // AlwaysClamp applies the range to typed values as well as to dragging.
    const bool changed = ImGui::DragFloat(label, &value, speed, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    note_active_widget();  // the drag may wrap the cursor at the window edges
    if (!changed) return false;
    scene_modified = true;
    return true;
}

// The combo of procedures and "+ New".
void procedure_row() {
    if (procedures.empty()) {
        ImGui::TextDisabled("No procedures yet");
    } else {
        ImGui::SetNextItemWidth(170.0f * ui_scale);
        const Procedure* shown = shown_procedure();
        if (begin_styled_combo("##proc", shown ? shown->name.c_str() : "")) {
            for (size_t i = 0; i < procedures.size(); ++i) {
                ImGui::PushID(int(procedures[i].uid));
                const bool chosen = int32_t(i) == editor_procedure;
                // Picking the procedure already shown does nothing, which keeps its step
                // selection.
                if (ImGui::Selectable(procedures[i].name.c_str(), chosen) && !chosen) {
                    editor_procedure = int32_t(i);
                    editor_step = -1;
                }
                if (chosen) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::PopStyleColor(3);
            ImGui::PopStyleVar(1);
            ImGui::EndCombo();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("+ New")) add_editor_procedure();
}

// The name field and "Delete##pr" with its confirmation.
void name_row(Procedure& p) {
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    text_field("name##pr", "", p.name, 96);
    ImGui::SameLine();
    if (ImGui::SmallButton("Delete##pr")) ImGui::OpenPopup("##delpr");
    if (ImGui::BeginPopup("##delpr")) {
        if (ImGui::Button("Delete this procedure")) {
            // From here p refers to an erased element, so nothing later in this function may use
            // it.
            delete_editor_procedure();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// One row of the step list: a selectable 34 px high with the thumbnail and
// the two-line label drawn over it.
void step_row(ProcedureStep& s, int32_t index) {
    ImGui::PushID(int(s.uid));
    // Pictures read from a document or taken before the list was open get
    // their texture here (never without a GL context, as in the tests).
    if (!s.thumbnail.pixels.empty() && s.thumbnail.texture == 0 && gl_functions.glGenTextures)
        upload_thumbnail_texture(s.thumbnail);
    const ImVec2 start = ImGui::GetCursorPos();
    // With AllowDoubleClick the selectable also reports the second press: the first click selects
    // the row, the second jumps to the step.
    if (ImGui::Selectable("##st", index == editor_step, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(0.0f, 34.0f))) {
        editor_step = index;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            procedure_player.playing = false;  // a preview of one step, not a run
            go_to_editor_step(index);
        }
    }
    // Goes back to the row's start so that the picture and label are drawn over the selectable.
    ImGui::SetCursorPos(start);
    if (s.thumbnail.texture != 0) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(s.thumbnail.texture)), ImVec2(60.0f, 34.0f));
        ImGui::SameLine();
    }
    ImGui::Text("%d. %s\n     %s%s", index + 1, s.title.empty() ? "(untitled)" : s.title.c_str(),
                step_advance_label(s.advance), s.state ? "" : "  (no state)");
    // Moves the cursor at least to the end of the 34 px row plus spacing, so a row without a
    // picture is no shorter than the others.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), start.y + 34.0f + ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopID();
}

void step_list(Procedure& p) {
    // Grows with the list up to a cap: 3 steps give 128 px, while 5 would give 208 and are held at
    // 200, where the child scrolls.
    const float height = std::min(40.0f * float(p.steps.size()) + 8.0f, 200.0f);
    if (ImGui::BeginChild("##steps", ImVec2(0.0f, height), true))
        for (size_t i = 0; i < p.steps.size(); ++i) step_row(p.steps[i], int32_t(i));
    // EndChild is needed even when BeginChild returned false, so it stays outside the if.
    ImGui::EndChild();

    if (ImGui::Button("+ Step")) add_editor_step();
    tooltip("A new step from how the scene looks now\n(camera, parts, explodes, callouts)");
    // "+ Step" selects the step it adds, so the buttons below can appear in the same frame.
    if (!selected_step()) return;
    ImGui::SameLine();
    if (ImGui::SmallButton("^")) move_editor_step(-1);
    ImGui::SameLine();
    if (ImGui::SmallButton("v")) move_editor_step(1);
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy")) copy_editor_step();
    ImGui::SameLine();
    if (ImGui::SmallButton("Delete##st")) delete_editor_step();
}

void question_fields(ProcedureStep& s) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##q", "Question", s.question, 512);
    for (size_t i = 0; i < s.options.size(); ++i) {
        ImGui::PushID(int(i));
        if (ImGui::RadioButton("##c", &s.correct, int(i))) scene_modified = true;
        tooltip("The right answer");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 30.0f);
        text_field("##o", "", s.options[i], 160);
        ImGui::SameLine();
        // The click is only noted here, so that PopID runs before the break and the ID stack stays
        // balanced.
        const bool remove = ImGui::SmallButton("x");
        ImGui::PopID();
        if (remove) {
            remove_step_option(s, i);
            break;  // the list changed under the loop; the rest is drawn next frame
        }
    }
    if (ImGui::SmallButton("+ Answer")) {
        s.options.push_back("Answer " + std::to_string(s.options.size() + 1));
        scene_modified = true;
    }
}

void selected_step_fields(ProcedureStep& s) {
    ImGui::Separator();
    ImGui::Text("Step %d", editor_step + 1);
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##title", "Title", s.title, 128);
    text_field("##text", "", s.text, 2048, 60.0f);

    if (ImGui::Button("Capture state")) capture_step_state(s);
    tooltip("This step = the scene as it is now: camera, every part's\nposition / visibility, explodes and callouts");
    ImGui::SameLine();
    if (ImGui::Button("Go to")) go_to_editor_step(editor_step);

    drag_field("move s", s.duration, 0.05f, 0.0f, 120.0f, "%.1f");
    ImGui::SameLine();
    if (ImGui::Checkbox("camera", &s.cam)) scene_modified = true;
    tooltip("Fly to the captured camera");

    if (ImGui::SmallButton("Highlight the selection")) highlight_selection_in_step(s);
    if (!s.highlight.empty()) {
        ImGui::SameLine();
        const std::string clear = "Clear " + std::to_string(s.highlight.size());
        if (ImGui::SmallButton(clear.c_str())) {
            s.highlight.clear();
            scene_modified = true;
        }
    }

    ImGui::SetNextItemWidth(170.0f * ui_scale);
    if (styled_combo("moves on", &s.advance, kAdvanceEntries, 5)) scene_modified = true;
    // Switching the mode resets nothing: fields hidden now keep their values, and the click and
    // place modes share one target part.
    switch (s.advance) {
        case kAdvanceAuto: drag_field("then wait s", s.wait, 0.05f, 0.0f, 60.0f, "%.1f"); break;
        case kAdvanceClick: draw_step_part_picker(s.targetModel, s.targetNode); break;
        case kAdvancePlace:
            draw_step_part_picker(s.targetModel, s.targetNode);
            drag_field("within m", s.tolerance, 0.002f, 0.001f, 10.0f, "%.3f");
            ImGui::TextDisabled("Its place = where it is in this step's state;\nit starts where the previous step left it.");
            break;
        case kAdvanceQuestion: question_fields(s); break;
        default: break;
    }
}

// "Preview", "Start training..." and the trainee popup.
void play_buttons(const Procedure& p) {
    ImGui::BeginDisabled(p.steps.empty());
    if (ImGui::Button("Preview")) preview_editor_procedure();
    tooltip("Play from the selected step here (no results kept)");
    ImGui::SameLine();
    if (ImGui::Button("Start training...")) ImGui::OpenPopup("##trainee");
    // The disabled block ends before the popup, so only the two buttons are greyed out.
    ImGui::EndDisabled();
    if (!ImGui::BeginPopup("##trainee")) return;
    ImGui::TextUnformatted("Trainee name");
    // Only in the popup's first frame; asking for focus each frame would keep pulling it back to
    // the name field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(200.0f * ui_scale);
    // Edits the player's own buffer in place, so start_procedure needs no name argument.
    const bool entered = ImGui::InputText("##tn", procedure_player.traineeName, sizeof procedure_player.traineeName,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    // The button comes first in the condition; the other way round, pressing Enter would skip
    // drawing it for that frame.
    if (ImGui::Button("Start full screen") || entered) {
        ImGui::CloseCurrentPopup();
        start_editor_training();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_procedure_editor(int, int) {
    // Runs before anything is drawn, because the lists can have changed since the last frame.
    keep_choice_in_range();
    procedure_row();
    Procedure* p = shown_procedure();
    if (!p) {
        ImGui::TextDisabled("A procedure is a list of steps: each one a camera,\nthe parts where you put them, text, and a task.");
        return;
    }
    name_row(*p);
    p = shown_procedure();  // the popup may have deleted it
    if (!p) return;
    step_list(*p);
    // Fetched only after step_list, whose buttons can insert, move or delete steps and so
    // invalidate earlier pointers.
    if (ProcedureStep* s = selected_step()) selected_step_fields(*s);
    play_buttons(*p);
}
