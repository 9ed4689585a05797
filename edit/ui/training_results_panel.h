#pragma once
// The Results tab of the Explode & training window and the training report.
//
// export_training_report writes every stored result (media/training_results.h)
// as an HTML page when the path ends exactly in ".html" or ".htm" (and is at
// least 6 characters long), else as CSV with one line per completed step.
// Texts are HTML-escaped in the page; in the CSV the trainee, procedure and
// step title are quoted fields with the formula guard (platform/csv_field.h).
// The report is built in memory and written through a temporary file renamed
// over the target, so a failed write leaves an existing file as it was.

#include <string>

// The page when the path is at least 6 characters long and ends exactly in
// ".html" or ".htm"; otherwise the CSV.
bool training_report_is_html(const std::string& path);
// The report as text; html picks the page over the CSV.
std::string training_report_text(bool html);
// False when the file could not be written.
bool export_training_report(const std::string& path);

// The tab's content: the results newest first, "Export report...", "Clear all".
void draw_training_results_panel();
