#include "app/ui/shell_settings.h"

int32_t ui_scale_percent = 0;
// Index 10 is the shipped Inter: the Windows system fonts of the table are
// rarely installed here, and the built-in bitmap font reads badly when scaled.
int32_t ui_font_index = 10;
float ui_font_size = 15.0f;
int32_t graphics_setting = -1;
bool adaptive_quality = true;
int32_t highlight_style = 1;
bool show_inspector = true;
glm::vec3 highlight_color{0.37254903f, 0.7019608f, 0.76862746f};
bool prepass_enabled = false;
int32_t aa_level = 0;
std::vector<std::string> recent_files;
bool start_page_at_startup = true;
