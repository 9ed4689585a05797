#pragma once
// The one JSON form of a saved view, used by the scene document's "views",
// review issues and their comments, and the state collaboration sends. Nine
// keys, written in byte order: "camera", "lighting", "name", "section",
// "sectionTool", "selection", "thumbPng", "uid", "visibility". The picture
// travels as base64 PNG text in "thumbPng" ("" for none). Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "present/saved_views.h"

// The largest picture a view takes from outside, per side (the program
// writes 480 x 270 at most).
inline constexpr uint32_t kMaxViewPictureSide = 1024;

// Every key, whatever the values.
nlohmann::json saved_view_to_json(const SavedView& view);

// A new view: missing keys and containers take their defaults (an empty
// object gives "View" with a fresh uid and the default camera); a uid of 0
// becomes a fresh one; a vector that is not a list of exactly three keeps
// its default. A member of the wrong JSON type raises JsonMemberError
// (platform/json_members.h) naming it; the caller decides what that means.
// "thumbPng" is taken only as a PNG of at most kMaxViewPictureSide a side,
// its size read from the header before anything is decoded; anything else
// leaves the view without a picture, silently. With a GL context current
// the picture gets its texture.
SavedView saved_view_from_json(const nlohmann::json& value);

// The RGBA pixels of a PNG file held in memory, or false (pixels untouched)
// when the bytes are no PNG, a side is 0 or over kMaxViewPictureSide, or
// the image does not decode. The compressed data is checked to inflate to
// no more than the header's size before the image is decoded.
bool decode_view_png(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels, uint32_t& width,
                     uint32_t& height);
