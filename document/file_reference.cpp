#include "document/file_reference.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string text_key(const json& entry, const char* key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

}  // namespace

json file_reference_to_json(const std::string& stored_path, const std::string& document_folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(stored_path), ec);
    if (ec) absolute = fs::path(stored_path);

    std::string relative;
    fs::path file_canon = fs::weakly_canonical(absolute, ec);
    if (!ec) {
        fs::path folder_canon = fs::weakly_canonical(fs::absolute(fs::path(document_folder), ec), ec);
        // lexically_relative is empty when the roots differ, so a file on
        // another drive keeps the absolute path in both keys.
        if (!ec) relative = file_canon.lexically_relative(folder_canon).generic_string();
    }
    const std::string abs_text = absolute.generic_string();
    json ref = json::object();
    ref["absPath"] = abs_text;
    ref["path"] = relative.empty() ? abs_text : relative;
    return ref;
}

std::string resolve_file_reference(const json& entry, const std::string& document_folder) {
    const std::string path = text_key(entry, "path");
    if (!path.empty()) {
        fs::path joined = fs::path(document_folder) / fs::path(path);  // an absolute path replaces the folder
        if (exists_quietly(joined)) {
            std::error_code ec;
            fs::path absolute = fs::absolute(joined, ec);
            return (ec ? joined : absolute).string();
        }
    }
    const std::string abs_path = text_key(entry, "absPath");
    if (!abs_path.empty() && exists_quietly(fs::path(abs_path))) return abs_path;
    return {};
}

std::string missing_reference_problem(const json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("path");
        if (it != entry.end()) return "missing " + (it->is_string() ? it->get<std::string>() : it->dump());
    }
    return "missing ?";
}
