/*
 * Builds the sealed archive in memory from the current session, issues and saved views, then
 * writes it out as one ZIP. Each entry except the manifest goes through add_sealed_entry, which
 * stores the contents and notes their digest in one step. The manifest must therefore be added
 * last, when all digests are known, and it holds none for itself.
 */
#include "review/sealed_archive.h"

#include <set>

#include "platform/log.h"
#include "platform/sha256.h"
#include "render/thumbnail_block.h"
#include "review/outputs.h"
#include "review/records.h"
#include "review/review.h"
#include "scene/references.h"

using nlohmann::json;

namespace {

// Invalid UTF-8 is replaced in the output; the library's default handler would throw and end the
// export because of one stray byte in a title.
std::string dump(const json& value) { return value.dump(1, ' ', false, json::error_handler_t::replace); }

// A name not taken yet: the name itself, else with "_<tag>" before ".png",
// counting on when that is taken too.
std::string unique_png_name(std::set<std::string>& taken, const std::string& stem, const std::string& tag) {
    std::string name = stem + ".png";
    // insert both tests and reserves the name, so the loop ends with a name that is already marked
    // as taken. With stem "images/issue_7" and tag "101" the tries are issue_7.png,
    // issue_7_101.png, issue_7_101_2.png and so on.
    for (int n = 1; !taken.insert(name).second; ++n)
        name = stem + "_" + tag + (n > 1 ? "_" + std::to_string(n) : "") + ".png";
    return name;
}

}  // namespace

// The digest covers the contents as handed in, so it can be compared with the extracted file.
// Names must be distinct: a second entry of the same name would overwrite the first one's digest
// in the manifest.
void add_sealed_entry(ZipWriter& zip, json& manifest, const std::string& name, const std::vector<uint8_t>& bytes) {
    zip_add_entry(zip, name, bytes);
    manifest[name] = digest_hex(sha256(bytes.data(), bytes.size()));
}

void add_sealed_entry(ZipWriter& zip, json& manifest, const std::string& name, const std::string& text) {
    zip_add_string_entry(zip, name, text);
    manifest[name] = sha256_hex(text);
}

std::string safe_entry_part(const std::string& name) {
    std::string out;
    // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores, and "../../x"
    // becomes "______x". Different names can give the same result; the caller has to keep them
    // apart.
    for (unsigned char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        out.push_back(keep ? char(c) : '_');
    }
    return out;
}

json sealed_record_json(const std::string& generated_at) {
    json issues = json::array();
    for (const ReviewIssue& i : review_issues) {
        json comments = json::array();
        for (const IssueComment& c : i.comments) comments.push_back(issue_comment_to_json(c));
        // The anchor is written as its display name, for a human reader, not as the kind and
        // indices that a scene document would need.
        issues.push_back(json{{"anchor", ref_display_name(i.anchor.kind, i.anchor.object, i.anchor.inst)},
                              {"assignee", i.assignee},
                              {"comments", std::move(comments)},
                              {"decisionRevision", i.decisionRevision},
                              {"decisionSummary", i.decisionSummary},
                              {"number", i.number},
                              {"outcome", i.outcome},
                              {"priority", i.priority},
                              {"revisionFlag", i.revisionFlag},
                              {"status", i.status},
                              {"title", i.title},
                              {"uid", i.uid}});
    }
    return json{{"generatedAt", generated_at}, {"issues", std::move(issues)},
                {"session", review_session_to_json(review_session)}};
}

void build_sealed_archive(ZipWriter& zip) {
    json manifest = json::object();
    // The report is made in memory like every other entry, so it is in
    // every archive and no temporary file is left beside it.
    add_sealed_entry(zip, manifest, "report.html", review_report_html_text());
    add_sealed_entry(zip, manifest, "record.json", dump(sealed_record_json(review_time_text())));

    std::set<std::string> taken;
    int n = 0;
    for (const SavedView& v : saved_views) {
        if (!v.thumbnail) continue;
        const std::vector<uint8_t> png = encode_png(*v.thumbnail);
        if (png.empty()) continue;
        // Counted only after the picture was encoded, so views without one leave no gap in the
        // numbers.
        ++n;
        // The running number keeps these names apart whatever the views are called.
        const std::string name = "images/view_" + std::to_string(n) + "_" + safe_entry_part(v.name) + ".png";
        taken.insert(name);
        add_sealed_entry(zip, manifest, name, png);
    }
    for (const ReviewIssue& i : review_issues) {
        const std::string stem = "images/issue_" + std::to_string(i.number);
        // Issue numbers can repeat, so the uid serves as the tag that tells their pictures apart.
        const std::string uid = std::to_string(i.uid);
        if (i.view.thumbnail) {
            const std::vector<uint8_t> png = encode_png(*i.view.thumbnail);
            if (!png.empty()) add_sealed_entry(zip, manifest, unique_png_name(taken, stem, uid), png);
        }
        for (const IssueComment& c : i.comments) {
            // A thumbnail counts only while the comment's hasView is set.
            if (!c.hasView || !c.view.thumbnail) continue;
            const std::vector<uint8_t> png = encode_png(*c.view.thumbnail);
            if (png.empty()) continue;
            add_sealed_entry(zip, manifest,
                             unique_png_name(taken, stem + "_comment_" + std::to_string(c.uid), uid), png);
        }
    }
    // Added directly, since add_sealed_entry would change the manifest after it was turned into
    // text.
    zip_add_string_entry(zip, "manifest.json", dump(manifest));
}

bool export_sealed_archive(const std::string& path) {
    ZipWriter zip;
    build_sealed_archive(zip);
    std::string error;
    // The reason for a failed write goes to the log; the caller learns only that it failed.
    if (zip_write(zip, path, error)) return true;
    log_line("[scene] the sealed archive was not written: " + error);
    return false;
}
