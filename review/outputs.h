#pragma once
// The review outputs written as text: the HTML review report and the CSV
// action register (their writers are declared in review/review.h). Each is
// built in memory and saved through platform/replace_file.h: a temporary
// file beside the target renamed over it, so a failed write returns false
// and leaves an existing file as it was. Main thread only.
//
// html_escape: & < > " become entities and a line feed "<br>"; every other
// byte is copied. Every text of the records goes through it.

#include <sstream>
#include <string>
#include <vector>

#include "review/records.h"

std::string html_escape(const std::string& text);

// One criteria section: "<h2>heading</h2>" and a div per criterion with its
// state label, text, waiver reason and who checked it when; nothing for an
// empty list.
void criteria_html(std::ostream& out, const std::string& heading, const std::vector<ChecklistItem>& items);

// The whole report and the whole register as the files hold them.
std::string review_report_html_text();
std::string action_register_csv_text();

// Saves text at path; false (the message in error) when it could not.
bool save_review_output(const std::string& path, const std::string& text, std::string& error);
