#pragma once
// The sealed review archive: one ZIP for filing the review, holding
// "report.html" (the HTML review report), "record.json" (the session and the
// issues), the pictures of the saved views, issues and comment views under
// "images/", and last "manifest.json", the SHA-256 of every other entry by
// name, so a later reader can tell whether any entry was changed.
//
// Entry names are made safe for extraction: a view's name keeps only ASCII
// letters, digits, "-" and "_" (anything else becomes "_"), so no name
// climbs out of the folder it is extracted to; two issues of one number get
// distinct picture names (the later one adds its uid). Main thread only.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "review/zip_writer.h"

// Adds the entry and records its digest in the manifest.
void add_sealed_entry(ZipWriter& zip, nlohmann::json& manifest, const std::string& name,
                      const std::vector<uint8_t>& bytes);
void add_sealed_entry(ZipWriter& zip, nlohmann::json& manifest, const std::string& name, const std::string& text);

// The view name as it goes into an entry name.
std::string safe_entry_part(const std::string& name);

// The "record.json" object: generatedAt, issues, session.
nlohmann::json sealed_record_json(const std::string& generated_at);

// The whole archive's entries, in order.
void build_sealed_archive(ZipWriter& zip);

// bool export_sealed_archive(const std::string& path) is in review/review.h.
