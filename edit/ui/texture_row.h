#pragma once
// Two small widgets that tie the selection to records of scene media and
// training:
//
// texture_row: in the selection panel, for one selected CAD model or part,
// which texture it wears ("Texture: none" with where an inherited one comes
// from, or a thumbnail and the texture's name), with Choose / Edit (open the
// media panel on its Textures tab) and Remove.
//
// draw_step_part_picker: in the procedure editor, "Use the selection" sets
// the part a training step targets (model name, node, -1 the whole model)
// and the target's name shows beside it.
//
// Main thread only, inside the UI frame.

#include <cstdint>
#include <string>

// The from-note of a part without a texture of its own: the name of the
// nearest ancestor with one, else "the model" when the model-wide mapping
// has one, else "" (nothing inherited).
std::string inherited_texture_source(int32_t model, int32_t node);

// The name a texture id shows: its library entry's name, else the id's file
// name without folder and extension.
std::string texture_display_name(const std::string& id);

void texture_row();
// Remove: clears the selected model's model-wide mapping or the selected
// part's own one; the mappings of other parts stay.
void remove_texture_of_selection();

// What the picker shows for a step's target: "(no part)" when no model of
// that name is loaded, the node's name when it is one of the model's nodes,
// else the model name itself.
std::string step_target_text(const std::string& target_model, int32_t target_node);
// "Use the selection": a model or part selection becomes the target and the
// scene is marked modified; anything else changes nothing. Returns whether
// the target was set.
bool use_selection_as_step_target(std::string& target_model, int32_t& target_node);
// The button and the target text on one line.
void draw_step_part_picker(std::string& target_model, int32_t& target_node);
