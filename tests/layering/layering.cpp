/*
 * Checks that a program's libraries respect a fixed order of layers, working from a text
 * description of the libraries, the source files and the CMakeLists.txt files. parse_description
 * turns the description into Library records, and check hands them to a Checker that lives for one
 * run. The Checker follows quoted includes from the production sources, decides which library owns
 * each file reached, and turns includes and links between libraries into edges of one graph.
 * Upward edges, uses of test libraries and forbidden dependencies of the scene layer become
 * violations as they are met. The search for cycles comes last because it needs the edges of both
 * includes and links.
 */
#include "tests/layering/layering.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace layering {

namespace {

// Indexed by the number layer_of returns, so the order here and the numbers there must change
// together.
const char* const kLayerNames[] = {"platform", "scene", "core", "ui", "app"};

// What the scene layer may link besides platform: the libraries its records are made of.
const std::set<std::string> kSceneLinks = {"glm::glm", "TBB::tbb", "nlohmann_json::nlohmann_json",
                                           "Threads::Threads"};

// Gives "scene" as "scene (layer 1, scene)", and a name layer_of does not recognise as layer 2,
// core.
std::string describe(const std::string& library) {
    const int layer = layer_of(library);
    return library + " (layer " + std::to_string(layer) + ", " + kLayerNames[layer] + ")";
}

// Splits a CMake list at its semicolons. Empty items are dropped, so "a;;b" gives a and b, and an
// empty text gives no items.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ';'))
        if (!item.empty()) items.push_back(item);
    return items;
}

// $<LINK_ONLY:x>, $<BUILD_INTERFACE:x>, $<$<CONFIG:Debug>:x>: x.
std::string strip_wrappers(std::string item) {
    // Each pass peels one wrapper, so nested wrappers come off from the outside in until a plain
    // name is left.
    while (item.size() > 3 && item.starts_with("$<") && item.ends_with(">")) {
        size_t colon = std::string::npos;
        int depth = 0;
        // Only a colon at depth 0 separates the condition from the value. In $<$<CONFIG:Debug>:x>
        // the colon at index 10 lies inside the inner brackets and is passed over; the one at
        // index 17 is taken. The scan starts after the opening "$<" and stops before the final
        // ">".
        for (size_t i = 2; i + 1 < item.size() && colon == std::string::npos; ++i) {
            if (item[i] == '<') ++depth;
            if (item[i] == '>') --depth;
            if (item[i] == ':' && depth == 0) colon = i;
        }
        if (colon == std::string::npos) return "";  // a condition with no value names no target
        // The length leaves out the closing ">": with 20 characters and the colon at 17, one
        // character is kept, "x".
        item = item.substr(colon + 1, item.size() - colon - 2);
    }
    return item;
}

struct Include {
    int line = 0;
    bool quoted = false;  // "..." rather than <...>
    std::string path;     // a quoted path normalised, as the source root would resolve it
};

// Scans the text line by line without preprocessing, so includes in both branches of an #if are
// listed. Blanks around the # are accepted. A line commented out with // is skipped because its
// first character is not #.
std::vector<Include> includes_of(const std::string& text) {
    std::vector<Include> includes;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '#') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
        i = line.find_first_not_of(" \t", i + 7);
        // Also drops #include_next and an include of a macro, since neither has a quote or angle
        // bracket at this point.
        if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) continue;
        const size_t end = line.find(line[i] == '"' ? '"' : '>', i + 1);
        if (end == std::string::npos) continue;
        Include inc{number, line[i] == '"', line.substr(i + 1, end - i - 1)};
        // "core/../scene/a.h" becomes "scene/a.h", so that one file has one key in the maps
        // however it is spelled.
        if (inc.quoted) inc.path = fs::path(inc.path).lexically_normal().generic_string();
        includes.push_back(inc);
    }
    return includes;
}

// ImGui, GLFW and GL headers: the scene model holds no UI and draws nothing.
bool is_ui_or_gl_header(const std::string& path) {
    return path.starts_with("imgui") || path.starts_with("GLFW/") || path.starts_with("GL/") ||
           path.starts_with("epoxy/");
}

