/*
 * Lists the stored training runs and turns them into a report file. The panel loads the global
 * training_results and draws it; the report functions read that same list as it stands and do not
 * load it themselves. On export the path's ending picks the format, the whole text is built, and
 * only then is the file replaced. Clearing empties the list and saves it, so the stored runs go
 * too.
 */
#include "edit/ui/training_results_panel.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "media/training_results.h"
#include "platform/csv_field.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "review/outputs.h"

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    // The length is compared first because the unsigned subtraction would wrap for a string
    // shorter than the tail. Case counts, so ".HTML" does not match ".html".
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string training_report_text(bool html) {
    std::ostringstream out;
    if (html) {
        out << "<!doctype html><meta charset=utf-8><title>Training results</title><style>body{font:14px "
               "system-ui;margin:24px}table{border-collapse:collapse;margin:8px 0 22px}td,th{border:1px solid "
               "#ccc;padding:4px 8px;text-align:left}h2{margin:18px 0 4px}.ok{color:#1a7f37}.no{color:#c62828}</style>"
               "<h1>Training results</h1>";
        for (const TrainingResult& r : training_results) {
            // The class strings carry the closing bracket of the tag, giving <b
            // class=ok>completed</b>. The run's total drops its fraction, so 59.9 shows as 59,
            // while the step seconds below are rounded, 59.9 to 60.
            out << "<h2>" << html_escape(r.trainee) << " &mdash; " << html_escape(r.procedure) << "</h2><div>"
                << html_escape(r.date) << " &middot; <b class=" << (r.completed ? "ok>completed" : "no>not completed")
                << "</b> &middot; " << int64_t(r.seconds) << " s &middot; " << r.mistakes
                << " mistakes</div><table><tr><th>Step</th><th>Seconds</th><th>Mistakes</th></tr>";
            for (const TrainingStepResult& s : r.steps)
                out << "<tr><td>" << html_escape(s.title) << "</td><td>" << int64_t(std::lround(s.seconds))
                    << "</td><td>" << s.mistakes << "</td></tr>";
            out << "</table>";
        }
        return out.str();
    }
    out << "Trainee,Procedure,Date,Completed,Total seconds,Total mistakes,Step,Step seconds,Step mistakes\n";
    // The run's fields repeat on each step's line: a run of three steps gives three lines with the
    // same totals, so adding up the total column would count it three times. A run without steps
    // gives no line here, though it has a heading in the page.
    for (const TrainingResult& r : training_results)
        for (const TrainingStepResult& s : r.steps)
            out << write_csv_field(r.trainee) << ',' << write_csv_field(r.procedure) << ',' << write_csv_field(r.date)
                << ',' << (r.completed ? "yes" : "no") << ',' << r.seconds << ',' << r.mistakes << ','
                << write_csv_field(s.title) << ',' << s.seconds << ',' << s.mistakes << '\n';
    return out.str();
}

bool training_report_is_html(const std::string& path) {
    // A bare ".html" has five characters and yields CSV; "a.html" has six and yields the page.
    return path.size() >= 6 && (ends_with(path, ".html") || ends_with(path, ".htm"));
}

bool export_training_report(const std::string& path) {
    const std::string text = training_report_text(training_report_is_html(path));
    std::string error;
    ReplacingFile out;
    // The chain stops at the first failure, so the target is replaced only after the whole text
    // has been written. The error text stays here; callers learn only whether it worked.
    return open_replacing_file(out, path, error) && write_replacing_file(out, text.data(), text.size()) &&
           commit_replacing_file(out, error);
}

void draw_training_results_panel() {
    // Has to come before the empty check, which would otherwise judge a list not yet loaded.
    load_training_results();
    if (training_results.empty()) {
        ImGui::TextDisabled("No training runs yet (Procedure > Start training).");
        return;
    }
    // Room for 24 px a row plus 28 for the headings: three runs take 100 px. From twelve runs on
    // (316) the cap of 300 holds and the table scrolls.
    const float height = std::min(24.0f * float(training_results.size()) + 28.0f, 300.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY;
    // EndTable may be called only when this returns true, so it sits inside the block.
    if (ImGui::BeginTable("##res", 5, flags, ImVec2(0.0f, height))) {
        ImGui::TableSetupColumn("Trainee");
        ImGui::TableSetupColumn("Procedure");
        ImGui::TableSetupColumn("Date");
        ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, 44.0f);
        ImGui::TableSetupColumn("Err", ImGuiTableColumnFlags_WidthFixed, 30.0f);
        ImGui::TableHeadersRow();
        // Counts down because new runs stand at the end. The test looks at k before lowering it,
        // so the body sees size - 1 down to 0 and the unsigned index never wraps inside the loop.
        for (size_t k = training_results.size(); k-- > 0;) {
            const TrainingResult& r = training_results[k];
            ImGui::PushID(int(k));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const ImVec4 colour = r.completed ? ImVec4(0.5f, 0.9f, 0.5f, 1.0f) : ImVec4(1.0f, 0.6f, 0.4f, 1.0f);
            // The dash also gives a run without a name something to hover for its tooltip.
            ImGui::TextColored(colour, "%s", r.trainee.empty() ? "-" : r.trainee.c_str());
            // Refers to the item drawn last, so it must directly follow the trainee's text.
            if (ImGui::IsItemHovered()) {
                std::string tip = r.completed ? "Completed\n" : "Not completed\n";
                for (const TrainingStepResult& s : r.steps)
                    tip += s.title + ": " + std::to_string(int64_t(s.seconds)) + " s, " + std::to_string(s.mistakes) +
                           " mistakes\n";
                ImGui::SetTooltip("%s", tip.c_str());
            }
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(r.procedure.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(r.date.c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%d s", int(r.seconds));
            ImGui::TableNextColumn();
            ImGui::Text("%d", r.mistakes);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Export report...")) {
        // The name that comes back decides the format, not the filter chosen in the dialog. An
        // empty path means no file was chosen and passes without a message.
        const std::string path = save_file_dialog({{"Web page", {"*.html"}}, {"CSV", {"*.csv"}}, {"All Files", {"*.*"}}}, "html",
                                                  "Export Training Results", "training_results.html");
        if (!path.empty())
            post_toast(export_training_report(path) ? "Results written" : "Error: could not write the training report");
    }
    ImGui::SameLine();
    // Opened only on the click, while BeginPopup is asked every frame. Both must run at the same
    // ID level, or the popup is not found. A click outside closes it and deletes nothing.
    if (ImGui::Button("Clear all")) ImGui::OpenPopup("##clr");
    if (ImGui::BeginPopup("##clr")) {
        ImGui::TextUnformatted("Delete every stored result?");
        if (ImGui::Button("Delete")) {
            training_results.clear();
            // Saving takes no argument and follows the clearing, so that the emptied list is what
            // gets stored.
            save_training_results();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}
