/*
 * Keeps the process's list of shared pages in one vector behind one mutex and builds the codes,
 * dates, paths and links that go with them. A share starts with a code drawn until it is free,
 * gets its token and is appended by register_share; lookups hand out copies, so a record stays
 * usable after the mutex is released. Functions ending in _locked expect the caller to hold the
 * mutex already, while those that lock it themselves must not be called with it held, since it is
 * not recursive.
 */
#include "web/share_registry.h"

#include <cctype>
#include <filesystem>

#include "platform/secure_random.h"
#include "web/lan_tls.h"
#include "web/share_server.h"

namespace fs = std::filesystem;

namespace {

std::vector<ShareRecord> shares;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// A function-local static is built on first use, so the mutex is ready even for a caller that runs
// during static initialisation.
std::mutex& share_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The mutex is held for the check but not for the draw, and draw must at some point give a free
// code or the loop does not end.
std::string new_share_code(const std::function<std::string()>& draw) {
    for (;;) {
        std::string code = draw();
        std::lock_guard<std::mutex> lock(share_mutex());
        bool taken = false;
        for (const ShareRecord& s : shares) taken = taken || s.code == code;
        if (!taken) return code;
    }
}

std::string new_share_code() {
    return new_share_code([] { return random_code(kShareCodeAlphabet, kShareCodeLength); });
}

bool is_share_code_form(std::string_view text) {
    if (text.size() != kShareCodeLength) return false;
    for (char c : text)
        if (kShareCodeAlphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) ==
            std::string_view::npos)
            return false;
    return true;
}

std::string new_share_token() { return random_hex(16); }

std::string share_date_text(const std::tm& local) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void register_share(const std::string& code, const std::string& file, const std::string& title,
                    const std::string& token) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::lock_guard<std::mutex> lock(share_mutex());
    shares.push_back(ShareRecord{code, title, file, share_date_text(local), token});
}

std::vector<ShareRecord> list_shares() {
    std::lock_guard<std::mutex> lock(share_mutex());
    return shares;
}

size_t share_count() {
    std::lock_guard<std::mutex> lock(share_mutex());
    return shares.size();
}

size_t share_count_locked() { return shares.size(); }

// Only the wanted text is upper-cased, so a record is found only if its stored code is upper case,
// as drawn codes are.
std::optional<ShareRecord> find_share_locked(std::string_view code) {
    const std::string wanted = upper(code);
    for (const ShareRecord& s : shares)
        if (s.code == wanted) return s;
    return std::nullopt;
}

std::string shares_dir() {
    const fs::path dir = fs::u8path(lan_data_dir()) / "shares";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir.string();
}

// Holding the mutex throughout keeps a lookup from finding a share whose page has already been
// deleted.
void stop_all_shares() {
    std::lock_guard<std::mutex> lock(share_mutex());
    for (const ShareRecord& s : shares) {
        std::error_code ec;
        fs::remove(fs::u8path(s.file), ec);  // a page already gone is skipped
    }
    shares.clear();
}

std::string share_url_for(const std::string& host, const std::string& code, int https_port, int http_port) {
    if (http_port == 80) return host + "/" + code;
    if (http_port != 0) return host + ":" + std::to_string(http_port) + "/" + code;
    return "https://" + host + ":" + std::to_string(https_port) + "/" + code;
}

std::string share_url(const std::string& host, const std::string& code) {
    return share_url_for(host, code, share_https_port(), share_http_port());
}