// The line of a CMakeLists.txt where `library` is given `target` to link:
// inside korvan_library(library ...) or target_link_libraries(library ...);
// failing that, the first line naming target outside a comment; 0 if none does.
int link_line(const std::string& text, const std::string& library, const std::string& target) {
    // A word or a single parenthesis, with the line it stands on, counted from 1.
    struct Token {
        std::string text;
        int line;
    };
    std::vector<Token> tokens;
    int line = 1;
    std::string word;
    // Must run before the line counter moves on, or a word that ends at a newline would be given
    // the following line.
    auto flush = [&] {
        if (!word.empty()) tokens.push_back({word, line});
        word.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The skip stops just before the newline, so the main loop still sees it and counts the
        // line.
        if (c == '#') {
            flush();
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')') {
            flush();
            if (c == '(' || c == ')') tokens.push_back({std::string(1, c), line});
            if (c == '\n') ++line;
        } else {
            word += c;
        }
    }
    flush();
    int first_mention = 0;
    // A command is a word followed by "(". In "target_link_libraries(core", then "platform)" on
    // the next line, the tokens are the command, "(", "core", "platform" and ")", and looking for
    // platform in core returns 2.
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i + 1].text != "(") continue;
        const bool links = (tokens[i].text == "korvan_library" || tokens[i].text == "target_link_libraries") &&
                           tokens[i + 2].text == library;
        size_t j = i + 2;
        // Starts at depth 1 because the opening parenthesis is already behind j; the loop ends one
        // past its match, or at the end of the tokens if it is never closed.
        for (int depth = 1; j < tokens.size() && depth > 0; ++j) {
            if (tokens[j].text == "(") ++depth;
            if (tokens[j].text == ")") --depth;
            if (tokens[j].text != target) continue;
            // A real link returns at once, so it wins over a mention found earlier in some other
            // command.
            if (links) return tokens[j].line;
            if (first_mention == 0) first_mention = tokens[j].line;
        }
        // Resumes after the closing parenthesis once the loop adds its 1, so the arguments are not
        // read again as commands.
        i = j - 1;
    }
    return first_mention;
}

// One library's dependency on another. Either place may be empty, since an include and a link each
// fill in their own.
struct Edge {
    std::string include_at;  // an include that makes it, file:line
    std::string link_at;     // the CMakeLists.txt line that links it
};

// Holds pointers into the caller's library vector and a reference to its read function, so both
// must outlive it and the vector must not change. It serves a single run, which moves the result
// out.
class Checker {
public:
    Checker(const std::vector<Library>& libraries, const std::string& source_root, const ReadFile& read)
        : read_(read) {
        root_ = fs::path(source_root).lexically_normal();
        // A root given with a trailing slash has an empty filename; taking the parent turns "/r/"
        // into "/r".
        if (!root_.has_filename()) root_ = root_.parent_path();
        for (const Library& library : libraries) {
            by_name_.emplace(library.name, &library);
            for (const std::string& source : library.sources) {
                const std::string file = relative(library.source_dir, source);
                // emplace keeps the first entry, so a source listed by two libraries belongs to
                // the one described first.
                source_owner_.emplace(file, &library);
                auto& in_folder = folder_libraries_[fs::path(file).parent_path().generic_string()];
                // A folder holds many sources of the same library, but the library should be a
                // candidate for its headers only once.
                if (std::find(in_folder.begin(), in_folder.end(), &library) == in_folder.end())
                    in_folder.push_back(&library);
            }
        }
    }

    Result run(const std::vector<Library>& libraries) {
        // All production libraries must be walked before the includes are checked, because owner
        // uses the complete reached_by_ to choose between libraries that share a folder.
        for (const Library& library : libraries)
            if (!library.test) reach(library);
        check_includes();
        for (const Library& library : libraries)
            if (!library.test) check_links(library);
        check_cycles();
        result_.edges = edges_.size();
        return std::move(result_);
    }

private:
    // A path as the source root sees it; one outside the root stays absolute.
    std::string relative(const std::string& folder, const std::string& path) const {
        fs::path p(path);
        if (p.is_relative()) p = fs::path(folder) / p;
        p = p.lexically_normal();
        // With root /r, a.cpp in /r/core becomes "core/a.cpp". A result that is empty or starts
        // with ".." means the path lies outside the root.
        const fs::path r = p.lexically_relative(root_);
        return r.empty() || *r.begin() == ".." ? p.generic_string() : r.generic_string();
    }

