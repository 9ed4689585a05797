/*
 * Writes the review issues as a BCF 3.0 archive: three files about the whole project, then one
 * folder per issue with its markup, its viewpoints and their PNG snapshots. The text builders read
 * review_session, review_issues and scene_origin directly, so these must not change while an
 * export runs. Identifiers are computed from a seed and not stored, which is how the markup, the
 * folder names and the viewpoint files come to agree. Text from the records passes through
 * xml_escape once on its way into the XML.
 */
#include "review/bcf_export.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <vector>

#include "platform/log.h"
#include "render/thumbnail_block.h"
#include "review/records.h"
#include "review/review.h"
#include "review/zip_writer.h"
#include "scene/references.h"
#include "scene/scene.h"

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kTopicStatus[3] = {"Open", "In Progress", "Closed"};
constexpr const char* kPriority[3] = {"Low", "Normal", "Critical"};
constexpr const char* kTopicType = "Issue";
constexpr const char* kUnknownAuthor = "Unknown";
// A required date that cannot be read from the record.
constexpr const char* kUnknownDate = "1970-01-01T00:00:00+00:00";

// Out-of-range values take the nearest entry, so -1 reads as "Open" and 7 as "Closed".
const char* status_text(int32_t s) { return kTopicStatus[std::clamp(s, 0, 2)]; }
const char* priority_text(int32_t p) { return kPriority[std::clamp(p, 0, 2)]; }

// The result is already escaped and must not be escaped again, or "&amp;" would turn into
// "&amp;amp;". The blank test runs after escaping, so a name made only of dropped bytes also gets
// the fallback.
std::string author_or_fallback(const std::string& name) {
    const std::string e = xml_escape(name);
    return e.find_first_not_of(" \t\r\n") == std::string::npos ? kUnknownAuthor : e;
}

std::string date_or_fallback(const std::string& date) {
    const std::string d = bcf_date_time(date);
    return d.empty() ? kUnknownDate : d;
}

// "<Name>text</Name>"; nothing when the text would be empty.
std::string optional_element(const char* name, const std::string& escaped) {
    // Expects escaped text, since it goes into the element unchanged.
    if (escaped.empty()) return "";
    return std::string("<") + name + ">" + escaped + "</" + name + ">\n";
}

// Decides both whether the markup names a snapshot and whether the export tries to encode one, so
// the two stay in step. The product is taken in 64 bits because width x height x 4 can exceed 32.
bool has_picture(const SavedView& v) {
    return v.thumbnail && v.thumbnail->width > 0 && v.thumbnail->height > 0 &&
           uint64_t(v.thumbnail->width) * v.thumbnail->height * 4 <= v.thumbnail->pixels.size();
}

// A view the topic shows: the issue's own, or one a comment carries.
struct TopicView {
    // Points into the issue or one of its comments, so it is valid only while that issue stays in
    // place and its comment list is unchanged.
    const SavedView* view;
    uint32_t seed;  // of its viewpoint GUID
    std::string viewpoint_file, snapshot_file;
};

// The issue's view, then the views its comments carry, each a viewpoint of
// the topic with its own files ("viewpoint_1.bcfv", "snapshot_1.png", ...).
std::vector<TopicView> topic_views(const ReviewIssue& issue) {
    // The XOR gives the view an identifier seed that differs from the uid its topic or comment
    // uses. The same constant appears in bcf_markup_xml and bcf_viewpoint_xml and has to match
    // there, or a comment would refer to a viewpoint that does not exist.
    std::vector<TopicView> views{{&issue.view, issue.uid ^ 0x9E3779B9u, "viewpoint.bcfv", "snapshot.png"}};
    for (const IssueComment& c : issue.comments) {
        if (c.system || !c.hasView) continue;
        // The list already holds the issue's own view, so the first carried view gets number 1.
        // Skipped comments use up no number.
        const std::string n = std::to_string(views.size());
        views.push_back({&c.view, c.uid ^ 0x9E3779B9u, "viewpoint_" + n + ".bcfv", "snapshot_" + n + ".png"});
    }
    return views;
}

// The camera of a view in the real-world frame the review report gives
// its pins in: scene coordinates plus scene_origin.
std::string viewpoint_xml(const SavedView& v, uint32_t seed) {
    // The eye lies distance behind the target along the view direction. With target (10, 0, 0),
    // distance 5, direction (0, 1, 0) and origin (1000, 0, 0) it is (1010, -5, 0). The sum is done
    // in doubles because a large origin would cost a float its fine digits.
    const glm::dvec3 eye = glm::dvec3(v.target) - double(v.distance) * glm::dvec3(v.direction) + scene_origin;
    double aspect = 16.0 / 9.0;
    // Without a usable picture the ratio stays 16:9; has_picture also rules out a zero height
    // here.
    if (has_picture(v)) aspect = double(v.thumbnail->width) / double(v.thumbnail->height);
    char aspect_text[64];
    std::snprintf(aspect_text, sizeof aspect_text, "%f", aspect);
    std::string x = kDeclaration;
    x += "<VisualizationInfo Guid=\"" + make_uuid_text(seed) + "\">\n";
    x += "<PerspectiveCamera>\n";
    x += "<CameraViewPoint>" + bcf_xyz_xml(eye) + "</CameraViewPoint>\n";
    // Directions have no position, so scene_origin is not added to them as it is to the eye.
    x += "<CameraDirection>" + bcf_xyz_xml(v.direction) + "</CameraDirection>\n";
    x += "<CameraUpVector>" + bcf_xyz_xml(v.up) + "</CameraUpVector>\n";
    x += "<FieldOfView>60</FieldOfView>\n";
    x += std::string("<AspectRatio>") + aspect_text + "</AspectRatio>\n";
    x += "</PerspectiveCamera>\n</VisualizationInfo>\n";
    return x;
}

