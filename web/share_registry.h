#pragma once
// The shares of the running process: one web page each, served by the share
// server under a short code (/K7QD). Kept in memory only, empty at start.
// The main thread registers and stops shares; connection threads look them
// up. Every access holds the share mutex, which also guards the server's
// posted results.
//
// Codes are 4 symbols drawn uniformly from the system's secure random source.
// A code is the right to see its page: the server lists none of them, so
// only who was given the code (the link, the QR code) opens the page. A
// share's posted results are further protected by its 128-bit token, which
// only the page itself carries.

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ShareRecord {
    std::string code;   // 4 symbols of kShareCodeAlphabet
    std::string title;  // shown in the share list page
    std::string file;   // full path of the page in the shares folder
    std::string date;   // local time of registration, "%Y-%m-%d %H:%M"
    std::string token;  // 32 lower-case hex digits; the page sends it with its results
};

// 21 letters and 5 digits that cannot be mistaken for one another.
inline constexpr std::string_view kShareCodeAlphabet = "ACDEFGHJKLMNPQRTUVWXY34679";
inline constexpr size_t kShareCodeLength = 4;

// The mutex guarding the share list and the posted results.
std::mutex& share_mutex();

// A new code that no registered share has.
std::string new_share_code();
// The same with the draws taken from draw (a test scripts them).
std::string new_share_code(const std::function<std::string()>& draw);

// Whether text has the form of a code: 4 symbols of the alphabet, either case.
bool is_share_code_form(std::string_view text);

// A new share token: 128 bits from the secure random source, as hex.
std::string new_share_token();

// Appends a share registered now.
void register_share(const std::string& code, const std::string& file, const std::string& title,
                    const std::string& token);

// A copy of the share list, in registration order.
std::vector<ShareRecord> list_shares();
size_t share_count();
size_t share_count_locked();  // the caller holds share_mutex()

// The share with code (compared in upper case); the caller holds share_mutex().
std::optional<ShareRecord> find_share_locked(std::string_view code);

// The folder "shares" of the data folder, created when missing (a failure is
// not reported here; the page write reports it).
std::string shares_dir();

// Deletes every registered share's page (a missing file is skipped) and
// empties the list. The server and the posted results stay as they are.
void stop_all_shares();

// The short link of a share on host (an IPv4 address text), from the running
// server's ports; an empty code gives the share list's link.
std::string share_url(const std::string& host, const std::string& code);
// The same for given ports: redirect port 80 gives "host/CODE", another
// non-zero redirect port "host:PORT/CODE", none "https://host:HTTPS/CODE".
std::string share_url_for(const std::string& host, const std::string& code, int https_port, int http_port);

// A local time as a share's date, "%Y-%m-%d %H:%M".
std::string share_date_text(const std::tm& local);