    struct File {
        bool exists = false;
        std::vector<Include> includes;
    };

    // Reads and parses a path once and remembers failure too, as a File with exists false. The
    // reference stays valid while further files are added, since std::map does not move its
    // elements; reach and check_includes rely on this when they call file inside a loop over
    // another file's includes.
    const File& file(const std::string& path) {
        auto [it, added] = files_.try_emplace(path);
        if (added) {
            if (std::optional<std::string> text = read_(path)) {
                it->second.exists = true;
                it->second.includes = includes_of(*text);
            }
        }
        return it->second;
    }

    // Every file a production library's .cpp sources reach through repository includes.
    void reach(const Library& library) {
        result_.libraries++;
        std::vector<std::string> todo;
        for (const std::string& source : library.sources) {
            // Headers listed among the sources are no starting points; they count only when a .cpp
            // or .c file leads to them.
            const std::string ext = fs::path(source).extension().string();
            if (ext == ".cpp" || ext == ".c") todo.push_back(relative(library.source_dir, source));
        }
        while (!todo.empty()) {
            const std::string path = todo.back();
            todo.pop_back();
            // A file already seen for this library is not expanded again, which also ends the walk
            // when headers include each other.
            if (!reached_by_[path].insert(library.name).second) continue;
            for (const Include& inc : file(path).includes)
                if (inc.quoted && file(inc.path).exists) todo.push_back(inc.path);
        }
    }

    // Finds the library a file belongs to, by the strongest evidence first: a library lists it, a
    // library lists the .cpp or .c of the same name beside it, or libraries have sources in its
    // folder. In the last case production libraries come before test ones, and those that reach
    // the file before those that don't. Returns null when no library has a source in that folder.
    const Library* owner(const std::string& path) {
        if (auto it = source_owner_.find(path); it != source_owner_.end()) return it->second;
        const fs::path p(path);
        for (const char* ext : {".cpp", ".c"}) {
            auto it = source_owner_.find((p.parent_path() / p.stem()).generic_string() + ext);
            if (it != source_owner_.end()) return it->second;
        }
        auto folder = folder_libraries_.find(p.parent_path().generic_string());
        if (folder == folder_libraries_.end()) return nullptr;
        std::vector<const Library*> candidates;
        for (const Library* library : folder->second)
            if (!library->test) candidates.push_back(library);
        if (candidates.empty()) candidates = folder->second;
        std::vector<const Library*> reaching;
        const auto reachers = reached_by_.find(path);
        for (const Library* library : candidates)
            if (reachers != reached_by_.end() && reachers->second.count(library->name)) reaching.push_back(library);
        if (!reaching.empty()) candidates = reaching;
        // The lowest layer; within a layer, the one the other links (it stands below).
        auto below = [](const Library* a, const Library* b) {
            if (layer_of(a->name) != layer_of(b->name)) return layer_of(a->name) < layer_of(b->name);
            const bool a_links_b = std::count(a->links.begin(), a->links.end(), b->name) > 0;
            const bool b_links_a = std::count(b->links.begin(), b->links.end(), a->name) > 0;
            if (a_links_b != b_links_a) return b_links_a;
            // With no link between the two, or links both ways, the name decides, so the answer
            // does not depend on the order of the description.
            return a->name < b->name;
        };
        return *std::min_element(candidates.begin(), candidates.end(), below);
    }

    void fail(const std::string& pair, const std::string& text) { result_.violations.push_back({pair, text}); }

