#pragma once
// Every open and save dialog of the program, each with its fixed title,
// filters, default extension and initial name, and the hand-over of files
// and links to the desktop. Each returns the chosen path in UTF-8, or "" when
// the user cancels. Main thread only; a dialog blocks the loop while open.
//
// Who answers, first that applies:
//   scripted answers (KORVAN_DIALOG_ANSWERS or set_scripted_dialog_answers)
//   -> zenity --file-selection -> the in-window file browser, which opens
//      from inside a UI frame too (it draws with a UI context of its own).
// A save answer whose file name has no extension gets the default one.

#include <string>
#include <vector>

#include "platform/file_dialog.h"

// Answers for the next dialogs, in order, so that scripted runs and tests
// drive Open and Save without a person. The environment variable
// KORVAN_DIALOG_ANSWERS holds them one per line; an empty line cancels.
// While scripted answers are in use, a dialog with no answer left cancels.
void set_scripted_dialog_answers(const std::vector<std::string>& answers);
void clear_scripted_dialog_answers();

// A dialog (or the file browser) is open: the input callbacks leave the
// scene alone meanwhile.
extern bool modal_dialog_open;

// Shows the dialog described by spec and returns the chosen path or "".
std::string run_file_dialog(const FileDialogSpec& spec);
// The default extension rule of save dialogs.
std::string with_default_extension(const std::string& path, const std::string& extension);
// An initial name cut to at most 259 bytes, on a UTF-8 character boundary.
std::string cut_initial_name(const std::string& name);

// ---- Open dialogs --------------------------------------------------------------
std::string open_any_dialog();
std::string open_sound_dialog();
std::string open_image_dialog(const std::string& title);
std::string open_gravity_plane_dialog();

// ---- Save dialogs with fixed settings ---------------------------------------------
std::string save_scene_dialog();
std::string save_action_register_dialog();
std::string save_review_archive_dialog();
std::string save_bcf_dialog();
std::string save_review_report_dialog();
std::string save_deviation_csv_dialog(const std::string& title);
std::string save_dxf_dialog();
std::string save_fbx_dialog();
std::string save_ply_dialog();
std::string save_pts_dialog();
std::string save_geotiff_dialog(const std::string& title);
std::string save_text_dialog(const std::string& title);

// The general save dialog; the initial name is cut to 259 bytes.
std::string save_file_dialog(const std::vector<FileFilter>& filters, const std::string& default_extension,
                             const std::string& title, const std::string& initial_name);

// Opens a file or a link with the desktop's default handler.
void open_in_shell(const std::string& path);
