/*
 * Turns a dialog description into a zenity command line, runs it and maps its exit code and
 * printed text to an outcome. The path is cleared first and set only for a chosen file, so the
 * other outcomes leave it empty.
 */
#include "platform/file_dialog.h"

#include "platform/log.h"
#include "platform/process.h"

std::vector<std::string> split_patterns(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        // Empty pieces are dropped: "a;;b" gives "a" and "b", and an empty list gives nothing.
        if (end > start) out.push_back(list.substr(start, end - start));
        // After the last piece this is list.size() + 1, which ends the loop.
        start = end + 1;
    }
    return out;
}

std::vector<std::string> zenity_arguments(const FileDialogSpec& spec) {
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (!spec.title.empty()) args.push_back("--title=" + spec.title);
    if (spec.save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        if (!spec.initial_name.empty()) args.push_back("--filename=" + spec.initial_name);
    }
    for (const FileFilter& f : spec.filters) {
        // zenity's form: "Label | *.a *.b"; its "every file" pattern is "*".
        std::string arg = "--file-filter=" + f.first + " |";
        for (const std::string& p : f.second) arg += " " + (p == "*.*" ? std::string("*") : p);
        args.push_back(arg);
    }
    return args;
}

DialogOutcome run_zenity_dialog(const FileDialogSpec& spec, std::string& path) {
    path.clear();
    if (find_program("zenity").empty()) return DialogOutcome::Unavailable;
    std::string out;
    int code = run_and_capture(zenity_arguments(spec), out);
    // A negative code means zenity did not run, unlike a positive one, which counts as a cancel.
    if (code < 0) {
        log_line("[dialog] zenity could not be started");
        return DialogOutcome::Unavailable;
    }
    if (code != 0) return DialogOutcome::Cancelled;  // 1 when the user cancels
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Success without a printed path is treated as a cancel, so Chosen always carries a path.
    if (out.empty()) return DialogOutcome::Cancelled;
    path = out;
    return DialogOutcome::Chosen;
}
