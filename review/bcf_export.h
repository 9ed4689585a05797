#pragma once
// The review issues as a BCF 3.0 file (BIM Collaboration Format: a ZIP of
// XML files) for other BIM tools. Entries, in order: "bcf.version",
// "project.bcfp" (root ProjectInfo), "extensions.xml" (the topic type,
// statuses, priorities and users the file uses), then per issue a folder
// named by its topic GUID with "markup.bcf", "viewpoint.bcfv" and, when
// the issue's view has a picture, "snapshot.png"; each comment that carries
// a view adds a viewpoint of its own ("viewpoint_1.bcfv", with
// "snapshot_1.png" when that view has a picture), which the comment names.
// Cameras are written in real-world coordinates (scene coordinates plus
// scene_origin), the frame the review report gives its pins in. The XML follows the
// published schemas: no namespace on the roots, their element order,
// xs:dateTime dates with the local offset, no empty text element (a
// required one gets a fallback, "Issue N" for a title). GUIDs come from
// the records' uids, so exporting an unchanged scene twice gives the same
// bytes. Main thread only.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

// A version-4 style UUID text from an MT19937 seeded with seed.
std::string make_uuid_text(uint32_t seed);

// & < > " ' as entities; characters XML 1.0 forbids (control bytes other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, bytes that are not
// UTF-8) are dropped.
std::string xml_escape(const std::string& text);

// "<X>x</X><Y>y</Y><Z>z</Z>" with "%f".
std::string bcf_xyz_xml(const glm::dvec3& v);

// A review time text "%Y-%m-%d %H:%M" as xs:dateTime with the local offset
// of that time ("2026-03-01T09:30:00+01:00"); "" when it is not such a text.
std::string bcf_date_time(const std::string& review_time);

// The XML texts of the file, for tests and the export below.
std::string bcf_version_xml();
std::string bcf_project_xml();
std::string bcf_extensions_xml();
std::string bcf_markup_xml(size_t issue);
std::string bcf_viewpoint_xml(size_t issue);  // the issue's own view

// bool export_bcf(const std::string& path) is declared in review/review.h.
