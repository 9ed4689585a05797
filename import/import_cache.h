#pragma once
// The import cache's upkeep: listing its entries with sizes and times of
// last use, keeping it under the size limit by removing the least recently
// used, clearing it, and measuring it on a thread of its own for display.
//
// Only entries named as we name them (cache_keys.h) are ever removed;
// anything else found in the folder counts towards its size and stays.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "import/import.h"

struct CacheEntry {
    std::string path;
    uint64_t size_bytes = 0;  // all regular files below it; 0 when not asked for
    int64_t last_used = 0;    // file time of its stamp (100 ns since 1601)
};

// The cache's part of the import manager's state.
struct ImportCache {
    std::string folder;            // the cache folder; empty: import_cache_dir()
    bool evict_requested = false;  // a conversion added an entry, or the limit changed
    std::string entry_in_use;      // the entry being loaded
    std::string partial_path;      // the output of a running converter

    std::thread size_scan;
    std::atomic<bool> size_scan_running{false};
    std::atomic<uint64_t> cache_size_bytes{0};  // the last measured total
    std::atomic<bool> cache_size_known{false};  // true after the first measurement

    ImportCache() = default;
    ImportCache(const ImportCache&) = delete;
    ImportCache& operator=(const ImportCache&) = delete;
    ~ImportCache();  // joins a running size scan
};

extern ImportCache import_cache;

// The folder's direct children in folder order. A folder that cannot be
// opened gives an empty list; one that fails part-way gives what was listed.
std::vector<CacheEntry> list_import_cache_entries(const std::string& folder, bool with_sizes);

// The sum of the regular files below a folder (links are not followed), or
// a file's own size; what cannot be read counts as 0.
uint64_t cache_entry_size(const std::string& path);

// One eviction pass: while the total is over the limit, our entries go,
// oldest first; the newest of ours always stays. A limit of 0 only starts a
// size scan. Runs only while the manager is idle with nothing queued.
void evict_import_cache(const ImportManager& manager, ImportCache& cache);

// Removes our entries (while an import runs or waits, not the entry being
// loaded nor the running conversion's output); the bytes removed.
uint64_t clear_import_cache(const ImportManager& manager, ImportCache& cache);

// Starts measuring the cache's total size unless a measurement runs.
void start_cache_size_scan(ImportCache& cache);
