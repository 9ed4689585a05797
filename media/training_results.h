#pragma once
// Stored training results: every finished run of a procedure (completed or
// not) and every result a phone or headset posts back to the LAN share, in
// one list kept in "training_results.json" in the per-user data folder,
// independent of any scene. The list is read once per process, lazily, and
// written in full after every change, through a temporary file renamed over
// the old one, so a crash mid-write never loses what was stored.
// Main thread only.
//
//   finished run / merged post / Clear all -> training_results -> save_training_results
//   Results tab -> load_training_results (once) -> the table, the reports

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TrainingStepResult {
    std::string title;
    float seconds = 0.0f;
    int32_t mistakes = 0;
    int32_t step = -1;  // index in the procedure; -1 for entries read back (never stored)
};

struct TrainingResult {
    std::string trainee;    // may be empty
    std::string procedure;
    std::string date;       // local time the run started, "%Y-%m-%d %H:%M"
    float seconds = 0.0f;   // total of the steps completed with Next
    int32_t mistakes = 0;
    int32_t stepsDone = 0;  // distinct steps completed
    int32_t stepsTotal = 0;
    bool completed = false;
    std::vector<TrainingStepResult> steps;  // in the order first completed
};

extern std::vector<TrainingResult> training_results;  // oldest first
extern bool results_loaded;                            // the file was read in this process
extern double last_results_merge;                      // clock seconds of the last merge pass

// "training_results.json" in the data folder (platform/paths.h), whether or
// not LOCALAPPDATA is set; never the working folder.
std::string training_results_path();

// The object form (keys in byte order): "completed", "date", "mistakes",
// "procedure", "seconds", "steps" [{"mistakes", "seconds", "title"}],
// "stepsDone", "stepsTotal", "trainee".
nlohmann::json training_result_to_json(const TrainingResult& r);
// A result from its object form, each missing key at its default; false when
// the value is no object or a key holds another JSON type (the element is
// skipped). Step entries that are no objects or hold wrong types are skipped.
bool training_result_from_json(const nlohmann::json& value, TrainingResult& out);

// Reads the file once per process; the results read go before those already
// in the list, so the list stays oldest first. A missing, unreadable or
// malformed file reads as nothing.
void load_training_results();
// Loads first (so an earlier run's results are never lost), then writes the
// whole list. False when the file could not be written; the old file is then
// as it was.
bool save_training_results();

// Where posted result bodies come from: the program sets it at start-up to
// the LAN share's take_posted_results; unset, nothing is ever posted.
extern std::vector<std::string> (*take_posted_training_results)();

// At most every 0.5 s: each posted body that is a JSON object becomes a
// result appended to the list and saved; the status message says
// "Training result received: " + trainee (or "(no name)") + ", " + procedure
// (+ " (not finished)"). A body without "date" gets the current time.
void merge_posted_results();
void merge_posted_results_at(double now);

// The local time as "%Y-%m-%d %H:%M".
std::string training_time_text();
