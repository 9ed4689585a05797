#include "document/staged_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where the old target waits until every rename has succeeded.
std::string kept_name(const std::string& target) { return target + ".old"; }

}  // namespace

void discard_staged_files(const std::vector<StagedFile>& files) {
    std::error_code ec;
    for (const StagedFile& f : files) fs::remove(f.temp, ec);
}

bool commit_staged_files(const std::vector<StagedFile>& files, std::string& error) {
    struct Done {
        bool had_old = false;
    };
    std::vector<Done> done;
    std::error_code ec;
    auto roll_back = [&]() {
        std::error_code ignore;
        for (size_t j = done.size(); j-- > 0;) {
            const StagedFile& f = files[j];
            if (done[j].had_old)
                fs::rename(kept_name(f.target), f.target, ignore);
            else
                fs::remove(f.target, ignore);
        }
        discard_staged_files(files);
    };
    // A folder where a file should go is refused before anything moves: it
    // would be set aside and then removed (or left behind when not empty).
    for (const StagedFile& f : files) {
        if (fs::is_directory(fs::symlink_status(f.target, ec))) {
            error = f.target + " is a folder";
            discard_staged_files(files);
            return false;
        }
    }
    for (const StagedFile& f : files) {
        Done d;
        if (fs::exists(fs::symlink_status(f.target, ec))) {
            fs::remove(kept_name(f.target), ec);
            fs::rename(f.target, kept_name(f.target), ec);
            if (ec) {
                error = ec.message();
                roll_back();
                return false;
            }
            d.had_old = true;
        }
        fs::rename(f.temp, f.target, ec);
        if (ec) {
            error = ec.message();
            if (d.had_old) {
                std::error_code ignore;
                fs::rename(kept_name(f.target), f.target, ignore);
            }
            roll_back();
            return false;
        }
        done.push_back(d);
    }
    for (size_t j = 0; j < files.size(); ++j)
        if (done[j].had_old) fs::remove(kept_name(files[j].target), ec);
    return true;
}
