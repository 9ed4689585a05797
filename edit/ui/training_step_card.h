#pragma once
// The training step card: the small window at the bottom of the 3D view
// through which the user follows a playing procedure (media/procedure_player.h).
// It shows where the user is, the step's title, text and task (click a part,
// drag a part into place with a translate handle and a target marker, answer
// a question), the feedback of the last check, and Back, Next or Finish, and
// Stop; a finished training run ends on a summary page with Close.
// Drawn once per frame while a procedure plays. Main thread only.

#include <cstdint>
#include <string>

// Nothing when no procedure plays or width < 1.
void training_step_card(int width, int height);

// "%d mistake%s": "1 mistake", "0 mistakes", "2 mistakes".
std::string mistakes_text(int32_t mistakes);
