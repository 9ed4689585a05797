#include "import/converter_process.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/json_read.h"
#include "platform/child_process.h"
#include "platform/log.h"

namespace {

constexpr size_t chunk_bytes = 4096;
constexpr size_t stderr_keep_bytes = 4096;
// A child that writes this much without a line feed is not writing events;
// the buffer is dropped rather than grown without end.
constexpr size_t max_line_bytes = 1 << 20;

std::string shortened(const std::string& line) {
    std::string s = line.size() > 200 ? line.substr(0, 200) + "..." : line;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// A converter gone wrong may write any amount of junk: the first lines are
// logged, the rest only ignored.
constexpr int max_logged_bad_lines = 20;
thread_local int bad_lines_logged = 0;

void log_bad_line(const std::string& why, const std::string& line) {
    if (bad_lines_logged > max_logged_bad_lines) return;
    if (++bad_lines_logged > max_logged_bad_lines) {
        log_line("[import] further ignored converter output is not logged");
        return;
    }
    log_line("[import] ignored converter output (" + why + "): " + shortened(line));
}

void read_converter_events(ConverterProcess* p) {
    bad_lines_logged = 0;
    std::string buffer;
    char chunk[chunk_bytes];
    for (;;) {
        const long n = read_pipe(p->stdout_pipe, chunk, sizeof chunk);
        if (n <= 0) break;
        const size_t old_size = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        // Only the new bytes can hold the next line feed.
        for (size_t lf = buffer.find('\n', old_size); lf != std::string::npos;
             start = lf + 1, lf = buffer.find('\n', start)) {
            const std::string line = buffer.substr(start, lf - start);
            if (line.empty() || line == "\r") continue;
            // Nothing a child writes may end this thread (an escaping
            // exception would end the program).
            try {
                apply_converter_event_line(*p, line);
            } catch (const std::exception& e) {
                log_bad_line(e.what(), line);
            }
        }
        buffer.erase(0, start);
        if (buffer.size() > max_line_bytes) {
            log_bad_line("line too long", buffer);
            buffer.clear();
        }
    }
    // A last line without its line feed is not a whole event.
    p->stdout_done.exchange(true);
}

void drain_converter_stderr(ConverterProcess* p) {
    char chunk[chunk_bytes];
    for (;;) {
        const long n = read_pipe(p->stderr_pipe, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stderr_text.append(chunk, static_cast<size_t>(n));
        if (p->stderr_text.size() > stderr_keep_bytes)
            p->stderr_text.erase(0, p->stderr_text.size() - stderr_keep_bytes);
    }
    p->stderr_done.exchange(true);
}

bool readers_done(const ConverterProcess& p) { return p.stdout_done.load() && p.stderr_done.load(); }

// Reaps the child if it has ended; true once it is reaped.
bool reap(ConverterProcess& p) {
    if (p.reaped) return true;
    int code = -1;
    if (!try_reap_child(p.pid, code)) return false;
    p.reaped = true;
    p.exit_code = p.killed.load() ? 1 : code;
    return true;
}

bool still_running(ConverterProcess& p) { return !reap(p) || !readers_done(p); }

}  // namespace

void apply_converter_event_line(ConverterProcess& process, const std::string& line) {
    nlohmann::json value;
    std::string error;
    if (!read_json_text(line, "the converter", value, error) || !value.is_object()) {
        log_bad_line("not a JSON object", line);
        return;
    }
    // Every member is checked for its type before it is used: a wrong type
    // would otherwise throw on this reader thread and end the program.
    const auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const nlohmann::json* event = member("event");
    if (event && !event->is_string()) {
        log_bad_line("\"event\" is not a string", line);
        return;
    }
    const std::string name = event ? event->get<std::string>() : std::string();
    if (name == "progress") {
        const nlohmann::json* stage = member("stage");
        const nlohmann::json* fraction = member("fraction");
        if ((stage && !stage->is_string()) || (fraction && !fraction->is_number())) {
            log_bad_line("progress members of the wrong type", line);
            return;
        }
        std::lock_guard<std::mutex> lock(process.mutex);
        if (stage) process.stage = stage->get<std::string>();
        process.fraction = fraction ? fraction->get<float>() : 0.0f;
    } else if (name == "error") {
        const nlohmann::json* message = member("message");
        if (message && !message->is_string()) {
            log_bad_line("\"message\" is not a string", line);
            return;
        }
        std::lock_guard<std::mutex> lock(process.mutex);
        process.error_message = message ? message->get<std::string>() : std::string();
    }
    // Every other event, "done" among them, carries nothing we keep.
}

std::string build_command_line(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string converter_command_text(const std::string& program, const std::vector<std::string>& args) {
    std::string text = build_command_line(program);
    for (const std::string& a : args) text += " " + build_command_line(a);
    return text;
}

bool start_converter_process(ConverterProcess& process, const std::string& program,
                             const std::vector<std::string>& args, std::string& error) {
    // The converter runs in its own folder, where it finds what ships with it.
    // A relative program path would name another file once the child has
    // changed into that folder, so it is made absolute first.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(program), ec);
    const std::string exe = ec ? program : absolute.string();
    const size_t slash = exe.find_last_of('/');
    const std::string work_dir = slash == std::string::npos ? std::string() : exe.substr(0, slash);
    PipedChild child;
    if (!spawn_with_pipes(exe, args, work_dir, child, error)) {
        // The message names the program as the caller gave it.
        if (exe != program) {
            const size_t at = error.find(exe);
            if (at != std::string::npos) error.replace(at, exe.size(), program);
        }
        return false;
    }
    process.pid = child.pid;
    process.stdout_pipe = child.out_fd;
    process.stderr_pipe = child.err_fd;
    process.stdout_thread = std::thread(read_converter_events, &process);
    process.stderr_thread = std::thread(drain_converter_stderr, &process);
    return true;
}

bool converter_exited(ConverterProcess& process) {
    if (process.pid < 0) return false;
    if (!readers_done(process)) return false;
    return reap(process);
}

int32_t converter_exit_code(const ConverterProcess& process) { return process.exit_code; }

std::string converter_error_text(ConverterProcess& process) {
    std::lock_guard<std::mutex> lock(process.mutex);
    if (!process.error_message.empty()) return process.error_message;
    std::string text = process.stderr_text;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const size_t lf = text.rfind('\n');
    return lf == std::string::npos ? text : text.substr(lf + 1);
}

std::string converter_stage(ConverterProcess& process) {
    std::lock_guard<std::mutex> lock(process.mutex);
    return process.stage;
}

float converter_fraction(ConverterProcess& process) {
    std::lock_guard<std::mutex> lock(process.mutex);
    return process.fraction;
}

void kill_converter(ConverterProcess& process) {
    if (process.pid < 0) return;
    if (!still_running(process)) return;  // ended by itself: reap() fetched the code
    process.killed.exchange(true);
    if (process.reaped) process.exit_code = 1;
    // The whole group goes, so a helper the converter started cannot hold
    // the pipes open either.
    kill_child(process.pid);
}

ConverterProcess::~ConverterProcess() {
    if (pid >= 0) {
        if (still_running(*this)) {
            killed.exchange(true);
            kill_child(pid);
        }
        if (stdout_thread.joinable()) stdout_thread.join();
        if (stderr_thread.joinable()) stderr_thread.join();
        if (!reaped) {
            wait_child(pid);
            reaped = true;
        }
    }
    close_fd(stdout_pipe);
    close_fd(stderr_pipe);
}
