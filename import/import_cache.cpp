/*
 * Measures, trims and empties the folder of converted imports. Eviction and clearing both list the
 * folder's children with their sizes, then remove only entries whose name passes is_ours. The
 * total is published through atomics, either by an eviction pass itself or by the scan thread that
 * clearing and an unlimited cache start. That thread writes through a pointer to the ImportCache,
 * which therefore has to outlive it.
 */
#include "import/import_cache.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "import/cache_keys.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

ImportCache import_cache;

namespace {

std::string folder_of(const ImportCache& cache) { return cache.folder.empty() ? import_cache_dir() : cache.folder; }

uint64_t total_of(const std::vector<CacheEntry>& entries) {
    uint64_t total = 0;
    for (const CacheEntry& e : entries) total += e.size_bytes;
    return total;
}

bool is_ours(const CacheEntry& e) { return is_cache_entry_name(fs::path(e.path).filename().string()); }

bool remove_entry(const std::string& path) {
    std::error_code ec;
    // remove_all takes a link found inside an entry away as a link; it never
    // reaches through it.
    fs::remove_all(fs::path(path), ec);
    // A path that is already gone is no error to remove_all, so it counts as removed.
    return !ec;
}

void cache_size_scan_main(ImportCache* cache, std::string folder) {
    const uint64_t total = total_of(list_import_cache_entries(folder, true));
    // The total goes in before the known flag, and the running flag falls last: whoever sees
    // either signal reads a finished total.
    cache->cache_size_bytes.store(total);
    cache->cache_size_known.store(true);
    cache->size_scan_running.store(false);
}

}  // namespace

ImportCache::~ImportCache() {
    // Destroying a joinable std::thread ends the program, and the scan still writes into this
    // object.
    if (size_scan.joinable()) size_scan.join();
}

uint64_t cache_entry_size(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link is neither file nor directory here and
    // counts 0.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(st)) {
        const uintmax_t n = fs::file_size(path, ec);
        return ec ? 0 : static_cast<uint64_t>(n);
    }
    if (!fs::is_directory(st)) return 0;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        // is_regular_file follows links, hence the second test. Errors go to e2, so one unreadable
        // file does not end the walk.
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
            const uintmax_t n = it->file_size(e2);
            if (!e2) total += static_cast<uint64_t>(n);
        }
    }
    return total;
}

std::vector<CacheEntry> list_import_cache_entries(const std::string& folder, bool with_sizes) {
    std::vector<CacheEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that changes under us ends the listing where it failed: the
    // callers only need a good estimate, and the next pass sees the rest.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        CacheEntry e;
        e.path = it->path().string();
        // The stamp file's time wins, then the entry's own. With neither, the entry sorts as the
        // oldest and is evicted first.
        if (!file_time_100ns(cache_entry_stamp_file(e.path), e.last_used) && !file_time_100ns(e.path, e.last_used))
            e.last_used = std::numeric_limits<int64_t>::min();
        if (with_sizes) e.size_bytes = cache_entry_size(e.path);
        entries.push_back(std::move(e));
    }
    return entries;
}

void evict_import_cache(const ImportManager& manager, ImportCache& cache) {
    cache.evict_requested = false;
    if (manager.cacheLimitBytes == 0) {
        start_cache_size_scan(cache);
        return;
    }
    std::vector<CacheEntry> entries = list_import_cache_entries(folder_of(cache), true);
    uint64_t total = total_of(entries);
    // Everything counts towards the total, but only our own entries are
    // candidates; the newest of them is the one just made or used.
    std::vector<CacheEntry> ours;
    for (CacheEntry& e : entries) {
        if (is_ours(e)) ours.push_back(std::move(e));
    }
    std::sort(ours.begin(), ours.end(),
              [](const CacheEntry& a, const CacheEntry& b) { return a.last_used < b.last_used; });
    // Stopping at i + 1 spares the newest entry even when it alone exceeds the limit, and also
    // handles an empty list, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < ours.size() && total > manager.cacheLimitBytes; ++i) {
        if (!remove_entry(ours[i].path)) continue;  // stays; the walk goes on
        total -= std::min(total, ours[i].size_bytes);
        log_line("[cache] evicted " + fs::path(ours[i].path).filename().string() + " (" +
                 std::to_string(ours[i].size_bytes / 1048576) + " MB)");
    }
    cache.cache_size_bytes.store(total);
    cache.cache_size_known.store(true);
}

uint64_t clear_import_cache(const ImportManager& manager, ImportCache& cache) {
    const std::vector<CacheEntry> entries = list_import_cache_entries(folder_of(cache), true);
    uint64_t removed = 0;
    const bool busy = import_running(manager) || manager.queued > 0;
    for (const CacheEntry& e : entries) {
        if (!is_ours(e)) continue;
        if (busy && e.path == cache.entry_in_use) continue;
        // A prefix match, so names that extend the partial path are kept too. An empty prefix
        // would match every entry, hence the test before it.
        if (busy && !cache.partial_path.empty() && e.path.rfind(cache.partial_path, 0) == 0) continue;
        if (remove_entry(e.path)) removed += e.size_bytes;
    }
    start_cache_size_scan(cache);
    return removed;
}

void start_cache_size_scan(ImportCache& cache) {
    if (cache.size_scan_running.load()) return;
    // A finished scan stays joinable, and assigning over a joinable std::thread ends the program.
    if (cache.size_scan.joinable()) cache.size_scan.join();
    // Set before the thread starts: a quick scan could otherwise clear the flag first, leaving it
    // stuck at true and blocking later scans.
    cache.size_scan_running.store(true);
    cache.size_scan = std::thread(cache_size_scan_main, &cache, folder_of(cache));
}
