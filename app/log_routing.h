#pragma once
// Where the log goes, decided once at start-up:
//   a terminal            -> stays there, no log file
//   a batch run           -> stays where the caller sent it
//   otherwise, or KORVAN_FORCE_LOG set -> logs/korvan.log in the data folder,
//                            keeping the four previous logs as korvan.1.log ... korvan.4.log

#include <string>

extern std::string log_file_path;  // empty without a log file

// Routes standard output and error; returns whether standard output was
// redirected (a file or a pipe) at start. A redirected run without a batch
// option is no batch run: its log goes to the log file as a desktop launch's.
bool route_output(bool batch);

// Renames korvan.log to korvan.1.log and so on, dropping korvan.4.log.
void rotate_logs(const std::string& logs_dir);
