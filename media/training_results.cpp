/*
 * Keeps the list of training runs in memory and mirrors it to one JSON file. A save goes through
 * the lazy load first, so runs appended before the file was read end up behind the stored ones
 * instead of replacing them. Posted bodies take the same path: they are fetched through a function
 * pointer, parsed, appended, saved and announced one at a time. The list, the loaded flag and the
 * time of the last merge are plain globals without a lock.
 */
#include "media/training_results.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json_read.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "platform/local_time.h"

using json = nlohmann::json;
namespace jm = json_members;

std::vector<TrainingResult> training_results;
bool results_loaded = false;
// Far enough in the past that the first merge is due for any clock reading from zero up.
double last_results_merge = -1.0e9;
std::vector<std::string> (*take_posted_training_results)() = nullptr;

std::string training_results_path() { return app_data_dir() + "/training_results.json"; }

std::string training_time_text() {
    return local_time_text("%Y-%m-%d %H:%M");
}

json training_result_to_json(const TrainingResult& r) {
    json steps = json::array();
    for (const TrainingStepResult& s : r.steps)
        steps.push_back(json{{"mistakes", s.mistakes}, {"seconds", double(s.seconds)}, {"title", s.title}});
    return json{{"completed", r.completed}, {"date", r.date},           {"mistakes", r.mistakes},
                {"procedure", r.procedure}, {"seconds", double(r.seconds)}, {"steps", std::move(steps)},
                {"stepsDone", r.stepsDone}, {"stepsTotal", r.stepsTotal}, {"trainee", r.trainee}};
}

bool training_result_from_json(const json& value, TrainingResult& out) {
    if (!value.is_object()) return false;
    try {
        // Filled in a local first, so out keeps its old contents when a member throws halfway
        // through.
        TrainingResult r;
        r.trainee = jm::text(value, "trainee", "");
        r.procedure = jm::text(value, "procedure", "");
        r.date = jm::text(value, "date", "");
        r.seconds = jm::number(value, "seconds", 0.0f);
        r.mistakes = jm::integer<int32_t>(value, "mistakes", 0);
        r.stepsDone = jm::integer<int32_t>(value, "stepsDone", 0);
        r.stepsTotal = jm::integer<int32_t>(value, "stepsTotal", 0);
        r.completed = jm::boolean(value, "completed", false);
        for (const json& e : jm::array_member(value, "steps")) {
            if (!e.is_object()) continue;
            // The inner try confines a wrong type to its own step; the outer handler would reject
            // the whole run.
            try {
                TrainingStepResult s;
                s.title = jm::text(e, "title", "");
                s.seconds = jm::number(e, "seconds", 0.0f);
                s.mistakes = jm::integer<int32_t>(e, "mistakes", 0);
                r.steps.push_back(std::move(s));
            } catch (const JsonMemberError&) {
                // A damaged step entry is left out; the run itself is kept.
            }
        }
        out = std::move(r);
        return true;
    } catch (const JsonMemberError&) {
        return false;
    }
}

void load_training_results() {
    if (results_loaded) return;
    // Set before the file is opened, so a missing or malformed file counts as read too and is not
    // tried again on the next call.
    results_loaded = true;
    std::ifstream in(training_results_path(), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    json doc;
    std::string error;
    // Only text nested deeper than kJsonMaxDepth gets the reader's own error logged; other parse
    // failures are left to the list check below.
    if (!read_json_text(text.str(), training_results_path(), doc, error) && json_nesting_depth(text.str()) > kJsonMaxDepth)
        log_line("[scene] " + error);
    if (!doc.is_array()) {
        if (!text.str().empty()) log_line("[scene] " + training_results_path() + " holds no list of results; starting an empty list");
        return;
    }
    std::vector<TrainingResult> read;
    for (const json& e : doc) {
        TrainingResult r;
        if (training_result_from_json(e, r)) read.push_back(std::move(r));
    }
    // Runs appended before the first read are newer than anything stored.
    read.insert(read.end(), training_results.begin(), training_results.end());
    training_results = std::move(read);
}

bool save_training_results() {
    // Does nothing once the file was read. Before that, writing without it would replace the
    // stored runs with only those in memory.
    load_training_results();
    json all = json::array();
    for (const TrainingResult& r : training_results) all.push_back(training_result_to_json(r));
    const std::string text = all.dump(2) + "\n";
    const std::string path = training_results_path();
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir(), ec);  // a failure shows at the open
    std::string error;
    ReplacingFile out;
    // The chain stops at the first step that fails, so a commit is not attempted after an
    // incomplete write.
    if (!open_replacing_file(out, path, error) || !write_replacing_file(out, text.data(), text.size()) ||
        !commit_replacing_file(out, error)) {
        log_line("[scene] training results not saved: " + error);
        return false;
    }
    return true;
}

void merge_posted_results() {
    // The steady clock is not moved by changes to the wall clock, so the spacing of the merges
    // holds.
    merge_posted_results_at(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void merge_posted_results_at(double now) {
    // Returning before the fetch leaves the posts with their source. After a pass at 100.0, a call
    // at 100.3 is refused and leaves the time alone, so one at 100.6 goes through.
    if (now - last_results_merge < 0.5) return;
    last_results_merge = now;
    if (!take_posted_training_results) return;
    const std::vector<std::string> bodies = take_posted_training_results();
    for (const std::string& body : bodies) {
        json value;
        std::string error;
        if (!read_json_text(body, "a posted training result", value, error) || !value.is_object()) continue;
        load_training_results();
        TrainingResult r;
        if (!training_result_from_json(value, r)) continue;
        // Tests for the key, not its text: a body that carries an empty date keeps it.
        if (!value.contains("date")) r.date = training_time_text();
        training_results.push_back(r);
        save_training_results();
        post_toast("Training result received: " + (r.trainee.empty() ? std::string("(no name)") : r.trainee) + ", " +
                   r.procedure + (r.completed ? "" : " (not finished)"));
    }
}
