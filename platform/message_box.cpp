#include "platform/message_box.h"

#include "platform/process.h"

void show_error_message(const std::string& title, const std::string& text) {
    if (find_program("zenity").empty()) return;
    // zenity reads Pango markup; --no-markup keeps paths and messages literal.
    run_and_wait({"zenity", "--error", "--no-markup", "--title=" + title, "--text=" + text});
}