// Returns plain text, which the caller escapes. A linked part "pump" and the summary "Move it"
// give "Linked: pump. Move it"; either half may be absent.
std::string description_of(const ReviewIssue& issue) {
    const std::string linked = ref_display_name(issue.anchor.kind, issue.anchor.object, issue.anchor.inst);
    if (linked.empty()) return issue.decisionSummary;
    std::string d = "Linked: " + linked;
    if (!issue.decisionSummary.empty()) d += ". " + issue.decisionSummary;
    return d;
}

}  // namespace

std::string make_uuid_text(uint32_t seed) {
    // The C++ standard fixes the output of mt19937 for a given seed, so a uid gives the same
    // identifier in each export and on each platform.
    std::mt19937 mt(seed);
    uint32_t d[6];
    for (uint32_t& v : d) v = uint32_t(mt());
    char text[40];
    // The masks set the version and variant digits of a random UUID. A d[3] ending in ABCD becomes
    // 4bcd, and a d[2] ending in FFFF becomes bfff, so the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", d[5], d[4] & 0xFFFF, (d[3] & 0x0FFF) | 0x4000,
                  (d[2] & 0x3FFF) | 0x8000, d[1] & 0xFFFF, d[0]);
    return text;
}

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass for ASCII.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default:
                    // XML 1.0 allows no control characters below 0x20 except tab, line feed and
                    // carriage return, so the others are dropped.
                    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(char(c));
            }
            continue;
        }
        // A UTF-8 sequence: kept whole when well formed and an XML character.
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The chain above gives length 3 to bytes beyond 0xF4, which start no UTF-8 sequence, so
        // they are set back to 0.
        if (c > 0xF4) len = 0;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9
        // gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok) {
            // The smallest code point that needs this length, which rejects overlong forms: E0 80
            // AF decodes to 0x2F, below 0x800.
            const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a good character straight after a broken lead byte is
            // still kept.
            ++i;  // not a character: the byte is dropped
        }
    }
    return out;
}

std::string bcf_xyz_xml(const glm::dvec3& v) {
    char text[220];
    std::snprintf(text, sizeof text, "<X>%f</X><Y>%f</Y><Z>%f</Z>", v.x, v.y, v.z);
    return text;
}