    void check_includes() {
        for (const auto& [path, reachers] : reached_by_) {
            const Library* from = owner(path);
            if (from == nullptr || from->test) continue;  // reported where production code includes it
            for (const Include& inc : file(path).includes) {
                const std::string at = path + ":" + std::to_string(inc.line) + ": ";
                // System headers and paths that could not be read are outside the repository: they
                // make no edge, and only the scene layer is restricted in using them.
                if (!inc.quoted || !file(inc.path).exists) {
                    // The pair keeps only the first part of the header's name, so "imgui.h" and
                    // "imgui_internal.h" both come under "scene -> <imgui>".
                    if (layer_of(from->name) == 1 && is_ui_or_gl_header(inc.path))
                        fail(from->name + " -> <" + inc.path.substr(0, inc.path.find_first_of("/_.")) + ">",
                             at + "forbidden include: " + describe(from->name) + " includes <" + inc.path +
                                 ">; the scene model uses no ImGui, GLFW or GL");
                    continue;
                }
                const Library* to = owner(inc.path);
                if (to == nullptr) {
                    fail(from->name + " -> (no library)",
                         at + "unowned include: " + describe(from->name) + " includes \"" + inc.path +
                             "\", which belongs to no library: give it a .cpp in a library's sources, or move it "
                             "beside a library's sources");
                } else if (to->test) {
                    fail(from->name + " -> " + to->name, at + "test include: " + describe(from->name) + " includes \"" +
                                                             inc.path + "\" of the test library " + to->name +
                                                             "; production code uses no test code");
                } else if (to != from) {
                    // The edge is recorded even when it points upward, so the same include can
                    // also appear in a cycle.
                    Edge& edge = edges_[{from->name, to->name}];
                    // Only the first include is kept as the example; files come in path order, so
                    // it is the same on each run.
                    if (edge.include_at.empty()) edge.include_at = path + ":" + std::to_string(inc.line);
                    if (layer_of(to->name) > layer_of(from->name))
                        fail(from->name + " -> " + to->name, at + "upward include: " + describe(from->name) +
                                                                 " includes \"" + inc.path + "\" of " +
                                                                 describe(to->name));
                }
            }
        }
    }

    void check_links(const Library& library) {
        const std::string lists = relative(library.source_dir, "CMakeLists.txt");
        // An unreadable CMakeLists.txt counts as empty: the links are still checked, but their
        // messages name the file without a line.
        const std::string text = read_(lists).value_or("");
        for (const std::string& link : library.links) {
            // A link to itself would become an edge from the library to itself, and so a cycle of
            // one.
            if (link == library.name) continue;
            const int line = link_line(text, library.name, link);
            const std::string at = lists + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
            auto to = by_name_.find(link);
            // A name missing from the description is an external library. It has no layer to
            // compare, so only scene's short list applies.
            if (to == by_name_.end()) {
                if (layer_of(library.name) == 1 && !kSceneLinks.count(link))
                    fail(library.name + " -> " + link,
                         at + "forbidden link: " + describe(library.name) + " links " + link +
                             "; it may link only platform, glm::glm, TBB::tbb, nlohmann_json::nlohmann_json and "
                             "Threads::Threads");
            } else if (to->second->test) {
                fail(library.name + " -> " + link, at + "test link: " + describe(library.name) +
                                                       " links the test library " + link);
            } else {
                Edge& edge = edges_[{library.name, link}];
                // Cuts the ": " that ends the message prefix, leaving file:line.
                if (edge.link_at.empty()) edge.link_at = at.substr(0, at.size() - 2);
                if (layer_of(link) > layer_of(library.name))
                    fail(library.name + " -> " + link,
                         at + "upward link: " + describe(library.name) + " links " + describe(link));
            }
        }
    }

