#include "platform/status_message.h"

#include <GLFW/glfw3.h>

std::string toast_text;
double toast_time = 0.0;

void post_toast(std::string text) {
    toast_text = std::move(text);
    toast_time = glfwGetTime();
}
