/*
 * Selects callouts, formats them as CSV text and writes it out, each step feeding the next.
 */
#include "edit/parts_list.h"

#include <algorithm>

#include "edit/callouts.h"
#include "platform/csv_field.h"
#include "platform/replace_file.h"

std::vector<const Callout*> parts_list_rows() {
    std::vector<const Callout*> rows;
    for (const Callout& c : callouts)
        if (c.number >= 1) rows.push_back(&c);
    std::sort(rows.begin(), rows.end(), [](const Callout* a, const Callout* b) { return a->number < b->number; });
    return rows;
}

std::string parts_list_csv(const std::vector<const Callout*>& rows) {
    std::string text = "No.,Part\n";
    // Only the name needs escaping; the number is plain digits.
    for (const Callout* c : rows) text += std::to_string(c->number) + "," + write_csv_field(callout_name(*c)) + "\n";
    return text;
}

bool write_parts_list_csv(const std::string& path, std::string& error) {
    // The text is complete before the output is opened.
    const std::string text = parts_list_csv(parts_list_rows());
    ReplacingFile out;
    if (!open_replacing_file(out, path, error)) return false;
    write_replacing_file(out, text.data(), text.size());
    // The commit's result alone decides success once the file is open.
    return commit_replacing_file(out, error);
}