std::string bcf_date_time(const std::string& review_time) {
    int y, mo, d, h, mi;
    char tail;
    // The extra %c detects leftovers: a full match converts exactly five fields. "2024-1-5
    // 10:30xx" has the right length of 16 but converts six, so it is refused.
    if (review_time.size() != 16 ||
        std::sscanf(review_time.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
        return "";
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return "";
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value lets mktime work out whether daylight saving time applied at that date.
    tm.tm_isdst = -1;
    // mktime rewrites the structure it is given, so it works on a copy. Only the offset from UTC
    // is taken from it, and if the call fails the offset stays 0.
    std::tm probe = tm;
    long offset = 0;
    if (std::mktime(&probe) != std::time_t(-1)) offset = probe.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is printed on its own and the parts come from the absolute value, or the minutes
    // would carry a second minus. An offset of -12600 seconds gives "-03:30".
    const long a = offset < 0 ? -offset : offset;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:00%c%02ld:%02ld", y, mo, d, h, mi, sign, a / 3600,
                  (a / 60) % 60);
    return text;
}

std::string bcf_version_xml() { return std::string(kDeclaration) + "<Version VersionId=\"3.0\"/>\n"; }

std::string bcf_project_xml() {
    const std::string name = xml_escape(review_session.title);
    return std::string(kDeclaration) + "<ProjectInfo>\n<Project ProjectId=\"" + make_uuid_text(1) + "\"><Name>" +
           (name.empty() ? "KORVAN review" : name) + "</Name></Project>\n</ProjectInfo>\n";
}

// Lists the values the markup files use, drawn from the same helper functions so that the spelling
// agrees. The sets remove duplicates and put the values in a fixed order.
std::string bcf_extensions_xml() {
    std::set<std::string> statuses, priorities, users;
    for (const ReviewIssue& i : review_issues) {
        statuses.insert(status_text(i.status));
        priorities.insert(priority_text(i.priority));
        users.insert(author_or_fallback(i.author));
        if (!xml_escape(i.assignee).empty()) users.insert(author_or_fallback(i.assignee));
        for (const IssueComment& c : i.comments)
            if (!c.system) users.insert(author_or_fallback(c.author));
    }
    std::string x = std::string(kDeclaration) + "<Extensions>\n";
    // The values go in as they are, because the names were escaped when they entered the set and
    // the other texts are constants.
    auto list = [&](const char* group, const char* item, const std::set<std::string>& values) {
        x += std::string("<") + group + ">\n";
        for (const std::string& v : values) x += std::string("<") + item + ">" + v + "</" + item + ">\n";
        x += std::string("</") + group + ">\n";
    };
    list("TopicTypes", "TopicType", review_issues.empty() ? std::set<std::string>{} : std::set<std::string>{kTopicType});
    list("TopicStatuses", "TopicStatus", statuses);
    list("Priorities", "Priority", priorities);
    x += "<TopicLabels>\n</TopicLabels>\n";
    list("Users", "User", users);
    x += "<SnippetTypes>\n</SnippetTypes>\n<Stages>\n</Stages>\n</Extensions>\n";
    return x;
}

std::string bcf_markup_xml(size_t index) {
    // at() throws std::out_of_range for an index past the end of the list.
    const ReviewIssue& issue = review_issues.at(index);
    std::string title = xml_escape(issue.title);
    if (title.find_first_not_of(" \t\r\n") == std::string::npos) title = "Issue " + std::to_string(issue.number);
    std::string x = kDeclaration;
    x += "<Markup>\n";
    x += "<Topic Guid=\"" + make_uuid_text(issue.uid) + "\" TopicType=\"" + kTopicType + "\" TopicStatus=\"" +
         status_text(issue.status) + "\">\n";
    x += "<Title>" + title + "</Title>\n";
    x += std::string("<Priority>") + priority_text(issue.priority) + "</Priority>\n";
    x += "<CreationDate>" + date_or_fallback(issue.date) + "</CreationDate>\n";
    x += "<CreationAuthor>" + author_or_fallback(issue.author) + "</CreationAuthor>\n";
    x += optional_element("AssignedTo", xml_escape(issue.assignee));
    x += optional_element("Description", xml_escape(description_of(issue)));
    // Collected apart from x so that an issue with only system comments gets no empty Comments
    // element.
    std::string comments;
    for (const IssueComment& c : issue.comments) {
        if (c.system) continue;
        comments += "<Comment Guid=\"" + make_uuid_text(c.uid) + "\"><Date>" + date_or_fallback(c.date) +
                    "</Date><Author>" + author_or_fallback(c.author) + "</Author>";
        const std::string body = xml_escape(c.body);
        if (!body.empty()) comments += "<Comment>" + body + "</Comment>";
        // Uses the seed topic_views gives this comment's view, so the reference meets its
        // ViewPoint entry below.
        if (c.hasView) comments += "<Viewpoint Guid=\"" + make_uuid_text(c.uid ^ 0x9E3779B9u) + "\"/>";
        comments += "</Comment>\n";
    }
    if (!comments.empty()) x += "<Comments>\n" + comments + "</Comments>\n";
    x += "<Viewpoints>\n";
    for (const TopicView& t : topic_views(issue)) {
        x += "<ViewPoint Guid=\"" + make_uuid_text(t.seed) + "\"><Viewpoint>" + t.viewpoint_file + "</Viewpoint>";
        if (has_picture(*t.view)) x += "<Snapshot>" + t.snapshot_file + "</Snapshot>";
        x += "</ViewPoint>\n";
    }
    x += "</Viewpoints>\n";
    x += "</Topic>\n</Markup>\n";
    return x;
}

std::string bcf_viewpoint_xml(size_t index) {
    const ReviewIssue& issue = review_issues.at(index);
    return viewpoint_xml(issue.view, issue.uid ^ 0x9E3779B9u);
}

bool export_bcf(const std::string& path) {
    ZipWriter zip;
    zip_add_string_entry(zip, "bcf.version", bcf_version_xml());
    zip_add_string_entry(zip, "project.bcfp", bcf_project_xml());
    zip_add_string_entry(zip, "extensions.xml", bcf_extensions_xml());
    for (size_t i = 0; i < review_issues.size(); ++i) {
        // The folder takes the same identifier as the Topic's Guid in the markup inside it.
        const std::string folder = make_uuid_text(review_issues[i].uid) + "/";
        zip_add_string_entry(zip, folder + "markup.bcf", bcf_markup_xml(i));
        for (const TopicView& t : topic_views(review_issues[i])) {
            zip_add_string_entry(zip, folder + t.viewpoint_file, viewpoint_xml(*t.view, t.seed));
            // A view without a picture still gets its viewpoint file. Past this line the thumbnail
            // pointer is known to be set, so the next line may follow it.
            if (!has_picture(*t.view)) continue;
            const std::vector<uint8_t> png = encode_png(*t.view->thumbnail);
            if (!png.empty()) zip_add_entry(zip, folder + t.snapshot_file, png);
        }
    }
    std::string error;
    // The entries gather in zip first, and the path is used only here, so a failure is reported
    // once, through the log and the false result.
    if (zip_write(zip, path, error)) return true;
    log_line("[scene] the BCF file was not written: " + error);
    return false;
}
