#include "platform/status_message.h"

#include <GLFW/glfw3.h>

#include "platform/log.h"

std::string toast_text;
double toast_time = 0.0;

void post_toast(std::string text) {
    // Scripted runs read outcomes from the log; a message posted again
    // unchanged (a repeated key, say) is logged once.
    if (!text.empty() && text != toast_text) log_line("[status] " + text);
    toast_text = std::move(text);
    toast_time = glfwGetTime();
}