    // The shortest cycle through each library, each cycle reported once.
    void check_cycles() {
        std::map<std::string, std::vector<std::string>> next;
        for (const auto& [pair, edge] : edges_) next[pair.first].push_back(pair.second);
        std::set<std::vector<std::string>> reported;
        for (const auto& [start, ignored] : next) {
            // A breadth-first search from start. came_from holds the library from which each one
            // was first reached, so the first edge back to start closes a shortest cycle.
            std::map<std::string, std::string> came_from;
            std::deque<std::string> queue{start};
            std::vector<std::string> cycle;
            while (!queue.empty() && cycle.empty()) {
                const std::string at = queue.front();
                queue.pop_front();
                const auto out = next.find(at);
                if (out == next.end()) continue;
                for (const std::string& to : out->second) {
                    if (to == start) {
                        // Walks back from the last library to start, then reverses. For a -> b ->
                        // c -> a it collects c, b, a and turns them into a, b, c.
                        for (std::string v = at; v != start; v = came_from[v]) cycle.push_back(v);
                        cycle.push_back(start);
                        std::reverse(cycle.begin(), cycle.end());
                        break;
                    }
                    if (came_from.emplace(to, at).second) queue.push_back(to);
                }
            }
            if (cycle.empty()) continue;
            // The same cycle is found from each library on it, as b, c, a or c, a, b. Rotating the
            // smallest name to the front makes these equal, so the set can drop the repeats.
            std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
            if (!reported.insert(cycle).second) continue;
            std::string path, examples;
            for (size_t i = 0; i < cycle.size(); ++i) {
                const std::string& a = cycle[i];
                // The modulo pairs the last library with the first, the edge that closes the
                // cycle.
                const std::string& b = cycle[(i + 1) % cycle.size()];
                const Edge& edge = edges_[{a, b}];
                path += a + " -> ";
                examples += (i ? "; " : "") + a + " -> " + b + " at " +
                            (edge.include_at.empty() ? edge.link_at : edge.include_at);
            }
            fail("cycle", "cycle: " + path + cycle.front() + " (" + examples + ")");
        }
    }

    const ReadFile& read_;
    fs::path root_;
    std::map<std::string, const Library*> by_name_;
    std::map<std::string, const Library*> source_owner_;  // a source file -> the library listing it
    std::map<std::string, std::vector<const Library*>> folder_libraries_;
    std::map<std::string, File> files_;
    std::map<std::string, std::set<std::string>> reached_by_;  // a production file -> libraries reaching it
    std::map<std::pair<std::string, std::string>, Edge> edges_;
    Result result_;
};

}  // namespace

// The layer comes from the name alone. The exact names are tested first, then the "_ui" suffix;
// whatever is left is core, so a new library lands in layer 2 unless its name says otherwise.
int layer_of(const std::string& library) {
    if (library == "platform") return 0;
    if (library == "scene") return 1;
    if (library == "app") return 4;
    if (library.ends_with("_ui")) return 3;
    return 2;
}

// Reads lines of a key, a space and a value. A "library" line opens a record and the lines after
// it fill that record until the next one. Blank lines are skipped; a malformed or unknown line
// throws std::runtime_error with its number and text.
std::vector<Library> parse_description(std::istream& in) {
    std::vector<Library> libraries;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // Only the first space separates, so paths that contain spaces stay whole. A key alone on
        // its line has an empty value.
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        auto bad = [&](const std::string& why) {
            return std::runtime_error("line " + std::to_string(number) + ": " + why + ": " + line);
        };
        if (key == "library") {
            std::istringstream words(value);
            Library library;
            std::string kind;
            words >> library.name >> kind;
            if (library.name.empty() || (kind != "production" && kind != "test"))
                throw bad("expected \"library <name> production|test\"");
            library.test = kind == "test";
            libraries.push_back(library);
        } else if (libraries.empty()) {
            throw bad("an entry before the first \"library\" line");
        } else if (key == "source_dir") {
            libraries.back().source_dir = value;
        } else if (key == "sources") {
            libraries.back().sources = split_list(value);
        } else if (key == "links") {
            for (const std::string& item : split_list(value)) {
                const std::string link = strip_wrappers(item);
                // Drops wrappers that hold no value and the "::@" markers CMake puts in link lists
                // to record a directory, as neither is a target.
                if (!link.empty() && !link.starts_with("::@")) libraries.back().links.push_back(link);
            }
        } else {
            throw bad("unknown entry \"" + key + "\"");
        }
    }
    return libraries;
}

// The Checker is a temporary that ends with this statement, so its pointers and references to the
// arguments cannot outlive them.
Result check(const std::vector<Library>& libraries, const std::string& source_root, const ReadFile& read) {
    return Checker(libraries, source_root, read).run(libraries);
}

}  // namespace layering
