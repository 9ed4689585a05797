// A scripted OpenXR runtime for korvan's tests: a shared library that the
// real OpenXR loader finds through XR_RUNTIME_JSON and negotiates with.
//
// KORVAN_XR_SCRIPT names a JSON file that says what the runtime offers and
// what its headset does frame by frame (see script.md beside this file);
// KORVAN_XR_LOG names a file that gets one JSON object per line for each
// instance, session, binding suggestion, haptic pulse and submitted frame.
// Swapchain images are GL textures made in the caller's current context.
// Test code only.

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

using json = nlohmann::json;

// ---- The loader's negotiation interface (loader 1.0.20 ships no header) ----

enum XrLoaderInterfaceStructs {
    // These values cross the library boundary as plain integers, so the order is part of the
    // contract with the loader: LOADER_INFO must stay 1 and RUNTIME_REQUEST must stay 3. Inserting
    // or reordering a name would make the negotiation at the end of this file reject the loader's
    // structures.
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO,
};

// Filled in by the loader and read by the negotiation function. Field order and widths must match
// the loader's own definition, since the two sides share nothing but the memory layout.
struct XrNegotiateLoaderInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

// The answer to the loader: the caller sets structType, and the runtime fills in the two versions
// and the lookup function through which the other entry points are reached.
struct XrNegotiateRuntimeRequest {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

// The hand-tracking data-source request, newer than these headers.
constexpr XrStructureType kTypeHandTrackingDataSourceInfo = static_cast<XrStructureType>(1000428000);
// Starts with type and next like other OpenXR input structures, so it can be found by walking a
// next chain as XrBaseInStructure and then cast, as rt_xrCreateHandTrackerEXT does.
struct HandTrackingDataSourceInfo {
    XrStructureType type;
    const void* next;
    uint32_t requestedDataSourceCount;
    int32_t* requestedDataSources;
};

namespace {

// GL entry points past 1.1, looked up in the caller's context.
using GenFramebuffers = void (*)(GLsizei, GLuint*);
using DeleteFramebuffers = void (*)(GLsizei, const GLuint*);
using BindFramebuffer = void (*)(GLenum, GLuint);
using FramebufferTexture2D = void (*)(GLenum, GLenum, GLenum, GLuint, GLint);

// F must be the function pointer type that matches the named GL function, because the cast checks
// nothing. The result may be null, which save_left_eye tests before its first call.
template <typename F>
F gl_proc(const char* name) {
    return reinterpret_cast<F>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

// One swapchain and its place in the acquire and release cycle. An image goes from next to
// acquired, and on release to last_released, from where save_left_eye reads it.
struct Swapchain {
    // GL texture names, three per chain, made by rt_xrCreateSwapchain and deleted by
    // rt_xrDestroySwapchain. Copying a Swapchain copies the names and not the textures.
    std::vector<GLuint> images;
    int32_t width = 0, height = 0;
    int64_t format = 0;
    uint32_t next = 0;       // next image to hand out
    int32_t acquired = -1;   // image acquired and not yet released
    // Index of the image released most recently, or -1 before the first release, when there is no
    // finished picture to save.
    int32_t last_released = -1;
};

// What is kept of an XrAction. The name is what links it to the script, whose "actions" entries
// speak of actions by name and not by handle.
struct Action {
    std::string name;
    XrActionType type{};
};

// The whole state of the runtime. There is one instance of it with no locking, so calls are
// expected one at a time, and one session's frame counter drives every scripted timeline.
struct Runtime {
    // True once load_script has run. reload_script clears it to force another read.
    bool loaded = false;
    json script;
    std::ofstream log;
    // Shared by all kinds of handle and not reset between instances, so an id is not used twice.
    // It starts at 1 because 0 would be XR_NULL_HANDLE.
    uint64_t next_handle = 1;

    // While this is true the script is frozen: reload_script does nothing, so path ids and
    // pointers into the script stay valid.
    bool instance_alive = false;
    bool session_alive = false;
    bool running = false;
    // The state the application last received from xrPollEvent, not the last one queued.
    // xrWaitFrame derives shouldRender from it.
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    int64_t frame = 0;             // xrWaitFrame calls so far in this session
    size_t next_state = 0;         // next entry of "states" to report
    // States that are due but not yet polled, oldest first. xrPollEvent hands out one per call.
    std::deque<XrSessionState> events;
    bool exit_after_end = false;

    std::vector<std::string> paths;  // path id = index + 1
    std::map<uint64_t, Swapchain> swapchains;
    std::map<uint64_t, Action> actions;
    std::map<uint64_t, std::pair<uint64_t, XrPath>> action_spaces;  // space -> action, hand path
    std::map<uint64_t, XrReferenceSpaceType> reference_spaces;
    std::map<uint64_t, int> hand_trackers;                          // tracker -> hand 0/1
    // Kept beside the map because xrEndFrame takes the first chain created as the left eye's.
    std::vector<uint64_t> swapchain_order;                          // creation order
    // Set by xrAttachSessionActionSets and cleared for each new session. xrSyncActions fails until
    // it is set.
    bool attached = false;
    bool passthrough_running = false;
    // Counts xrEndFrame calls across sessions, since creating a session does not reset it. The
    // session_destroyed log line reports it.
    int64_t submitted_frames = 0;
};

Runtime rt;

// Writes one JSON object as one line, or does nothing when no log file is open. The flush after
// each line lets a test read the log while the process still runs, and keeps the lines if it later
// aborts.
void write_log(const json& entry) {
    if (!rt.log.is_open()) return;
    rt.log << entry.dump() << "\n";
    rt.log.flush();
}

// Reads the script and opens the log once; later calls return at once until reload_script clears
// the flag. A missing or malformed script counts as an empty object, so each option then takes its
// fallback.
void load_script() {
    if (rt.loaded) return;
    rt.loaded = true;
    if (const char* path = std::getenv("KORVAN_XR_SCRIPT")) {
        std::ifstream in(path);
        // The last argument turns parse exceptions off. Bad input, including a file that could not
        // be opened, comes back as a discarded value, which the next line replaces.
        rt.script = json::parse(in, nullptr, false);
        if (rt.script.is_discarded()) rt.script = json::object();
    }
    // Covers the case of no script variable, where the value is still null or left from an earlier
    // load, and a script whose top level is an array or a number. The lookups below depend on
    // having an object.
    if (!rt.script.is_object()) rt.script = json::object();
    // Path ids handed out before this point become invalid, and numbering starts again at 1.
    rt.paths.clear();
    // Append mode keeps the lines of earlier instances when the log is reopened after a reload.
    if (const char* path = std::getenv("KORVAN_XR_LOG")) rt.log.open(path, std::ios::app);
}

// Reads one top-level script option. A key that is absent, null or of the wrong JSON type yields
// the fallback: "headset": 1 is a number and not a boolean, so opt<bool>("headset", true) gives
// true.
template <typename T>
T opt(const char* key, T fallback) {
    load_script();
    auto it = rt.script.find(key);
    if (it == rt.script.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return fallback;
    }
}

// A list in the script replaces the default instead of adding to it, so a script that offers hand
// tracking must also name XR_KHR_opengl_enable if the test needs OpenGL.
std::vector<std::string> offered_extensions() {
    return opt<std::vector<std::string>>("extensions", {"XR_KHR_opengl_enable"});
}

bool offers(const std::string& name) {
    auto list = offered_extensions();
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Makes a handle by storing the next id in the pointer value itself. Nothing is allocated, and the
// handle must not be dereferenced; id_of turns it back into the map key.
template <typename H>
H new_handle() {
    return reinterpret_cast<H>(static_cast<uintptr_t>(rt.next_handle++));
}
uint64_t id_of(const void* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

// Turns a packed version into dotted text for the log: XR_MAKE_VERSION(1, 0, 20) becomes "1.0.20".
std::string version_text(XrVersion v) {
    return std::to_string(XR_VERSION_MAJOR(v)) + "." + std::to_string(XR_VERSION_MINOR(v)) + "." +
           std::to_string(XR_VERSION_PATCH(v));
}

// A name outside this table maps to XR_SESSION_STATE_UNKNOWN, which is still queued and reported
// to the application as an event.
XrSessionState state_from_name(const std::string& s) {
    static const std::map<std::string, XrSessionState> names = {
        {"IDLE", XR_SESSION_STATE_IDLE},           {"READY", XR_SESSION_STATE_READY},
        {"SYNCHRONIZED", XR_SESSION_STATE_SYNCHRONIZED}, {"VISIBLE", XR_SESSION_STATE_VISIBLE},
        {"FOCUSED", XR_SESSION_STATE_FOCUSED},     {"STOPPING", XR_SESSION_STATE_STOPPING},
        {"LOSS_PENDING", XR_SESSION_STATE_LOSS_PENDING}, {"EXITING", XR_SESSION_STATE_EXITING}};
    auto it = names.find(s);
    return it == names.end() ? XR_SESSION_STATE_UNKNOWN : it->second;
}

// Queues every scripted state change that is due: those at or before the
// current frame. Frames count only while the session runs, so the states
// after STOPPING carry the same frame as it.
void queue_due_states() {
    // Without "states" in the script the session goes straight through to FOCUSED at frame 0, so a
    // script that says nothing about states still gives a session that renders.
    const json states = opt<json>("states", json::array({{{"frame", 0}, {"state", "READY"}},
                                                         {{"frame", 0}, {"state", "SYNCHRONIZED"}},
                                                         {{"frame", 0}, {"state", "VISIBLE"}},
                                                         {{"frame", 0}, {"state", "FOCUSED"}}}));
    // The loop stops at the first entry that is not yet due, so the list must be in frame order.
    // With frames 0, 0, 3 the first poll queues two states, and the third follows once the frame
    // counter reaches 3; an entry for frame 2 placed after it would wait as well.
    while (rt.next_state < states.size()) {
        const json& entry = states[rt.next_state];
        const int64_t at = entry.value("frame", 0);
        if (at > rt.frame) break;
        rt.events.push_back(state_from_name(entry.value("state", "")));
        // The index only moves forward within a session, so each entry is reported once however
        // often the application polls.
        ++rt.next_state;
    }
}

// The latest scripted entry of a list at or before the current frame that
// matches the filter.
template <typename Match>
const json* latest(const char* key, Match match) {
    // This function reads rt.script directly instead of through opt, so it has to make sure the
    // script is loaded. The pointer it returns points into rt.script and holds until the next
    // reload.
    load_script();
    auto it = rt.script.find(key);
    if (it == rt.script.end() || !it->is_array()) return nullptr;
    const json* best = nullptr;
    // The last match in list order wins, not the one with the highest frame, so lists should be
    // sorted by frame. With entries at frames 0 and 10, frames 0 to 9 use the first and frame 10
    // onwards the second. An entry without "frame" counts as frame 0.
    for (const json& entry : *it)
        if (entry.is_object() && entry.value("frame", 0) <= rt.frame && match(entry)) best = &entry;
    return best;
}

// Position and orientation are taken separately, and a part that is absent or has the wrong number
// of elements keeps the fallback's value. Orientation is given as x, y, z, w.
XrPosef pose_from(const json& j, XrPosef fallback) {
    XrPosef p = fallback;
    if (j.contains("position") && j["position"].size() == 3)
        p.position = {j["position"][0].get<float>(), j["position"][1].get<float>(), j["position"][2].get<float>()};
    if (j.contains("orientation") && j["orientation"].size() == 4)
        p.orientation = {j["orientation"][0].get<float>(), j["orientation"][1].get<float>(),
                         j["orientation"][2].get<float>(), j["orientation"][3].get<float>()};
    return p;
}

// XrPosef holds the orientation first, so the 1 is the quaternion's w and the second group is the
// position.
XrPosef identity_pose() { return XrPosef{{0, 0, 0, 1}, {0, 0, 0}}; }

// The head stands 1.7 units up unless the script moves it. A "head" entry with just an orientation
// turns the head and keeps that height.
XrPosef head_pose() {
    XrPosef head = identity_pose();
    head.position = {0.0f, 1.7f, 0.0f};
    const json* e = latest("head", [](const json&) { return true; });
    return e ? pose_from(*e, head) : head;
}

// Undoes the numbering of rt_xrStringToPath, where id 1 is element 0. The null path and ids past
// the end give an empty string instead of an error, which suits the log lines and hand_of_path.
std::string path_text(XrPath path) {
    if (path == XR_NULL_PATH || path > rt.paths.size()) return "";
    return rt.paths[path - 1];
}

// Maps a top-level user path to the hand index used throughout, 0 for left and 1 for right.
// Anything else, the null path included, gives -1, and callers treat that as no hand.
int hand_of_path(XrPath path) {
    const std::string text = path_text(path);
    if (text == "/user/hand/left") return 0;
    if (text == "/user/hand/right") return 1;
    return -1;
}

const char* hand_name(int hand) { return hand == 0 ? "left" : "right"; }

// The scripted entry now in force for one action on one hand, or null if the script has none yet.
// This is the common source for action states and for the poses of action spaces.
const json* action_value(const std::string& action, int hand) {
    return latest("actions", [&](const json& e) {
        return e.value("action", "") == action && e.value("hand", "") == hand_name(hand);
    });
}

// ---- Instance ----

XrResult enumerate_extensions(const char* layer, uint32_t capacity, uint32_t* count, XrExtensionProperties* props) {
    // This runtime has no layers of its own, so a query for a named layer's extensions is refused.
    if (layer != nullptr) return XR_ERROR_API_LAYER_NOT_PRESENT;
    auto list = offered_extensions();
    *count = static_cast<uint32_t>(list.size());
    // The two-call pattern used by the enumerations in this file: capacity 0 asks for the count
    // alone. When the capacity is too small, the count has been set and no element is written.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < list.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    for (size_t i = 0; i < list.size(); ++i) {
        std::snprintf(props[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE, "%s", list[i].c_str());
        props[i].extensionVersion = 1;
    }
    return XR_SUCCESS;
}

// With no instance alive the script is read again: a test process may
// change it between instances while the loader keeps this library loaded.
void reload_script() {
    // A reload clears the path table and frees the script that returned pointers refer to, so it
    // must not happen under a live instance.
    if (rt.instance_alive) return;
    // Without clearing this flag load_script would return before reading anything. The log is
    // closed as well, so that the file named by the environment now is the one that gets opened.
    rt.loaded = false;
    if (rt.log.is_open()) rt.log.close();
    load_script();
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEnumerateInstanceExtensionProperties(const char* layer, uint32_t capacity,
                                                                         uint32_t* count, XrExtensionProperties* props) {
    // This can be called before an instance exists, so the script is read again here to make the
    // list match the current script file.
    reload_script();
    return enumerate_extensions(layer, capacity, count, props);
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEnumerateApiLayerProperties(uint32_t, uint32_t* count, XrApiLayerProperties*) {
    *count = 0;
    return XR_SUCCESS;
}

// Goes through re-reading the script, checking the extensions, logging, and then the scripted
// refusal. An instance that is refused by "instance": false still leaves its log line, while one
// that asks for an extension not offered fails before anything is logged.
XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    reload_script();
    json extensions = json::array();
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        extensions.push_back(info->enabledExtensionNames[i]);
        // The first extension that is not offered ends the call, before any state has changed.
        if (!offers(info->enabledExtensionNames[i])) return XR_ERROR_EXTENSION_NOT_PRESENT;
    }
    write_log({{"event", "instance"},
               {"application", info->applicationInfo.applicationName},
               {"application_version", info->applicationInfo.applicationVersion},
               {"engine", info->applicationInfo.engineName},
               {"engine_version", info->applicationInfo.engineVersion},
               {"api_version", version_text(info->applicationInfo.apiVersion)},
               {"layers", info->enabledApiLayerCount},
               {"extensions", extensions}});
    if (!opt<bool>("instance", true)) return XR_ERROR_RUNTIME_FAILURE;
    // Set only on success, so after a failed attempt the next one reads the script afresh.
    rt.instance_alive = true;
    *instance = new_handle<XrInstance>();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyInstance(XrInstance) {
    // From here on the next enumeration or instance creation reloads the script.
    rt.instance_alive = false;
    write_log({{"event", "instance_destroyed"}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetInstanceProperties(XrInstance, XrInstanceProperties* props) {
    props->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::snprintf(props->runtimeName, XR_MAX_RUNTIME_NAME_SIZE, "%s",
                  opt<std::string>("runtime_name", "Korvan Test Runtime").c_str());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system) {
    // "headset": false plays a runtime with no headset connected. It gives the same error as
    // asking for a form factor other than a head-mounted display.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY || !opt<bool>("headset", true))
        return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
    *system = 1;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetSystemProperties(XrInstance, XrSystemId, XrSystemProperties* props) {
    // The same id that xrGetSystem hands out; there is one system.
    props->systemId = 1;
    props->vendorId = 0x4b56;
    std::snprintf(props->systemName, XR_MAX_SYSTEM_NAME_SIZE, "%s",
                  opt<std::string>("system_name", "Scripted Headset").c_str());
    props->graphicsProperties = {2048, 2048, 1};
    props->trackingProperties = {XR_TRUE, XR_TRUE};
    // Extension properties are written into structures the caller has chained, so hand-tracking
    // support is reported only if the caller linked that structure in. Other types in the chain
    // are left as they are.
    for (auto* next = static_cast<XrBaseOutStructure*>(props->next); next; next = next->next)
        if (next->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT)
            reinterpret_cast<XrSystemHandTrackingPropertiesEXT*>(next)->supportsHandTracking =
                opt<bool>("hand_tracking_supported", true) ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetOpenGLGraphicsRequirementsKHR(XrInstance, XrSystemId,
                                                                     XrGraphicsRequirementsOpenGLKHR* req) {
    req->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
    req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
    return XR_SUCCESS;
}

// Interns the text, so equal strings give equal ids and paths can be compared as numbers. The
// first string gets id 1, a different one gets 2, and the first one asked for again gets 1. The
// search is linear.
XRAPI_ATTR XrResult XRAPI_CALL rt_xrStringToPath(XrInstance, const char* text, XrPath* path) {
    for (size_t i = 0; i < rt.paths.size(); ++i)
        if (rt.paths[i] == text) {
            *path = i + 1;
            return XR_SUCCESS;
        }
    rt.paths.push_back(text);
    *path = rt.paths.size();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrPathToString(XrInstance, XrPath path, uint32_t capacity, uint32_t* count,
                                                 char* buffer) {
    // Id 0 is the null path, and valid ids run from 1 up to and including the table's size.
    if (path == XR_NULL_PATH || path > rt.paths.size()) return XR_ERROR_PATH_INVALID;
    const std::string& text = rt.paths[path - 1];
    *count = static_cast<uint32_t>(text.size() + 1);
    if (capacity == 0) return XR_SUCCESS;
    // The count includes the terminating zero, so a path of 15 characters needs a buffer of 16. A
    // shorter buffer is refused and not filled with a cut-off string.
    if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return XR_SUCCESS;
}

// Gives the number and not the symbolic name: XR_ERROR_RUNTIME_FAILURE, which is -2, becomes
// "XR_RESULT_-2".
XRAPI_ATTR XrResult XRAPI_CALL rt_xrResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", static_cast<int>(value));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrStructureTypeToString(XrInstance, XrStructureType value,
                                                          char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_TYPE_%d", static_cast<int>(value));
    return XR_SUCCESS;
}

// ---- Session ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    const XrGraphicsBindingOpenGLXlibKHR* binding = nullptr;
    // The graphics binding arrives in the next chain, so its absence shows only after the whole
    // chain has been walked.
    for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next)
        if (next->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
            binding = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(next);
    // Handles and pointers are logged as present or absent, because their values differ from run
    // to run and a test could not compare them.
    json entry = {{"event", "session"}, {"binding", binding != nullptr}};
    if (binding) {
        entry["display"] = binding->xDisplay != nullptr;
        entry["context"] = binding->glxContext != nullptr;
        entry["drawable"] = binding->glxDrawable != 0;
        entry["fbconfig"] = binding->glxFBConfig != nullptr;
        entry["visualid"] = binding->visualid;
        // Swapchain creation, deletion and the picture readback make GL calls in whichever context
        // is current, so the log records whether the bound context is that one.
        entry["context_current"] = binding->glxContext != nullptr && glXGetCurrentContext() == binding->glxContext;
    }
    // Logged before the checks below, so a refused session can still be examined in the log.
    write_log(entry);
    if (!binding || !binding->xDisplay || !binding->glxContext) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    if (!opt<bool>("session", true)) return XR_ERROR_RUNTIME_FAILURE;
    // Per-session state starts over here. Resetting the frame counter also rewinds the "head",
    // "actions" and "hands" timelines, which are looked up by that counter.
    rt.session_alive = true;
    rt.running = false;
    rt.state = XR_SESSION_STATE_IDLE;
    rt.frame = 0;
    rt.next_state = 0;
    rt.events.clear();
    // IDLE goes into the queue ahead of anything scripted, so the first poll reports it and the
    // states from the script follow behind it.
    rt.events.push_back(XR_SESSION_STATE_IDLE);
    rt.attached = false;
    *session = new_handle<XrSession>();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroySession(XrSession) {
    rt.session_alive = false;
    rt.running = false;
    write_log({{"event", "session_destroyed"}, {"frames", rt.submitted_frames}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrPollEvent(XrInstance, XrEventDataBuffer* buffer) {
    // Scripted states are queued when the application polls, not when a frame passes, so one that
    // polls rarely receives several due states on successive calls.
    if (rt.session_alive) queue_due_states();
    // This is a success code in OpenXR, and it ends the caller's polling loop.
    if (rt.events.empty()) return XR_EVENT_UNAVAILABLE;
    // The caller's buffer is larger than any single event and is reused as the concrete event
    // type, with the type field telling the caller how to read it.
    auto* changed = reinterpret_cast<XrEventDataSessionStateChanged*>(buffer);
    changed->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    changed->next = nullptr;
    changed->session = XR_NULL_HANDLE;
    changed->state = rt.events.front();
    changed->time = 0;
    // The state takes effect when it is delivered. An application that has not yet polled VISIBLE
    // is therefore not told to render, even if that state is already due.
    rt.state = rt.events.front();
    rt.events.pop_front();
    write_log({{"event", "state"}, {"state", static_cast<int>(rt.state)}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrBeginSession(XrSession, const XrSessionBeginInfo* info) {
    if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    // Opens the frame loop: until this is set, xrWaitFrame and xrBeginFrame return
    // XR_ERROR_SESSION_NOT_RUNNING.
    rt.running = true;
    write_log({{"event", "begin_session"}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEndSession(XrSession) {
    // The frame counter stops with this, as xrWaitFrame no longer advances it. States scripted for
    // later frames stay pending unless the session begins again.
    rt.running = false;
    write_log({{"event", "end_session"}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrRequestExitSession(XrSession) {
    // The request is logged and causes no state change. STOPPING and EXITING come from the
    // script's "states" list, so a test that expects them must script them.
    write_log({{"event", "request_exit"}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo* info,
                                                         XrSpace* space) {
    // "stage": false plays a runtime without a stage space. LOCAL and VIEW spaces are still
    // granted, which lets a test exercise the application's fallback.
    if (info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_STAGE && !opt<bool>("stage", true))
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    const XrPosef& p = info->poseInReferenceSpace;
    write_log({{"event", "reference_space"},
               {"type", info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_STAGE
                            ? "STAGE"
                            : info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL ? "LOCAL" : "VIEW"},
               {"position", {p.position.x, p.position.y, p.position.z}},
               {"orientation", {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w}}});
    *space = new_handle<XrSpace>();
    // Keyed by the handle's id. These entries are not consulted by xrLocateSpace, which resolves
    // action spaces alone.
    rt.reference_spaces[id_of(*space)] = info->referenceSpaceType;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroySpace(XrSpace space) {
    // Ids are unique across handle kinds, so at most one of the two maps holds this one, and
    // erasing an absent key does nothing.
    rt.reference_spaces.erase(id_of(space));
    rt.action_spaces.erase(id_of(space));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEnumerateViewConfigurationViews(XrInstance, XrSystemId, XrViewConfigurationType type,
                                                                    uint32_t capacity, uint32_t* count,
                                                                    XrViewConfigurationView* views) {
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    *count = 2;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
    // "view_size" is a width and height pair used for both eyes. A list of any other length is
    // ignored in favour of 96 by 96.
    auto size = opt<std::vector<uint32_t>>("view_size", {96, 96});
    if (size.size() != 2) size = {96, 96};
    for (int i = 0; i < 2; ++i) {
        views[i].recommendedImageRectWidth = size[0];
        views[i].recommendedImageRectHeight = size[1];
        views[i].maxImageRectWidth = 4096;
        views[i].maxImageRectHeight = 4096;
        views[i].recommendedSwapchainSampleCount = 1;
        views[i].maxSwapchainSampleCount = 1;
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEnumerateSwapchainFormats(XrSession, uint32_t capacity, uint32_t* count,
                                                              int64_t* formats) {
    // Order matters to an application that takes the first format it supports. The default puts
    // plain RGBA8 ahead of sRGB, and a script can change the order or narrow the list.
    auto list = opt<std::vector<int64_t>>("formats", {GL_RGBA8, 0x8C43 /* GL_SRGB8_ALPHA8 */});
    *count = static_cast<uint32_t>(list.size());
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < list.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(list.begin(), list.end(), formats);
    return XR_SUCCESS;
}

// The caller's GL context must be current, since the images are made as textures in it. The
// request is logged before "swapchains": false can refuse it, and the log is where a test sees the
// sample count, array size and mip count, which do not affect the textures made here.
XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateSwapchain(XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* out) {
    write_log({{"event", "swapchain"},
               {"format", info->format},
               {"width", info->width},
               {"height", info->height},
               {"samples", info->sampleCount},
               {"faces", info->faceCount},
               {"array_size", info->arraySize},
               {"mips", info->mipCount},
               {"usage", info->usageFlags}});
    if (!opt<bool>("swapchains", true)) return XR_ERROR_RUNTIME_FAILURE;
    Swapchain chain;
    chain.width = static_cast<int32_t>(info->width);
    chain.height = static_cast<int32_t>(info->height);
    chain.format = info->format;
    // Three images per chain, so successive acquires hand out 0, 1, 2 and then 0 again.
    chain.images.resize(3);
    glGenTextures(3, chain.images.data());
    for (GLuint tex : chain.images) {
        glBindTexture(GL_TEXTURE_2D, tex);
        // GL's default minifying filter needs mipmaps. With level 0 alone the texture would be
        // incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Reserves storage without contents; the null pointer means the pixels are undefined until
        // the application draws into them.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info->format), chain.width, chain.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    *out = new_handle<XrSwapchain>();
    rt.swapchains[id_of(*out)] = chain;
    rt.swapchain_order.push_back(id_of(*out));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroySwapchain(XrSwapchain handle) {
    auto it = rt.swapchains.find(id_of(handle));
    if (it == rt.swapchains.end()) return XR_ERROR_HANDLE_INVALID;
    // Deletes the textures while the iterator is still valid, and in the caller's current context,
    // which has to be the one they were made in or one that shares with it.
    glDeleteTextures(static_cast<GLsizei>(it->second.images.size()), it->second.images.data());
    rt.swapchains.erase(it);
    // The id must leave the creation order too, because xrEndFrame looks up the front of that list
    // and would otherwise insert an empty chain for a dead id.
    rt.swapchain_order.erase(std::remove(rt.swapchain_order.begin(), rt.swapchain_order.end(), id_of(handle)),
                             rt.swapchain_order.end());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEnumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                                             XrSwapchainImageBaseHeader* images) {
    auto it = rt.swapchains.find(id_of(handle));
    if (it == rt.swapchains.end()) return XR_ERROR_HANDLE_INVALID;
    *count = static_cast<uint32_t>(it->second.images.size());
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
    // The caller passes an array of the OpenGL image type behind a base header pointer. Indexing
    // has to use the concrete type, whose size sets the distance between elements.
    auto* gl_images = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    for (uint32_t i = 0; i < *count; ++i) gl_images[i].image = it->second.images[i];
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrAcquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo*,
                                                          uint32_t* index) {
    auto it = rt.swapchains.find(id_of(handle));
    if (it == rt.swapchains.end()) return XR_ERROR_HANDLE_INVALID;
    // One image may be out at a time, so a second acquire without a release between them is an
    // order error.
    if (it->second.acquired >= 0) return XR_ERROR_CALL_ORDER_INVALID;
    *index = it->second.next;
    it->second.acquired = static_cast<int32_t>(it->second.next);
    // Wraps round after the last image: with three images, index 2 is followed by 0.
    it->second.next = (it->second.next + 1) % it->second.images.size();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrWaitSwapchainImage(XrSwapchain handle, const XrSwapchainImageWaitInfo* info) {
    auto it = rt.swapchains.find(id_of(handle));
    if (it == rt.swapchains.end()) return XR_ERROR_HANDLE_INVALID;
    // "image_never_ready" plays a compositor that does not give the image back. The call returns
    // at once instead of sleeping through the timeout, and the log keeps the timeout that the
    // application asked for.
    if (opt<bool>("image_never_ready", false)) {
        write_log({{"event", "image_wait"}, {"timeout_ns", info->timeout}, {"ready", false}});
        return XR_TIMEOUT_EXPIRED;
    }
    return XR_SUCCESS;
}

// The left eye as a PNG file, top row first.
void save_left_eye(const Swapchain& chain, const std::string& path) {
    auto gen = gl_proc<GenFramebuffers>("glGenFramebuffers");
    auto del = gl_proc<DeleteFramebuffers>("glDeleteFramebuffers");
    auto bind = gl_proc<BindFramebuffer>("glBindFramebuffer");
    auto attach = gl_proc<FramebufferTexture2D>("glFramebufferTexture2D");
    // If a GL function cannot be found or no image has been released yet, no file is written and
    // nothing is logged.
    if (!gen || !del || !bind || !attach || chain.last_released < 0) return;
    GLint previous = 0;
    // Only the read framebuffer binding is changed below, so the caller's draw target is not
    // disturbed. The old binding is kept here and put back after the readback.
    glGetIntegerv(0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &previous);
    GLuint fb = 0;
    gen(1, &fb);
    bind(0x8CA8 /* GL_READ_FRAMEBUFFER */, fb);
    // A texture cannot be read through glReadPixels directly, so the image released last is
    // attached to a temporary framebuffer.
    attach(0x8CA8, 0x8CE0 /* GL_COLOR_ATTACHMENT0 */, GL_TEXTURE_2D, chain.images[chain.last_released], 0);
    // Four bytes per pixel: a 96 by 96 image takes 36864. The cast makes the whole product size_t,
    // so large images do not overflow int.
    std::vector<unsigned char> pixels(size_t(chain.width) * chain.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, chain.width, chain.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The caller's framebuffer is bound again before the temporary one is deleted, because
    // deleting a bound framebuffer resets the binding to 0.
    bind(0x8CA8, static_cast<GLuint>(previous));
    del(1, &fb);
    std::vector<unsigned char> flipped(pixels.size());
    const size_t row = size_t(chain.width) * 4;
    // glReadPixels delivers the bottom row first and PNG wants the top row first. For a height of
    // 96, output row 0 is taken from input row 95.
    for (int y = 0; y < chain.height; ++y)
        std::memcpy(&flipped[size_t(y) * row], &pixels[size_t(chain.height - 1 - y) * row], row);
    stbi_write_png(path.c_str(), chain.width, chain.height, 4, flipped.data(), static_cast<int>(row));
    write_log({{"event", "saved_left_eye"}, {"path", path}});
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrReleaseSwapchainImage(XrSwapchain handle, const XrSwapchainImageReleaseInfo*) {
    auto it = rt.swapchains.find(id_of(handle));
    if (it == rt.swapchains.end()) return XR_ERROR_HANDLE_INVALID;
    // A release needs an acquire before it. Together with the check in rt_xrAcquireSwapchainImage
    // this keeps the calls strictly alternating.
    if (it->second.acquired < 0) return XR_ERROR_CALL_ORDER_INVALID;
    // The index has to be saved before the next line clears it.
    it->second.last_released = it->second.acquired;
    it->second.acquired = -1;
    return XR_SUCCESS;
}

// ---- Frames ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrWaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState* state) {
    if (!rt.running) return XR_ERROR_SESSION_NOT_RUNNING;
    // Advances scripted time. The counter rises before it is used, so the first frame of a session
    // is 1, and entries for frame 0 describe the time before any frame has been waited for.
    ++rt.frame;
    // A synthetic clock: one second plus 11111111 ns a frame, about 90 Hz. Frame 1 is shown at
    // 1011111111 ns. The call does not sleep, so tests run as fast as the application can, with
    // the same times in each run.
    state->predictedDisplayTime = 1000000000LL + rt.frame * 11111111LL;
    state->predictedDisplayPeriod = 11111111LL;
    // Follows the state already delivered by xrPollEvent, so SYNCHRONIZED runs the frame loop
    // without asking for rendering.
    state->shouldRender = rt.state == XR_SESSION_STATE_VISIBLE || rt.state == XR_SESSION_STATE_FOCUSED ? XR_TRUE
                                                                                                      : XR_FALSE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrBeginFrame(XrSession, const XrFrameBeginInfo*) {
    return rt.running ? XR_SUCCESS : XR_ERROR_SESSION_NOT_RUNNING;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrEndFrame(XrSession, const XrFrameEndInfo* info) {
    // Describes each submitted layer for the log in submission order, so a test can check, for
    // instance, that passthrough lies beneath the projection layer.
    json layers = json::array();
    for (uint32_t i = 0; i < info->layerCount; ++i) {
        const XrCompositionLayerBaseHeader* layer = info->layers[i];
        json entry = {{"flags", layer->layerFlags}};
        if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
            entry["type"] = "projection";
            entry["views"] = projection->viewCount;
            entry["space"] = projection->space != XR_NULL_HANDLE;
            json rects = json::array();
            // One rectangle per view as x, y, width, height, in view order with the left eye
            // first.
            for (uint32_t v = 0; v < projection->viewCount; ++v) {
                const auto& r = projection->views[v].subImage.imageRect;
                rects.push_back({r.offset.x, r.offset.y, r.extent.width, r.extent.height});
            }
            entry["rects"] = rects;
        } else if (layer->type == XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB) {
            entry["type"] = "passthrough";
            entry["layer"] = reinterpret_cast<const XrCompositionLayerPassthroughFB*>(layer)->layerHandle !=
                             XR_NULL_HANDLE;
        } else {
            // Other layer types are logged by their number, so an unexpected layer shows up in the
            // log instead of being dropped.
            entry["type"] = static_cast<int>(layer->type);
        }
        layers.push_back(entry);
    }
    ++rt.submitted_frames;
    write_log({{"event", "frame"},
               {"frame", rt.frame},
               {"blend", static_cast<int>(info->environmentBlendMode)},
               {"layers", layers}});
    const std::string path = opt<std::string>("save_left_eye", "");
    // The picture is saved when the current frame equals "save_frame", 20 if not given, so a run
    // that ends sooner leaves no file. The chain used is the oldest one still alive, which assumes
    // that the application creates the left eye's chain first.
    if (!path.empty() && rt.frame == opt<int64_t>("save_frame", 20) && !rt.swapchain_order.empty())
        save_left_eye(rt.swapchains[rt.swapchain_order.front()], path);
    return XR_SUCCESS;
}

// Both eyes are derived from one scripted head pose. The display time and base space in the
// request are not used: the pose is the one in force at the current frame, reported as the script
// gives it.
XRAPI_ATTR XrResult XRAPI_CALL rt_xrLocateViews(XrSession, const XrViewLocateInfo* info, XrViewState* state,
                                                uint32_t capacity, uint32_t* count, XrView* views) {
    if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    *count = 2;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
    // "views_tracked": false plays lost tracking: the position's valid bit and both tracked bits
    // are dropped. The views below are filled in all the same, so the caller has to go by the
    // flags.
    const bool tracked = opt<bool>("views_tracked", true);
    state->viewStateFlags = tracked ? (XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                       XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT)
                                    : XR_VIEW_STATE_ORIENTATION_VALID_BIT;
    const XrPosef head = head_pose();
    // Half the distance between the eyes, 0.032 by default, is applied once in each direction.
    const float half = opt<float>("ipd", 0.064f) / 2.0f;
    // Half the view angle in radians, used for all four sides. The default is 45 degrees, which
    // makes a square view of 90 degrees.
    const float fov = opt<float>("half_fov", 0.7853982f);
    // The eyes sit on the head's x axis.
    const XrQuaternionf& q = head.orientation;
    // The head's x axis turned by its orientation, which is the first column of the rotation
    // matrix. The identity gives (1, 0, 0). A quarter turn about y, with y and w both 0.7071,
    // gives about (0, 0, -1), which puts the left eye at z +0.032 and the right eye at -0.032.
    const float xx = 1 - 2 * (q.y * q.y + q.z * q.z), xy = 2 * (q.x * q.y + q.w * q.z), xz = 2 * (q.x * q.z - q.w * q.y);
    for (int i = 0; i < 2; ++i) {
        const float side = i == 0 ? -half : half;
        views[i].pose = head;
        views[i].pose.position = {head.position.x + side * xx, head.position.y + side * xy,
                                  head.position.z + side * xz};
        // XrFovf takes its angles as left, right, up, down, with left and down negative.
        views[i].fov = {-fov, fov, fov, -fov};
    }
    return XR_SUCCESS;
}

// ---- Actions ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateActionSet(XrInstance, const XrActionSetCreateInfo* info, XrActionSet* set) {
    write_log({{"event", "action_set"},
               {"name", info->actionSetName},
               {"localized", info->localizedActionSetName},
               {"priority", info->priority}});
    if (!opt<bool>("action_set", true)) return XR_ERROR_RUNTIME_FAILURE;
    *set = new_handle<XrActionSet>();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyActionSet(XrActionSet) { return XR_SUCCESS; }

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateAction(XrActionSet, const XrActionCreateInfo* info, XrAction* action) {
    json subactions = json::array();
    // Paths are logged as text, since their numbers depend on the order in which strings were
    // first seen.
    for (uint32_t i = 0; i < info->countSubactionPaths; ++i) subactions.push_back(path_text(info->subactionPaths[i]));
    write_log({{"event", "action"},
               {"name", info->actionName},
               {"localized", info->localizedActionName},
               {"type", static_cast<int>(info->actionType)},
               {"subactions", subactions}});
    *action = new_handle<XrAction>();
    // The name kept here is what later lookups compare with the script, so actions must be created
    // under the names the script uses.
    rt.actions[id_of(*action)] = {info->actionName, info->actionType};
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyAction(XrAction) { return XR_SUCCESS; }

XRAPI_ATTR XrResult XRAPI_CALL rt_xrSuggestInteractionProfileBindings(
    XrInstance, const XrInteractionProfileSuggestedBinding* suggested) {
    json bindings = json::array();
    for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i) {
        const auto& b = suggested->suggestedBindings[i];
        // Turns the handle back into the action's name for the log. A handle that was not created
        // here is logged with an empty name.
        auto it = rt.actions.find(id_of(b.action));
        bindings.push_back({{"action", it == rt.actions.end() ? "" : it->second.name}, {"path", path_text(b.binding)}});
    }
    const std::string profile = path_text(suggested->interactionProfile);
    // A profile named in "reject_profiles" is refused as unsupported, which lets a test see
    // whether the application carries on with its other profiles. The suggestion is logged either
    // way, with the verdict in "accepted".
    auto rejected = opt<std::vector<std::string>>("reject_profiles", {});
    const bool accepted = std::find(rejected.begin(), rejected.end(), profile) == rejected.end();
    write_log({{"event", "bindings"}, {"profile", profile}, {"accepted", accepted}, {"bindings", bindings}});
    return accepted ? XR_SUCCESS : XR_ERROR_PATH_UNSUPPORTED;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrAttachSessionActionSets(XrSession, const XrSessionActionSetsAttachInfo* info) {
    write_log({{"event", "attach"}, {"sets", info->countActionSets}});
    if (!opt<bool>("attach", true)) return XR_ERROR_RUNTIME_FAILURE;
    rt.attached = true;
    return XR_SUCCESS;
}

// Stores which action and hand the space stands for and not a pose. The pose is looked up in
// rt_xrLocateSpace, so one space follows the script from frame to frame.
XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateActionSpace(XrSession, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    *space = new_handle<XrSpace>();
    rt.action_spaces[id_of(*space)] = {id_of(info->action), info->subactionPath};
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrSyncActions(XrSession, const XrActionsSyncInfo*) {
    // No values are captured here. The state getters read the script at the current frame, so they
    // change with xrWaitFrame and not with this call.
    return rt.attached ? XR_SUCCESS : XR_ERROR_ACTIONSET_NOT_ATTACHED;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrLocateSpace(XrSpace space, XrSpace, XrTime, XrSpaceLocation* location) {
    // Success with no flags set means that the space exists but has no known pose now. The early
    // returns below rely on this: reference spaces, actions without a hand and hands the script
    // does not mention all end that way.
    location->locationFlags = 0;
    auto it = rt.action_spaces.find(id_of(space));
    if (it == rt.action_spaces.end()) return XR_SUCCESS;
    auto action = rt.actions.find(it->second.first);
    const int hand = hand_of_path(it->second.second);
    if (action == rt.actions.end() || hand < 0) return XR_SUCCESS;
    const json* e = action_value(action->second.name, hand);
    if (!e) return XR_SUCCESS;
    // The scripted pose is reported as it stands and is not converted into the base space, so
    // script poses should be written in the space the application locates against.
    location->pose = pose_from(*e, identity_pose());
    location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                              XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    return XR_SUCCESS;
}

// Shared by the four state getters. Null means an unknown action, a subaction path that is not a
// hand, or no script entry yet, and the getters report each of these as inactive. A query without
// a subaction path therefore comes back inactive.
const json* state_entry(const XrActionStateGetInfo* info) {
    auto action = rt.actions.find(id_of(info->action));
    const int hand = hand_of_path(info->subactionPath);
    if (action == rt.actions.end() || hand < 0) return nullptr;
    return action_value(action->second.name, hand);
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetActionStateFloat(XrSession, const XrActionStateGetInfo* info,
                                                        XrActionStateFloat* state) {
    const json* e = state_entry(info);
    // Active means that an entry exists for this hand, whatever its value. An entry without
    // "value" is active and reads 0.
    state->isActive = e ? XR_TRUE : XR_FALSE;
    state->currentState = e ? e->value("value", 0.0f) : 0.0f;
    // The getters that carry a change flag report no change, so an application sees a press here
    // only by comparing values itself.
    state->changedSinceLastSync = XR_FALSE;
    state->lastChangeTime = 0;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetActionStateBoolean(XrSession, const XrActionStateGetInfo* info,
                                                          XrActionStateBoolean* state) {
    const json* e = state_entry(info);
    state->isActive = e ? XR_TRUE : XR_FALSE;
    // Booleans use the same numeric "value" as floats, with a threshold: 0.6 reads as pressed,
    // while 0.5 does not.
    state->currentState = e && e->value("value", 0.0f) > 0.5f ? XR_TRUE : XR_FALSE;
    state->changedSinceLastSync = XR_FALSE;
    state->lastChangeTime = 0;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetActionStateVector2f(XrSession, const XrActionStateGetInfo* info,
                                                           XrActionStateVector2f* state) {
    const json* e = state_entry(info);
    state->isActive = e ? XR_TRUE : XR_FALSE;
    state->currentState = {0.0f, 0.0f};
    // Both axes come from "xy", which must have exactly two elements; otherwise the stick stays
    // centred while the action still counts as active.
    if (e && e->contains("xy") && (*e)["xy"].size() == 2)
        state->currentState = {(*e)["xy"][0].get<float>(), (*e)["xy"][1].get<float>()};
    state->changedSinceLastSync = XR_FALSE;
    state->lastChangeTime = 0;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetActionStatePose(XrSession, const XrActionStateGetInfo* info,
                                                       XrActionStatePose* state) {
    state->isActive = state_entry(info) ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrApplyHapticFeedback(XrSession, const XrHapticActionInfo* info,
                                                        const XrHapticBaseHeader* feedback) {
    // The feedback structure is read as a vibration, so callers must pass an XrHapticVibration
    // behind the base header.
    const auto* vibration = reinterpret_cast<const XrHapticVibration*>(feedback);
    write_log({{"event", "haptic"},
               {"hand", path_text(info->subactionPath)},
               {"duration_ns", vibration->duration},
               {"frequency", vibration->frequency},
               {"amplitude", vibration->amplitude}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrStopHapticFeedback(XrSession, const XrHapticActionInfo*) { return XR_SUCCESS; }

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetCurrentInteractionProfile(XrSession, XrPath hand,
                                                                 XrInteractionProfileState* state) {
    // An empty string in the script plays a hand with no controller bound: the call succeeds with
    // the null path. Both hands report the same profile.
    const std::string profile = opt<std::string>("interaction_profile", "/interaction_profiles/oculus/touch_controller");
    state->interactionProfile = XR_NULL_PATH;
    if (hand_of_path(hand) < 0) return XR_ERROR_PATH_UNSUPPORTED;
    // Goes through the interning call, so the id equals the one the application gets for the same
    // text. The instance argument is unused there, which is why a null handle will do.
    if (!profile.empty()) rt_xrStringToPath(XR_NULL_HANDLE, profile.c_str(), &state->interactionProfile);
    return XR_SUCCESS;
}

// ---- Hand tracking ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreateHandTrackerEXT(XrSession, const XrHandTrackerCreateInfoEXT* info,
                                                         XrHandTrackerEXT* tracker) {
    json sources = json::array();
    // The data-source request is optional and sits in the next chain. Without it the log shows an
    // empty list, which a test can tell apart from an explicit request.
    for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next)
        if (next->type == kTypeHandTrackingDataSourceInfo) {
            auto* ds = reinterpret_cast<const HandTrackingDataSourceInfo*>(next);
            for (uint32_t i = 0; i < ds->requestedDataSourceCount; ++i) sources.push_back(ds->requestedDataSources[i]);
        }
    const int hand = info->hand == XR_HAND_LEFT_EXT ? 0 : 1;
    write_log({{"event", "hand_tracker"}, {"hand", hand_name(hand)}, {"joint_set", info->handJointSet},
               {"data_sources", sources}});
    *tracker = new_handle<XrHandTrackerEXT>();
    // Just the hand index is kept for a tracker; the joints come from the script when they are
    // located.
    rt.hand_trackers[id_of(*tracker)] = hand;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyHandTrackerEXT(XrHandTrackerEXT tracker) {
    rt.hand_trackers.erase(id_of(tracker));
    write_log({{"event", "hand_tracker_destroyed"}});
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL rt_xrLocateHandJointsEXT(XrHandTrackerEXT tracker, const XrHandJointsLocateInfoEXT*,
                                                        XrHandJointLocationsEXT* locations) {
    auto it = rt.hand_trackers.find(id_of(tracker));
    if (it == rt.hand_trackers.end()) return XR_ERROR_HANDLE_INVALID;
    const int hand = it->second;
    const json* e = latest("hands", [&](const json& j) { return j.value("hand", "") == hand_name(hand); });
    // A hand is active when an entry applies and does not say "active": false. A later entry with
    // that value makes the hand vanish from its frame on.
    locations->isActive = e && e->value("active", true) ? XR_TRUE : XR_FALSE;
    // Every joint is reset first, so an inactive hand comes back with zero flags and neutral poses
    // and not with what was in the caller's array.
    for (uint32_t i = 0; i < locations->jointCount; ++i) {
        locations->jointLocations[i].locationFlags = 0;
        locations->jointLocations[i].pose = identity_pose();
        locations->jointLocations[i].radius = 0.01f;
    }
    // Past this point e is known to be set, because isActive is true only when an entry was found.
    if (!locations->isActive) return XR_SUCCESS;
    // The palm where the script puts it; every other joint at its offset
    // from the palm, "joints" overriding single joints.
    XrPosef palm = pose_from((*e).value("palm", json::object()), identity_pose());
    for (uint32_t i = 0; i < locations->jointCount; ++i) {
        auto& joint = locations->jointLocations[i];
        // Each joint begins with the palm's own pose, so joints the script does not list coincide
        // with the palm. A "joints" entry replaces the position with the coordinates given, not
        // added to the palm's, and the orientation stays the palm's.
        joint.pose = palm;
        joint.locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
        // JSON object keys are text, so a joint is addressed by its OpenXR index as a string: "10"
        // is the tip of the index finger.
        const std::string key = std::to_string(i);
        if (e->contains("joints") && (*e)["joints"].contains(key) && (*e)["joints"][key].size() == 3) {
            const json& p = (*e)["joints"][key];
            joint.pose.position = {p[0].get<float>(), p[1].get<float>(), p[2].get<float>()};
        }
    }
    // The aim state is an output structure the caller may have chained, so it is filled in only
    // when present.
    for (auto* next = static_cast<XrBaseOutStructure*>(locations->next); next; next = next->next)
        if (next->type == XR_TYPE_HAND_TRACKING_AIM_STATE_FB) {
            auto* aim = reinterpret_cast<XrHandTrackingAimStateFB*>(next);
            // Status 0 marks the aim data as not valid. Without "aim" in the entry the pose and
            // pinch fields are left unwritten, so callers must look at the status first.
            aim->status = 0;
            if (e->contains("aim")) {
                // The pose fields sit in the same object as the gesture flags, so "aim" can hold
                // "position" and "orientation" beside "pinch", "menu" and "system_gesture".
                const json& a = (*e)["aim"];
                aim->status = XR_HAND_TRACKING_AIM_VALID_BIT_FB;
                if (a.value("system_gesture", false)) aim->status |= XR_HAND_TRACKING_AIM_SYSTEM_GESTURE_BIT_FB;
                if (a.value("menu", false)) aim->status |= XR_HAND_TRACKING_AIM_MENU_PRESSED_BIT_FB;
                aim->pinchStrengthIndex = a.value("pinch", 0.0f);
                aim->aimPose = pose_from(a, identity_pose());
            }
        }
    return XR_SUCCESS;
}

// ---- Passthrough ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreatePassthroughFB(XrSession, const XrPassthroughCreateInfoFB* info,
                                                        XrPassthroughFB* out) {
    // The passthrough calls show no image. They hand out handles and log what was asked, and a
    // test checks the order of those lines.
    write_log({{"event", "passthrough_created"}, {"flags", info->flags}});
    *out = new_handle<XrPassthroughFB>();
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyPassthroughFB(XrPassthroughFB) {
    write_log({{"event", "passthrough_destroyed"}});
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrPassthroughStartFB(XrPassthroughFB) {
    rt.passthrough_running = true;
    write_log({{"event", "passthrough_start"}});
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrPassthroughPauseFB(XrPassthroughFB) {
    rt.passthrough_running = false;
    write_log({{"event", "passthrough_pause"}});
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrCreatePassthroughLayerFB(XrSession, const XrPassthroughLayerCreateInfoFB* info,
                                                             XrPassthroughLayerFB* out) {
    write_log({{"event", "passthrough_layer_created"}, {"flags", info->flags}, {"purpose", info->purpose}});
    *out = new_handle<XrPassthroughLayerFB>();
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrDestroyPassthroughLayerFB(XrPassthroughLayerFB) { return XR_SUCCESS; }
XRAPI_ATTR XrResult XRAPI_CALL rt_xrPassthroughLayerResumeFB(XrPassthroughLayerFB) {
    write_log({{"event", "passthrough_layer_resume"}});
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrPassthroughLayerPauseFB(XrPassthroughLayerFB) {
    write_log({{"event", "passthrough_layer_pause"}});
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL rt_xrPassthroughLayerSetStyleFB(XrPassthroughLayerFB, const XrPassthroughStyleFB* s) {
    // The opacity and edge colour are logged and not stored, so a test reads them from the log.
    write_log({{"event", "passthrough_style"},
               {"opacity", s->textureOpacityFactor},
               {"edge", {s->edgeColor.r, s->edgeColor.g, s->edgeColor.b, s->edgeColor.a}}});
    return XR_SUCCESS;
}

// ---- Lookup ----

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function);

// One row of the lookup table that connects a public function name to its implementation here.
struct Entry {
    const char* name;
    PFN_xrVoidFunction function;
    const char* extension;  // offered only with this extension; null for core
};

// Builds the name and the function from the same token, so the two cannot drift apart:
// KV_ENTRY(xrWaitFrame, nullptr) becomes the text "xrWaitFrame" paired with rt_xrWaitFrame.
#define KV_ENTRY(fn, ext) {#fn, reinterpret_cast<PFN_xrVoidFunction>(rt_##fn), ext}
// A new entry point must be added here, or the loader cannot find it. The table also lists the
// lookup function itself, which is why that is declared ahead of its definition.
const Entry kEntries[] = {
    KV_ENTRY(xrGetInstanceProcAddr, nullptr),
    KV_ENTRY(xrEnumerateInstanceExtensionProperties, nullptr),
    KV_ENTRY(xrEnumerateApiLayerProperties, nullptr),
    KV_ENTRY(xrCreateInstance, nullptr),
    KV_ENTRY(xrDestroyInstance, nullptr),
    KV_ENTRY(xrGetInstanceProperties, nullptr),
    KV_ENTRY(xrGetSystem, nullptr),
    KV_ENTRY(xrGetSystemProperties, nullptr),
    KV_ENTRY(xrStringToPath, nullptr),
    KV_ENTRY(xrPathToString, nullptr),
    KV_ENTRY(xrResultToString, nullptr),
    KV_ENTRY(xrStructureTypeToString, nullptr),
    KV_ENTRY(xrCreateSession, nullptr),
    KV_ENTRY(xrDestroySession, nullptr),
    KV_ENTRY(xrPollEvent, nullptr),
    KV_ENTRY(xrBeginSession, nullptr),
    KV_ENTRY(xrEndSession, nullptr),
    KV_ENTRY(xrRequestExitSession, nullptr),
    KV_ENTRY(xrCreateReferenceSpace, nullptr),
    KV_ENTRY(xrDestroySpace, nullptr),
    KV_ENTRY(xrEnumerateViewConfigurationViews, nullptr),
    KV_ENTRY(xrEnumerateSwapchainFormats, nullptr),
    KV_ENTRY(xrCreateSwapchain, nullptr),
    KV_ENTRY(xrDestroySwapchain, nullptr),
    KV_ENTRY(xrEnumerateSwapchainImages, nullptr),
    KV_ENTRY(xrAcquireSwapchainImage, nullptr),
    KV_ENTRY(xrWaitSwapchainImage, nullptr),
    KV_ENTRY(xrReleaseSwapchainImage, nullptr),
    KV_ENTRY(xrWaitFrame, nullptr),
    KV_ENTRY(xrBeginFrame, nullptr),
    KV_ENTRY(xrEndFrame, nullptr),
    KV_ENTRY(xrLocateViews, nullptr),
    KV_ENTRY(xrCreateActionSet, nullptr),
    KV_ENTRY(xrDestroyActionSet, nullptr),
    KV_ENTRY(xrCreateAction, nullptr),
    KV_ENTRY(xrDestroyAction, nullptr),
    KV_ENTRY(xrSuggestInteractionProfileBindings, nullptr),
    KV_ENTRY(xrAttachSessionActionSets, nullptr),
    KV_ENTRY(xrCreateActionSpace, nullptr),
    KV_ENTRY(xrSyncActions, nullptr),
    KV_ENTRY(xrLocateSpace, nullptr),
    KV_ENTRY(xrGetActionStateFloat, nullptr),
    KV_ENTRY(xrGetActionStateBoolean, nullptr),
    KV_ENTRY(xrGetActionStateVector2f, nullptr),
    KV_ENTRY(xrGetActionStatePose, nullptr),
    KV_ENTRY(xrApplyHapticFeedback, nullptr),
    KV_ENTRY(xrStopHapticFeedback, nullptr),
    KV_ENTRY(xrGetCurrentInteractionProfile, nullptr),
    KV_ENTRY(xrGetOpenGLGraphicsRequirementsKHR, "XR_KHR_opengl_enable"),
    KV_ENTRY(xrCreateHandTrackerEXT, "XR_EXT_hand_tracking"),
    KV_ENTRY(xrDestroyHandTrackerEXT, "XR_EXT_hand_tracking"),
    KV_ENTRY(xrLocateHandJointsEXT, "XR_EXT_hand_tracking"),
    KV_ENTRY(xrCreatePassthroughFB, "XR_FB_passthrough"),
    KV_ENTRY(xrDestroyPassthroughFB, "XR_FB_passthrough"),
    KV_ENTRY(xrPassthroughStartFB, "XR_FB_passthrough"),
    KV_ENTRY(xrPassthroughPauseFB, "XR_FB_passthrough"),
    KV_ENTRY(xrCreatePassthroughLayerFB, "XR_FB_passthrough"),
    KV_ENTRY(xrDestroyPassthroughLayerFB, "XR_FB_passthrough"),
    KV_ENTRY(xrPassthroughLayerResumeFB, "XR_FB_passthrough"),
    KV_ENTRY(xrPassthroughLayerPauseFB, "XR_FB_passthrough"),
    KV_ENTRY(xrPassthroughLayerSetStyleFB, "XR_FB_passthrough"),
};
#undef KV_ENTRY

XRAPI_ATTR XrResult XRAPI_CALL rt_xrGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    *function = nullptr;
    // Names are compared one by one, and the output stays null on each failing path.
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0) {
            // The test is whether the script offers the extension, not whether the instance
            // enabled it.
            if (e.extension && !offers(e.extension)) return XR_ERROR_FUNCTION_UNSUPPORTED;
            // "hide_functions" withholds single functions from an otherwise offered extension, so
            // a test can see how the application copes with a failed lookup.
            auto hidden = opt<std::vector<std::string>>("hide_functions", {});
            if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) return XR_ERROR_FUNCTION_UNSUPPORTED;
            *function = e.function;
            return XR_SUCCESS;
        }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The loader looks this symbol up by name in the shared library, so it needs C linkage and default
// visibility. It lies outside the anonymous namespace for the same reason.
extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loader, XrNegotiateRuntimeRequest* request) {
    // Interface version 1 is the one spoken here, so the loader's range must contain it: 1 to 1 or
    // 1 to 2 passes, 2 to 3 is refused. The request is left unchanged when negotiation fails.
    if (!loader || !request || loader->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST || loader->minInterfaceVersion > 1 ||
        loader->maxInterfaceVersion < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->runtimeInterfaceVersion = 1;
    request->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 63);
    // From here on the loader gets the other functions by asking this one for them by name.
    request->getInstanceProcAddr = rt_xrGetInstanceProcAddr;
    return XR_SUCCESS;
}
