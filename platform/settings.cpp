#include "platform/settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/replace_file.h"

namespace {

enum class FileState { Missing, NotAnObject, Object };

// A damaged file is set aside under the name + ".damaged" (replacing an
// older one), so the user's text is kept and the next start reads defaults
// instead of meeting the same file again.
void set_aside(const std::string& path, const std::string& why) {
    const std::string aside = path + ".damaged";
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec)
        log_line("[settings] " + why + "; could not set it aside (" + ec.message() + ")");
    else
        log_line("[settings] " + why + "; set aside as " + aside);
}

FileState read_settings(const std::string& path, nlohmann::json& root) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::Missing;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string error;
    if (!read_json_text(text, path, root, error)) {
        set_aside(path, error);
        return FileState::NotAnObject;
    }
    if (root.is_object()) return FileState::Object;
    set_aside(path, path + ": not a JSON object");
    return FileState::NotAnObject;
}

void ignored(const std::string& key, const std::string& why) {
    log_line("[settings] ignored \"" + key + "\": " + why + "; the default stays");
}

}  // namespace

std::string settings_path() {
    return (std::filesystem::path(import_cache_dir()).parent_path() / "settings.json").string();
}

nlohmann::json load_setting_from(const std::string& path, const std::string& key) {
    nlohmann::json root;
    switch (read_settings(path, root)) {
        case FileState::Missing: return nullptr;
        case FileState::NotAnObject: ignored(key, path + " is not a JSON object"); return nullptr;
        case FileState::Object: break;
    }
    auto it = root.find(key);
    return it == root.end() ? nlohmann::json() : *it;
}

bool save_setting_to(const std::string& path, const std::string& key, const nlohmann::json& value) {
    nlohmann::json root;
    if (read_settings(path, root) != FileState::Object) root = nlohmann::json::object();
    root[key] = value;
    // Text that is not valid UTF-8 is written with replacement characters
    // rather than losing the whole save.
    std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    ReplacingFile out;
    std::string error;
    if (open_replacing_file(out, path, error) && write_replacing_file(out, text.data(), text.size()) &&
        commit_replacing_file(out, error))
        return true;
    log_line("[settings] could not write " + path + " (" + error + "); \"" + key + "\" was not saved");
    return false;
}

nlohmann::json load_setting(const std::string& key) { return load_setting_from(settings_path(), key); }

void save_setting(const std::string& key, const nlohmann::json& value) {
    save_setting_to(settings_path(), key, value);
}

int32_t setting_int(const std::string& key, int32_t fallback, int32_t lo, int32_t hi) {
    nlohmann::json v = load_setting(key);
    if (v.is_number_integer()) {
        // Compare in 64 bits so huge stored values clamp instead of wrapping.
        if (v.is_number_unsigned()) {
            uint64_t u = std::min<uint64_t>(v.get<uint64_t>(), static_cast<uint64_t>(std::max(hi, 0)));
            return std::clamp(static_cast<int32_t>(u), lo, hi);
        }
        return static_cast<int32_t>(std::clamp<int64_t>(v.get<int64_t>(), lo, hi));
    }
    if (!v.is_null()) ignored(key, "not an integer");
    return fallback;
}

float setting_float(const std::string& key, float fallback, float lo, float hi) {
    nlohmann::json v = load_setting(key);
    if (v.is_number()) return std::clamp(v.get<float>(), lo, hi);
    if (!v.is_null()) ignored(key, "not a number");
    return fallback;
}

bool setting_bool(const std::string& key, bool fallback) {
    nlohmann::json v = load_setting(key);
    if (v.is_boolean()) return v.get<bool>();
    if (!v.is_null()) ignored(key, "not true or false");
    return fallback;
}
