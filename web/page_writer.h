#pragma once
// The HTML page writer: a WebPage becomes one self-contained HTML file (the
// page template around the meta JSON, the payload as Base64, the viewer
// script and the 3D library), readable offline by any browser.
//
//   build_page_meta -> page_meta_text -> write_web_page_html
//
// The payload is one byte buffer of typed arrays, each 4-byte aligned; the
// meta points into it with [byteOffset, byteLength] pairs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/web_page.h"

// Pads payload with zero bytes to a multiple of 4, appends the bytes and
// returns [offset before the append, size].
nlohmann::json append_payload_array(std::vector<uint8_t>& payload, const void* data, size_t size);

// The view object: name, target, dir, up, dist, and thumb when asked for and
// the view has one.
nlohmann::json page_view_json(const WebPageView& view, bool with_thumb);

// The meta object of the page, filling payload with the arrays it names.
nlohmann::json build_page_meta(const WebPage& page, std::vector<uint8_t>& payload);

// The meta serialised compactly (UTF-8, invalid bytes replaced), with every
// "</" written "<\/" and every "<!--" written "\u003c!--", so that no text
// of the data can end or confuse the script element it sits in.
std::string page_meta_text(const nlohmann::json& meta);

// "&", "<" and ">" as entities; every other byte as it is.
std::string escape_page_title(const std::string& title);

// Largest slice of payload bytes encoded to Base64 at once (a multiple of 3,
// so the slices' texts join into the text of the whole payload).
inline constexpr size_t kBase64SliceBytes = 3145728;

// Writes the page to path through the atomic writer (platform/replace_file.h):
// a temporary file in the same folder that replaces path only when every
// byte was written, so a failed write leaves an earlier file as it was. False with error "could not create <path>" or
// "write failed (disk full?)".
//
// The encoding and writing of the data is reported as long work
// (platform/work_progress.h): "[web] <done> / <total> MB, <N> s left", at
// most once a second, in whole megabytes of data.
bool write_web_page_html(const std::string& path, const WebPage& page, std::string& error);
// The clock (seconds) of that report: a steady clock unless a test puts its own in.
extern std::function<double()> web_page_clock;
// The same for a page the writer may consume: each bulk array is released
// once it is in the payload.
bool write_web_page_html(const std::string& path, WebPage&& page, std::string& error);
