/*
 * Runs the headset through OpenXR: it opens a session on the window's GLX context, gives each eye
 * a swapchain to draw into, and reads controllers, tracked hands and passthrough. start_vr_session
 * builds the state step by step and shutdown_vr takes it down, also after a start that failed
 * halfway. A frame runs begin_vr_frame, then acquire_vr_eye_image and release_vr_eye_image per
 * eye, then end_vr_frame, which is also needed when begin_vr_frame returned false after beginning
 * the frame. Everything shares the one object `vr` without a lock, so the calls belong on the
 * thread where the GL context is current.
 */
#include "vr/xr_session.h"

#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
// Xlib's macros collide with names used below.
#undef None
#undef Bool
#undef Status
#undef Always

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl_functions.h"

// Declared here because the loader's headers predate them.
#define KV_HTC_VIVE_FOCUS3_CONTROLLER_INTERACTION_EXTENSION_NAME "XR_HTC_vive_focus3_controller_interaction"
#define KV_EXT_HAND_TRACKING_DATA_SOURCE_EXTENSION_NAME "XR_EXT_hand_tracking_data_source"
constexpr XrStructureType kTypeHandTrackingDataSourceInfoEXT = static_cast<XrStructureType>(1000428000);
constexpr int32_t kHandTrackingDataSourceUnobstructedEXT = 1;
// The runtime finds this struct through a `next` pointer and recognises it by `type`, so the order
// and sizes of the fields must stay those of the extension.
struct KvHandTrackingDataSourceInfoEXT {
    XrStructureType type;
    const void* next;
    uint32_t requestedDataSourceCount;
    int32_t* requestedDataSources;
};

namespace {

constexpr GLenum kSrgb8Alpha8 = 0x8C43;
constexpr GLenum kRgba8 = 0x8058;
// How long an eye waits for its image before the frame goes on without it.
constexpr XrDuration kImageWaitNs = 100'000'000;

// One eye's swapchain and the GL objects used to draw into it. The swapchain owns the textures in
// `images`; the framebuffer and depth buffer are made here and deleted in shutdown_vr.
struct VrEyeTarget {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    std::vector<uint32_t> images;
    uint32_t framebuffer = 0;
    // One depth and stencil buffer serves whichever swapchain image is current, so it has to match
    // the images' size.
    uint32_t depth = 0;
    int32_t width = 0, height = 0;
    bool acquired = false;  // an image is acquired and not yet released
    bool ready = false;     // ... and its wait succeeded
    // Index into `images`, meaningful while `acquired` is set. It is kept between frames so that a
    // wait that timed out can be repeated for the same image.
    uint32_t acquired_index = 0;
};

// Indexes VrSession::actions and the table in create_vr_actions, so a new entry needs a table row
// at the same position, before kActionCount.
enum Action { kAim, kGrip, kTrigger, kSqueeze, kStick, kButtonA, kButtonB, kStickClick, kMenu, kHaptic, kActionCount };

// The whole state of the headset connection. A default-made object means no session, and
// shutdown_vr returns to it by assignment, so every new field needs an initial value that stands
// for "not there".
struct VrSession {
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system_id = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    XrSpace reference_space = XR_NULL_HANDLE;
    XrReferenceSpaceType reference_space_type = XR_REFERENCE_SPACE_TYPE_STAGE;
    // The last state the runtime announced, as an XrSessionState value; zero is its unknown state.
    // Input is read in the focused state only.
    int32_t session_state = 0;
    bool running = false, exit_requested = false, frame_begun = false, views_valid = false;
    std::string runtime_name;
    // These first say that the runtime offers an extension. has_hand_tracking and has_passthrough
    // are narrowed later, to a tracker really created and to the needed functions really found.
    bool has_hand_tracking = false, has_hand_aim = false, has_passthrough = false, has_cosmos_profile = false,
         has_focus3_profile = false, has_hand_data_source = false, passthrough_on = false;
    int64_t swapchain_format = 0;

    XrActionSet action_set = XR_NULL_HANDLE;
    XrAction actions[kActionCount]{};
    XrPath hand_paths[2]{};
    // Pose actions have no readable value of their own; a hand's aim and grip are found by
    // locating these spaces in reference_space.
    XrSpace aim_spaces[2]{};
    XrSpace grip_spaces[2]{};

    XrHandTrackerEXT trackers[2]{};
    PFN_xrCreateHandTrackerEXT create_hand_tracker = nullptr;
    PFN_xrDestroyHandTrackerEXT destroy_hand_tracker = nullptr;
    PFN_xrLocateHandJointsEXT locate_hand_joints = nullptr;

    // Made the first time passthrough is switched on and then kept, paused while it is off, until
    // shutdown.
    XrPassthroughFB passthrough = XR_NULL_HANDLE;
    XrPassthroughLayerFB passthrough_layer = XR_NULL_HANDLE;
    PFN_xrCreatePassthroughFB create_passthrough = nullptr;
    PFN_xrDestroyPassthroughFB destroy_passthrough = nullptr;
    PFN_xrPassthroughStartFB passthrough_start = nullptr;
    PFN_xrPassthroughPauseFB passthrough_pause = nullptr;
    PFN_xrCreatePassthroughLayerFB create_passthrough_layer = nullptr;
    PFN_xrDestroyPassthroughLayerFB destroy_passthrough_layer = nullptr;
    PFN_xrPassthroughLayerResumeFB passthrough_layer_resume = nullptr;
    PFN_xrPassthroughLayerPauseFB passthrough_layer_pause = nullptr;
    PFN_xrPassthroughLayerSetStyleFB passthrough_layer_set_style = nullptr;

    XrFrameState frame_state{XR_TYPE_FRAME_STATE};
    // eye_targets and eye_views have one element per view from session start on; located_views and
    // projection_views are rebuilt for a frame whose views are located.
    std::vector<VrEyeTarget> eye_targets;
    std::vector<VrEyeView> eye_views;
    std::vector<XrView> located_views;
    std::vector<XrCompositionLayerProjectionView> projection_views;
    VrHandInput hand_inputs[2];
    // The inputs of the last focused frame, against which this frame's button edges are worked
    // out.
    VrHandInput previous_hand_inputs[2];
    VrHandJoints hand_joints[2];
};

VrSession vr;

// Looks up an extension function by name, since the loader does not export those directly. The
// result is null when the runtime does not know the name, and F must be the exact function type
// because the cast checks nothing.
template <typename F>
F fetch(XrInstance instance, const char* name) {
    PFN_xrVoidFunction f = nullptr;
    if (XR_FAILED(xrGetInstanceProcAddr(instance, name, &f))) return nullptr;
    return reinterpret_cast<F>(f);
}

// Lists the names of the extensions the runtime offers. `ok` tells a failed query, as without a
// runtime, from a query that worked and found nothing; both return an empty list.
std::vector<std::string> instance_extensions(bool& ok) {
    ok = false;
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr))) return {};
    // OpenXR's two-call pattern: the first call gives the count, the second fills the array. The
    // runtime checks the type in every element, so each must be set beforehand.
    std::vector<XrExtensionProperties> props(count, XrExtensionProperties{XR_TYPE_EXTENSION_PROPERTIES});
    if (count > 0 && XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, props.data()))) return {};
    ok = true;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(props[i].extensionName);
    return names;
}

// Creates an instance with the given extensions, or returns a null handle. The runtime refuses the
// whole instance if one extension is not offered, so callers must pass names found in
// instance_extensions.
XrInstance create_instance(const char* application, const std::vector<const char*>& extensions) {
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", application);
    info.applicationInfo.applicationVersion = 1;
    std::snprintf(info.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "%s", "KORVAN");
    info.applicationInfo.engineVersion = 0;
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 63);
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.enabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
    XrInstance instance = XR_NULL_HANDLE;
    if (XR_FAILED(xrCreateInstance(&info, &instance))) return XR_NULL_HANDLE;
    return instance;
}

XrAction create_vr_action(const std::string& name, const std::string& localized, XrActionType type) {
    XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
    // 63 characters plus the terminating zero fill the 64-byte name field; the localized name is
    // cut to 127 for its 128 bytes in the same way.
    std::snprintf(info.actionName, XR_MAX_ACTION_NAME_SIZE, "%s", name.substr(0, 63).c_str());
    std::snprintf(info.localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE, "%s", localized.substr(0, 127).c_str());
    info.actionType = type;
    info.countSubactionPaths = 2;
    info.subactionPaths = vr.hand_paths;
    XrAction action = XR_NULL_HANDLE;
    if (XR_FAILED(xrCreateAction(vr.action_set, &info, &action))) return XR_NULL_HANDLE;
    return action;
}

// Ties an action to one input or output path. The path is not copied, so its text must live until
// suggest_vr_bindings has used it.
struct Binding {
    Action action;
    const char* path;
};

// Offers the runtime a default mapping for one controller family. Runtimes take one suggestion per
// profile and a later one replaces it, so a family's bindings must go in a single call, and before
// the action set is attached.
void suggest_vr_bindings(const char* profile, const std::vector<Binding>& bindings) {
    XrPath profile_path = XR_NULL_PATH;
    if (XR_FAILED(xrStringToPath(vr.instance, profile, &profile_path))) return;
    std::vector<XrActionSuggestedBinding> suggested;
    for (const Binding& b : bindings) {
        XrPath path = XR_NULL_PATH;
        // A binding without an action or with a path that does not convert is dropped alone, so
        // the rest of the profile still goes through.
        if (!vr.actions[b.action] || XR_FAILED(xrStringToPath(vr.instance, b.path, &path))) continue;
        suggested.push_back({vr.actions[b.action], path});
    }
    XrInteractionProfileSuggestedBinding info{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    info.interactionProfile = profile_path;
    info.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
    info.suggestedBindings = suggested.data();
    xrSuggestInteractionProfileBindings(vr.instance, &info);  // a rejected profile is left out
}

// Both hands' aim, grip and haptic, then the family's own paths.
std::vector<Binding> family(std::initializer_list<Binding> own) {
    std::vector<Binding> list = {{kAim, "/user/hand/left/input/aim/pose"},   {kAim, "/user/hand/right/input/aim/pose"},
                                 {kGrip, "/user/hand/left/input/grip/pose"}, {kGrip, "/user/hand/right/input/grip/pose"},
                                 {kHaptic, "/user/hand/left/output/haptic"}, {kHaptic, "/user/hand/right/output/haptic"}};
    list.insert(list.end(), own);
    return list;
}

// The bindings shared by the two HTC profiles, which differ in the squeeze input: "click" gives
// .../squeeze/click and "value" gives .../squeeze/value.
std::vector<Binding> cosmos_bindings(const char* squeeze_suffix) {
    // Static because the returned bindings point into these strings. The next call rewrites them,
    // so a result must be used up before cosmos_bindings is called again, as the two calls below
    // do.
    static std::string left_squeeze, right_squeeze;
    left_squeeze = std::string("/user/hand/left/input/squeeze/") + squeeze_suffix;
    right_squeeze = std::string("/user/hand/right/input/squeeze/") + squeeze_suffix;
    return family({{kTrigger, "/user/hand/left/input/trigger/value"},
                   {kTrigger, "/user/hand/right/input/trigger/value"},
                   {kSqueeze, left_squeeze.c_str()},
                   {kSqueeze, right_squeeze.c_str()},
                   {kStick, "/user/hand/left/input/thumbstick"},
                   {kStick, "/user/hand/right/input/thumbstick"},
                   {kButtonA, "/user/hand/left/input/x/click"},
                   {kButtonA, "/user/hand/right/input/a/click"},
                   {kButtonB, "/user/hand/left/input/y/click"},
                   {kButtonB, "/user/hand/right/input/b/click"},
                   {kStickClick, "/user/hand/left/input/thumbstick/click"},
                   {kStickClick, "/user/hand/right/input/thumbstick/click"},
                   {kMenu, "/user/hand/left/input/menu/click"}});
}

// Builds the controller input in the order OpenXR demands: action set, hand paths, actions,
// suggested bindings, pose spaces, and last the attach, after which actions and bindings can no
// longer change. On failure it sets `error` and leaves the clean-up to the caller.
bool create_vr_actions(std::string& error) {
    XrActionSetCreateInfo set_info{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::snprintf(set_info.actionSetName, XR_MAX_ACTION_SET_NAME_SIZE, "%s", "korvan");
    std::snprintf(set_info.localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE, "%s", "KORVAN");
    set_info.priority = 0;
    if (XR_FAILED(xrCreateActionSet(vr.instance, &set_info, &vr.action_set))) {
        vr.action_set = XR_NULL_HANDLE;
        error = "could not create controller actions";
        return false;
    }
    // These must come before the actions, which name both paths as their subaction paths. Index 0
    // is left and 1 is right throughout.
    xrStringToPath(vr.instance, "/user/hand/left", &vr.hand_paths[0]);
    xrStringToPath(vr.instance, "/user/hand/right", &vr.hand_paths[1]);
    const struct {
        const char* name;
        const char* localized;
        XrActionType type;
    } table[kActionCount] = {{"aim", "Aim", XR_ACTION_TYPE_POSE_INPUT},
                             {"grip", "Grip", XR_ACTION_TYPE_POSE_INPUT},
                             {"trigger", "Trigger", XR_ACTION_TYPE_FLOAT_INPUT},
                             {"squeeze", "Squeeze", XR_ACTION_TYPE_FLOAT_INPUT},
                             {"stick", "Thumbstick", XR_ACTION_TYPE_VECTOR2F_INPUT},
                             {"button_a", "A / X", XR_ACTION_TYPE_BOOLEAN_INPUT},
                             {"button_b", "B / Y", XR_ACTION_TYPE_BOOLEAN_INPUT},
                             {"stick_click", "Thumbstick click", XR_ACTION_TYPE_BOOLEAN_INPUT},
                             {"menu", "Menu", XR_ACTION_TYPE_BOOLEAN_INPUT},
                             {"haptic", "Haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT}};
    // Row i of the table becomes action i, so the rows must keep the order of the Action enum.
    for (int i = 0; i < kActionCount; ++i) vr.actions[i] = create_vr_action(table[i].name, table[i].localized, table[i].type);

    suggest_vr_bindings("/interaction_profiles/oculus/touch_controller",
                        family({{kTrigger, "/user/hand/left/input/trigger/value"},
                                {kTrigger, "/user/hand/right/input/trigger/value"},
                                {kSqueeze, "/user/hand/left/input/squeeze/value"},
                                {kSqueeze, "/user/hand/right/input/squeeze/value"},
                                {kStick, "/user/hand/left/input/thumbstick"},
                                {kStick, "/user/hand/right/input/thumbstick"},
                                {kButtonA, "/user/hand/left/input/x/click"},
                                {kButtonA, "/user/hand/right/input/a/click"},
                                {kButtonB, "/user/hand/left/input/y/click"},
                                {kButtonB, "/user/hand/right/input/b/click"},
                                {kStickClick, "/user/hand/left/input/thumbstick/click"},
                                {kStickClick, "/user/hand/right/input/thumbstick/click"},
                                {kMenu, "/user/hand/left/input/menu/click"}}));
    // This controller has the same button names on both hands, so the left one binds a and b where
    // the Touch controller has x and y.
    suggest_vr_bindings("/interaction_profiles/valve/index_controller",
                        family({{kTrigger, "/user/hand/left/input/trigger/value"},
                                {kTrigger, "/user/hand/right/input/trigger/value"},
                                {kSqueeze, "/user/hand/left/input/squeeze/value"},
                                {kSqueeze, "/user/hand/right/input/squeeze/value"},
                                {kStick, "/user/hand/left/input/thumbstick"},
                                {kStick, "/user/hand/right/input/thumbstick"},
                                {kButtonA, "/user/hand/left/input/a/click"},
                                {kButtonA, "/user/hand/right/input/a/click"},
                                {kButtonB, "/user/hand/left/input/b/click"},
                                {kButtonB, "/user/hand/right/input/b/click"},
                                {kStickClick, "/user/hand/left/input/thumbstick/click"},
                                {kStickClick, "/user/hand/right/input/thumbstick/click"},
                                {kMenu, "/user/hand/left/input/system/click"}}));
    // A trackpad stands in for the stick. The squeeze is a click bound to a float action, which
    // the runtime delivers as 0 or 1. The right menu button acts as kButtonB while the left one is
    // kMenu, and kButtonA has no input here.
    suggest_vr_bindings("/interaction_profiles/htc/vive_controller",
                        family({{kTrigger, "/user/hand/left/input/trigger/value"},
                                {kTrigger, "/user/hand/right/input/trigger/value"},
                                {kSqueeze, "/user/hand/left/input/squeeze/click"},
                                {kSqueeze, "/user/hand/right/input/squeeze/click"},
                                {kStick, "/user/hand/left/input/trackpad"},
                                {kStick, "/user/hand/right/input/trackpad"},
                                {kButtonB, "/user/hand/right/input/menu/click"},
                                {kStickClick, "/user/hand/left/input/trackpad/click"},
                                {kStickClick, "/user/hand/right/input/trackpad/click"},
                                {kMenu, "/user/hand/left/input/menu/click"}}));
    // This profile path exists only with its extension enabled; the same goes for the next one.
    if (vr.has_cosmos_profile)
        suggest_vr_bindings("/interaction_profiles/htc/vive_cosmos_controller", cosmos_bindings("click"));
    if (vr.has_focus3_profile)
        suggest_vr_bindings("/interaction_profiles/htc/vive_focus3_controller", cosmos_bindings("value"));
    // The minimal profile: select is a click that drives the float trigger as 0 or 1, and there is
    // no squeeze, stick or second button, so those actions read as inactive.
    suggest_vr_bindings("/interaction_profiles/khr/simple_controller",
                        family({{kTrigger, "/user/hand/left/input/select/click"},
                                {kTrigger, "/user/hand/right/input/select/click"},
                                {kMenu, "/user/hand/left/input/menu/click"}}));

    // Gives each hand an aim and a grip space. One info struct serves both, with just the action
    // exchanged in between.
    for (int hand = 0; hand < 2; ++hand) {
        XrActionSpaceCreateInfo info{XR_TYPE_ACTION_SPACE_CREATE_INFO};
        info.subactionPath = vr.hand_paths[hand];
        // A pose left at zero has no valid rotation; w = 1 makes it the identity, so the space
        // coincides with the controller's pose.
        info.poseInActionSpace.orientation.w = 1.0f;
        info.action = vr.actions[kAim];
        // A space that can't be made stays null and that pose is simply not located later; the
        // session starts all the same.
        if (info.action && XR_FAILED(xrCreateActionSpace(vr.session, &info, &vr.aim_spaces[hand])))
            vr.aim_spaces[hand] = XR_NULL_HANDLE;
        info.action = vr.actions[kGrip];
        if (info.action && XR_FAILED(xrCreateActionSpace(vr.session, &info, &vr.grip_spaces[hand])))
            vr.grip_spaces[hand] = XR_NULL_HANDLE;
    }

    // A session accepts one attach, so everything above has to be finished by now.
    XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    attach.countActionSets = 1;
    attach.actionSets = &vr.action_set;
    if (XR_FAILED(xrAttachSessionActionSets(vr.session, &attach))) {
        error = "could not attach controller actions";
        return false;
    }
    return true;
}

// Creates a joint tracker per hand and reduces has_hand_tracking to whether at least one exists.
// The extension being offered is not enough, since the connected headset may lack the feature.
void create_hand_trackers() {
    vr.create_hand_tracker = fetch<PFN_xrCreateHandTrackerEXT>(vr.instance, "xrCreateHandTrackerEXT");
    vr.destroy_hand_tracker = fetch<PFN_xrDestroyHandTrackerEXT>(vr.instance, "xrDestroyHandTrackerEXT");
    vr.locate_hand_joints = fetch<PFN_xrLocateHandJointsEXT>(vr.instance, "xrLocateHandJointsEXT");
    XrSystemHandTrackingPropertiesEXT hand_props{XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT};
    XrSystemProperties props{XR_TYPE_SYSTEM_PROPERTIES};
    // The runtime writes the hand tracking answer into the struct chained here, in the same call
    // that fills the general properties.
    props.next = &hand_props;
    const bool supported = XR_SUCCEEDED(xrGetSystemProperties(vr.instance, vr.system_id, &props)) &&
                           hand_props.supportsHandTracking;
    bool any = false;
    if (supported && vr.create_hand_tracker) {
        for (int hand = 0; hand < 2; ++hand) {
            XrHandTrackerCreateInfoEXT info{XR_TYPE_HAND_TRACKER_CREATE_INFO_EXT};
            info.hand = hand == 0 ? XR_HAND_LEFT_EXT : XR_HAND_RIGHT_EXT;
            info.handJointSet = XR_HAND_JOINT_SET_DEFAULT_EXT;
            // Asks for joints from bare hands rather than ones derived from a held controller.
            // Both `source` and `data_source` are read during the create call, so they need to
            // live no longer than this loop pass.
            int32_t source = kHandTrackingDataSourceUnobstructedEXT;
            KvHandTrackingDataSourceInfoEXT data_source{kTypeHandTrackingDataSourceInfoEXT, nullptr, 1, &source};
            if (vr.has_hand_data_source) info.next = &data_source;
            if (XR_FAILED(vr.create_hand_tracker(vr.session, &info, &vr.trackers[hand])))
                vr.trackers[hand] = XR_NULL_HANDLE;
            // One failed hand does not take the other with it; later code tests each tracker
            // handle.
            any = any || vr.trackers[hand] != XR_NULL_HANDLE;
        }
    }
    vr.has_hand_tracking = any;
}

// Looks up the passthrough entry points. Nothing is created here; set_vr_passthrough does that
// when first switched on.
void fetch_passthrough_functions() {
    vr.create_passthrough = fetch<PFN_xrCreatePassthroughFB>(vr.instance, "xrCreatePassthroughFB");
    vr.destroy_passthrough = fetch<PFN_xrDestroyPassthroughFB>(vr.instance, "xrDestroyPassthroughFB");
    vr.passthrough_start = fetch<PFN_xrPassthroughStartFB>(vr.instance, "xrPassthroughStartFB");
    vr.passthrough_pause = fetch<PFN_xrPassthroughPauseFB>(vr.instance, "xrPassthroughPauseFB");
    vr.create_passthrough_layer = fetch<PFN_xrCreatePassthroughLayerFB>(vr.instance, "xrCreatePassthroughLayerFB");
    vr.destroy_passthrough_layer = fetch<PFN_xrDestroyPassthroughLayerFB>(vr.instance, "xrDestroyPassthroughLayerFB");
    vr.passthrough_layer_resume = fetch<PFN_xrPassthroughLayerResumeFB>(vr.instance, "xrPassthroughLayerResumeFB");
    vr.passthrough_layer_pause = fetch<PFN_xrPassthroughLayerPauseFB>(vr.instance, "xrPassthroughLayerPauseFB");
    vr.passthrough_layer_set_style =
        fetch<PFN_xrPassthroughLayerSetStyleFB>(vr.instance, "xrPassthroughLayerSetStyleFB");
    // The four functions needed to switch passthrough on decide whether it is supported. Pause,
    // style and destroy may be missing and are tested before each use.
    vr.has_passthrough = vr.create_passthrough && vr.create_passthrough_layer && vr.passthrough_start &&
                         vr.passthrough_layer_resume;
}

// The GLX objects of the window's context: display, drawable, context,
// and the FBConfig and visual the context was made with.
bool xlib_binding(GLFWwindow* window, XrGraphicsBindingOpenGLXlibKHR& binding) {
    binding = XrGraphicsBindingOpenGLXlibKHR{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    Display* display = glfwGetX11Display();
    GLXContext context = glfwGetGLXContext(window);
    if (!display || !context) return false;
    binding.xDisplay = display;
    binding.glxContext = context;
    binding.glxDrawable = glfwGetGLXWindow(window);
    int config_id = 0;
    // A context made by GLFW does not hand out its FBConfig, so its ID is queried and the config
    // with that ID is looked up again. With GLX_FBCONFIG_ID given, glXChooseFBConfig ignores other
    // attributes.
    glXQueryContext(display, context, GLX_FBCONFIG_ID, &config_id);
    const int attributes[] = {GLX_FBCONFIG_ID, config_id, 0};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    // The config and visual stay zero when the lookup finds nothing, and the binding is still
    // returned.
    if (configs && count > 0) {
        binding.glxFBConfig = configs[0];
        if (XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[0])) {
            binding.visualid = static_cast<uint32_t>(visual->visualid);
            XFree(visual);
        }
    }
    // Frees just the array; the config handle copied out of it stays valid.
    if (configs) XFree(configs);
    return true;
}

// Picks the colour format of the eye images: sRGB if offered, else plain RGBA8, else the runtime's
// own first choice. For the list {kRgba8, kSrgb8Alpha8} the result is kSrgb8Alpha8, since the
// order wanted here beats the order offered.
int64_t choose_format(const std::vector<int64_t>& formats) {
    for (int64_t wanted : {int64_t(kSrgb8Alpha8), int64_t(kRgba8)})
        if (std::find(formats.begin(), formats.end(), wanted) != formats.end()) return wanted;
    return formats.empty() ? int64_t(kRgba8) : formats.front();
}

// Ends a failed start: stores the message, frees whatever was created so far, and returns false so
// that callers can return its result directly.
bool fail(std::string& error, const char* message) {
    error = message;
    shutdown_vr();
    return false;
}

// The time at which the current frame is expected to be shown. Controllers and joints are located
// for this moment, as the views are, so that they line up in the picture. Valid once xrWaitFrame
// has filled frame_state.
XrTime predicted_time() { return vr.frame_state.predictedDisplayTime; }

void read_vr_inputs();

}  // namespace

// Opens the session and creates all that a frame needs; true at once if one is already open. After
// a failure `error` holds a message for the user and nothing stays open, so it can simply be
// called again. The window's GL context must be current, as framebuffers are created here.
bool start_vr_session(GLFWwindow* window, std::string& error) {
    if (vr.session != XR_NULL_HANDLE) return true;
    // The flag outlives a shutdown, so a new start has to clear it, or the caller would be asked
    // to leave again straight away.
    vr.exit_requested = false;
    bool enumerated = false;
    const std::vector<std::string> offered = instance_extensions(enumerated);
    auto has = [&](const char* name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    if (!enumerated || offered.empty()) {
        error = "No VR runtime found. Install SteamVR or the Meta Quest Link app and set it as the OpenXR runtime.";
        return false;
    }
    if (!has(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME)) {
        error = "This VR runtime has no OpenGL support (use SteamVR or Meta Quest Link).";
        return false;
    }
    // An extension works only if it is enabled when the instance is created, so the choice is made
    // here and remembered in the has_ flags.
    std::vector<const char*> enabled = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    vr.has_hand_tracking = has(XR_EXT_HAND_TRACKING_EXTENSION_NAME);
    if (vr.has_hand_tracking) enabled.push_back(XR_EXT_HAND_TRACKING_EXTENSION_NAME);
    // The aim state is chained to a joint query, so it is of use only together with hand tracking;
    // the data source below depends on it in the same way.
    vr.has_hand_aim = vr.has_hand_tracking && has(XR_FB_HAND_TRACKING_AIM_EXTENSION_NAME);
    if (vr.has_hand_aim) enabled.push_back(XR_FB_HAND_TRACKING_AIM_EXTENSION_NAME);
    vr.has_passthrough = has(XR_FB_PASSTHROUGH_EXTENSION_NAME);
    if (vr.has_passthrough) enabled.push_back(XR_FB_PASSTHROUGH_EXTENSION_NAME);
    vr.has_cosmos_profile = has(XR_HTC_VIVE_COSMOS_CONTROLLER_INTERACTION_EXTENSION_NAME);
    if (vr.has_cosmos_profile) enabled.push_back(XR_HTC_VIVE_COSMOS_CONTROLLER_INTERACTION_EXTENSION_NAME);
    vr.has_focus3_profile = has(KV_HTC_VIVE_FOCUS3_CONTROLLER_INTERACTION_EXTENSION_NAME);
    if (vr.has_focus3_profile) enabled.push_back(KV_HTC_VIVE_FOCUS3_CONTROLLER_INTERACTION_EXTENSION_NAME);
    vr.has_hand_data_source = vr.has_hand_tracking && has(KV_EXT_HAND_TRACKING_DATA_SOURCE_EXTENSION_NAME);
    if (vr.has_hand_data_source) enabled.push_back(KV_EXT_HAND_TRACKING_DATA_SOURCE_EXTENSION_NAME);

    vr.instance = create_instance("KORVAN", enabled);
    if (vr.instance == XR_NULL_HANDLE) return fail(error, "Could not start the VR runtime.");
    XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
    // Read before the headset is looked for, so that the message for a missing headset can name
    // the runtime.
    if (XR_SUCCEEDED(xrGetInstanceProperties(vr.instance, &props))) vr.runtime_name = props.runtimeName;

    XrSystemGetInfo system_info{XR_TYPE_SYSTEM_GET_INFO};
    system_info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (XR_FAILED(xrGetSystem(vr.instance, &system_info, &vr.system_id))) {
        error = "No headset found (is it connected and awake? " + vr.runtime_name + ")";
        shutdown_vr();
        return false;
    }

    // OpenXR requires this query before xrCreateSession on OpenGL; a runtime may refuse the
    // session without it.
    auto requirements =
        fetch<PFN_xrGetOpenGLGraphicsRequirementsKHR>(vr.instance, "xrGetOpenGLGraphicsRequirementsKHR");
    XrGraphicsRequirementsOpenGLKHR gl_requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!requirements || XR_FAILED(requirements(vr.instance, vr.system_id, &gl_requirements)))
        return fail(error, "VR runtime: OpenGL not available");

    XrGraphicsBindingOpenGLXlibKHR binding;
    if (!window || !xlib_binding(window, binding)) return fail(error, "Could not open the headset session");
    XrSessionCreateInfo session_info{XR_TYPE_SESSION_CREATE_INFO};
    // The runtime learns which GL context to share its images with from this chained struct.
    session_info.next = &binding;
    session_info.systemId = vr.system_id;
    if (XR_FAILED(xrCreateSession(vr.instance, &session_info, &vr.session))) {
        vr.session = XR_NULL_HANDLE;
        return fail(error, "Could not open the headset session");
    }

    // STAGE has its origin on the floor of the play area, so y is the height above the floor and
    // tracking space needs no correction.
    XrReferenceSpaceCreateInfo space_info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    space_info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE;
    space_info.poseInReferenceSpace.orientation.w = 1.0f;
    vr.reference_space_type = XR_REFERENCE_SPACE_TYPE_STAGE;
    if (XR_FAILED(xrCreateReferenceSpace(vr.session, &space_info, &vr.reference_space))) {
        // No room-scale floor: the head's start position stands in, 1.6 m above the floor.
        space_info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        // The offset puts the origin 1.6 m below the head's start position, so a head that has not
        // moved is at y = 1.6, as if standing on a floor at 0.
        space_info.poseInReferenceSpace.position = {0.0f, -1.6f, 0.0f};
        vr.reference_space_type = XR_REFERENCE_SPACE_TYPE_LOCAL;
        if (XR_FAILED(xrCreateReferenceSpace(vr.session, &space_info, &vr.reference_space))) {
            vr.reference_space = XR_NULL_HANDLE;
            return fail(error, "No tracking space");
        }
    }

    uint32_t view_count = 0;
    xrEnumerateViewConfigurationViews(vr.instance, vr.system_id, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0,
                                      &view_count, nullptr);
    std::vector<XrViewConfigurationView> config_views(view_count, XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW});
    if (view_count > 0)
        xrEnumerateViewConfigurationViews(vr.instance, vr.system_id, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                          view_count, &view_count, config_views.data());
    // Sized once before the loop below, which holds references into eye_targets. If a later eye
    // fails, its zero handles tell shutdown_vr that there is nothing to free.
    vr.eye_targets.assign(view_count, VrEyeTarget{});
    vr.eye_views.assign(view_count, VrEyeView{});
    uint32_t format_count = 0;
    xrEnumerateSwapchainFormats(vr.session, 0, &format_count, nullptr);
    std::vector<int64_t> formats(format_count);
    if (format_count > 0) xrEnumerateSwapchainFormats(vr.session, format_count, &format_count, formats.data());
    vr.swapchain_format = choose_format(formats);

    GlFunctionTable& gl = gl_functions;
    // Each view gets its own swapchain at the size the runtime recommends, so the two may differ.
    // One sample per pixel means any multisampling has to be resolved before drawing into them.
    for (uint32_t i = 0; i < view_count; ++i) {
        VrEyeTarget& eye = vr.eye_targets[i];
        eye.width = static_cast<int32_t>(config_views[i].recommendedImageRectWidth);
        eye.height = static_cast<int32_t>(config_views[i].recommendedImageRectHeight);
        XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
        info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
        info.format = vr.swapchain_format;
        info.sampleCount = 1;
        info.width = static_cast<uint32_t>(eye.width);
        info.height = static_cast<uint32_t>(eye.height);
        info.faceCount = 1;
        info.arraySize = 1;
        info.mipCount = 1;
        if (XR_FAILED(xrCreateSwapchain(vr.session, &info, &eye.swapchain))) {
            // Reset by hand because the handle is not to be relied on after a failed create, and
            // shutdown_vr destroys every swapchain that is not null.
            eye.swapchain = XR_NULL_HANDLE;
            return fail(error, "Could not make the eye images");
        }
        uint32_t image_count = 0;
        xrEnumerateSwapchainImages(eye.swapchain, 0, &image_count, nullptr);
        // The runtime writes the OpenGL variant of the image struct through the base header
        // pointer; it recognises the variant by the type set in each element.
        std::vector<XrSwapchainImageOpenGLKHR> images(image_count, XrSwapchainImageOpenGLKHR{XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
        if (image_count > 0)
            xrEnumerateSwapchainImages(eye.swapchain, image_count, &image_count,
                                       reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
        for (const auto& image : images) eye.images.push_back(image.image);
        // The colour image is attached in acquire_vr_eye_image, because the runtime chooses a
        // different one from frame to frame.
        gl.glGenFramebuffers(1, &eye.framebuffer);
        gl.glGenRenderbuffers(1, &eye.depth);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, eye.depth);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, eye.width, eye.height);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
        vr.eye_views[i].width = eye.width;
        vr.eye_views[i].height = eye.height;
    }

    if (!create_vr_actions(error)) {
        shutdown_vr();
        return false;
    }
    // Hands and passthrough are extras: if their setup fails their flags turn false and the
    // session still starts.
    if (vr.has_hand_tracking) create_hand_trackers();
    if (vr.has_passthrough) fetch_passthrough_functions();
    return true;
}

// Leaves VR at the program's own wish. The exit request is valid only for a running session; the
// state events that would follow it are not awaited, as the session is destroyed right after.
void stop_vr_session() {
    if (vr.session == XR_NULL_HANDLE) return;
    if (vr.running) xrRequestExitSession(vr.session);
    shutdown_vr();
}

// Frees everything and returns `vr` to its initial state. Null handles are skipped, so it is fine
// after a partial start or when called twice. Children go before their parents, ending with the
// session and then the instance. The GL context must still be current if eye targets exist.
void shutdown_vr() {
    GlFunctionTable& gl = gl_functions;
    for (VrEyeTarget& eye : vr.eye_targets) {
        if (eye.framebuffer) gl.glDeleteFramebuffers(1, &eye.framebuffer);
        if (eye.depth) gl.glDeleteRenderbuffers(1, &eye.depth);
        if (eye.swapchain) xrDestroySwapchain(eye.swapchain);
    }
    vr.eye_targets.clear();
    // The destroy functions were fetched from the instance, so extension objects must go while it
    // still exists.
    for (int hand = 0; hand < 2; ++hand) {
        if (vr.trackers[hand] && vr.destroy_hand_tracker) vr.destroy_hand_tracker(vr.trackers[hand]);
        vr.trackers[hand] = XR_NULL_HANDLE;
        vr.hand_joints[hand] = VrHandJoints{};
    }
    if (vr.passthrough_layer && vr.destroy_passthrough_layer) vr.destroy_passthrough_layer(vr.passthrough_layer);
    if (vr.passthrough && vr.destroy_passthrough) vr.destroy_passthrough(vr.passthrough);
    vr.passthrough_on = false;
    // The spaces refer to actions and go first; destroying the action set then destroys its
    // actions, which is why those are not freed one by one.
    for (int hand = 0; hand < 2; ++hand) {
        if (vr.aim_spaces[hand]) xrDestroySpace(vr.aim_spaces[hand]);
        if (vr.grip_spaces[hand]) xrDestroySpace(vr.grip_spaces[hand]);
    }
    if (vr.action_set) xrDestroyActionSet(vr.action_set);
    if (vr.reference_space) xrDestroySpace(vr.reference_space);
    if (vr.session) xrDestroySession(vr.session);
    if (vr.instance) xrDestroyInstance(vr.instance);
    const bool exit_requested = vr.exit_requested;  // survives until the next start
    // The name is kept as well, so vr_runtime_name still answers after a failed start or a closed
    // session.
    const std::string runtime_name = vr.runtime_name;
    vr = VrSession{};
    vr.exit_requested = exit_requested;
    vr.runtime_name = runtime_name;
}

// Describes the VR installation as text, one fact per line, using an instance of its own that is
// destroyed before returning; `vr` is not touched.
std::string print_vr_caps() {
    bool enumerated = false;
    const std::vector<std::string> offered = instance_extensions(enumerated);
    if (!enumerated || offered.empty()) return "No OpenXR runtime found\n";
    std::string text;
    // Asks for no extension, so none can make this instance fail. If it fails all the same, the
    // extension list is still printed.
    XrInstance probe = create_instance("KORVAN caps", {});
    if (probe != XR_NULL_HANDLE) {
        XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
        if (XR_SUCCEEDED(xrGetInstanceProperties(probe, &props))) text += std::string("runtime ") + props.runtimeName + "\n";
        XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
        info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        XrSystemId system = XR_NULL_SYSTEM_ID;
        const bool found = XR_SUCCEEDED(xrGetSystem(probe, &info, &system));
        text += found ? "headset connected\n" : "headset not available (Link not active?)\n";
        if (found) {
            XrSystemProperties system_props{XR_TYPE_SYSTEM_PROPERTIES};
            if (XR_SUCCEEDED(xrGetSystemProperties(probe, system, &system_props)))
                text += std::string("system ") + system_props.systemName + "\n";
        }
        xrDestroyInstance(probe);
    }
    for (const std::string& name : offered) text += "ext " + name + "\n";
    return text;
}

bool vr_session_exists() { return vr.session != XR_NULL_HANDLE; }
std::string vr_runtime_name() { return vr.runtime_name; }

// ---- Frame loop ----

bool begin_vr_frame(double& predicted_seconds) {
    // Handles pending events, waits for the runtime's next frame, begins it, reads input and
    // locates the eyes. True means that the views are valid and should be drawn. False may come
    // before or after the frame was begun, which frame_begun records for end_vr_frame.
    vr.frame_begun = false;
    vr.views_valid = false;
    if (vr.session == XR_NULL_HANDLE) return false;
    while (true) {
        // A fresh buffer for each poll, as the runtime overwrites its type. An empty queue returns
        // XR_EVENT_UNAVAILABLE, a success code, so the test below is for XR_SUCCESS itself.
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        if (xrPollEvent(vr.instance, &event) != XR_SUCCESS) break;
        if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
            vr.session_state = changed.state;
            if (changed.state == XR_SESSION_STATE_READY) {
                XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
                begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                // `running` follows a successful begin, not the event, so that no frame is awaited
                // on a session that never began.
                if (XR_SUCCEEDED(xrBeginSession(vr.session, &begin))) vr.running = true;
            } else if (changed.state == XR_SESSION_STATE_STOPPING) {
                // The runtime expects xrEndSession in answer to STOPPING; afterwards it may
                // announce READY again and the session resumes through the branch above.
                xrEndSession(vr.session);
                vr.running = false;
            } else if (changed.state == XR_SESSION_STATE_LOSS_PENDING || changed.state == XR_SESSION_STATE_EXITING) {
                // Only a request: the session is not torn down in the middle of the event loop,
                // and the caller finds it through vr_exit_requested.
                vr.exit_requested = true;
            }
        } else if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            vr.exit_requested = true;
        }
    }
    if (!vr.running) return false;
    vr.frame_state = XrFrameState{XR_TYPE_FRAME_STATE};
    XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
    // Blocks until the runtime wants the next frame, which sets the pace of the whole loop, and
    // gives the time it will be displayed.
    if (XR_FAILED(xrWaitFrame(vr.session, &wait, &vr.frame_state))) return false;
    XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
    if (XR_FAILED(xrBeginFrame(vr.session, &begin))) return false;
    vr.frame_begun = true;
    // OpenXR time is in nanoseconds: 2'500'000'000 becomes 2.5 s.
    predicted_seconds = double(vr.frame_state.predictedDisplayTime) * 1e-9;

    if (vr.session_state == XR_SESSION_STATE_FOCUSED) {
        read_vr_inputs();
    } else {
        // Without focus the runtime sends no input, so the held values are set to rest; otherwise
        // a trigger pulled when the system menu opened would stay pulled.
        for (int hand = 0; hand < 2; ++hand) {
            VrHandInput& in = vr.hand_inputs[hand];
            in.aim_valid = false;
            in.trigger = in.squeeze = 0.0f;
            in.stick = glm::vec2(0.0f);
            vr.hand_joints[hand].valid = false;
        }
    }
    // Placed after the input so that the controllers stay current while nothing is visible. The
    // frame has been begun and must still be ended.
    if (!vr.frame_state.shouldRender) return false;

    XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = vr.frame_state.predictedDisplayTime;
    locate.space = vr.reference_space;
    XrViewState view_state{XR_TYPE_VIEW_STATE};
    vr.located_views.assign(vr.eye_targets.size(), XrView{XR_TYPE_VIEW});
    uint32_t count = 0;
    if (XR_FAILED(xrLocateViews(vr.session, &locate, &view_state, static_cast<uint32_t>(vr.located_views.size()),
                                &count, vr.located_views.data())))
        return false;
    const XrViewStateFlags both = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Either part may be missing while the headset has lost tracking. Without both, the eyes have
    // no usable pose and the frame goes on without a projection layer.
    if ((view_state.viewStateFlags & both) != both) return false;
    vr.located_views.resize(count);
    vr.projection_views.assign(count, XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW});
    for (uint32_t i = 0; i < count && i < vr.eye_views.size(); ++i) {
        const XrView& v = vr.located_views[i];
        VrEyeView& eye = vr.eye_views[i];
        eye.pose = vr_pose_matrix({v.pose.position.x, v.pose.position.y, v.pose.position.z},
                                  {v.pose.orientation.x, v.pose.orientation.y, v.pose.orientation.z,
                                   v.pose.orientation.w});
        // The angles are signed, left and down normally being negative: 45 degrees to the left
        // gives a tangent of -1. The two sides generally differ, so the projection is off-centre.
        eye.tan_left = std::tan(v.fov.angleLeft);
        eye.tan_right = std::tan(v.fov.angleRight);
        eye.tan_up = std::tan(v.fov.angleUp);
        eye.tan_down = std::tan(v.fov.angleDown);
        XrCompositionLayerProjectionView& pv = vr.projection_views[i];
        // The compositor gets exactly the pose and field of view that the eye is drawn with; it
        // uses them to correct for head movement since.
        pv.pose = v.pose;
        pv.fov = v.fov;
        pv.subImage.swapchain = vr.eye_targets[i].swapchain;
        pv.subImage.imageRect = {{0, 0}, {vr.eye_targets[i].width, vr.eye_targets[i].height}};
        pv.subImage.imageArrayIndex = 0;
    }
    // Set last, so that end_vr_frame submits the projection only when its views were filled for
    // this very frame.
    vr.views_valid = true;
    return true;
}

// Gets the eye's next swapchain image and leaves it bound with its viewport set, ready to draw. On
// false nothing is bound and the eye should be skipped.
bool acquire_vr_eye_image(int eye, uint32_t& framebuffer) {
    if (eye < 0 || eye >= static_cast<int>(vr.eye_targets.size())) return false;
    VrEyeTarget& target = vr.eye_targets[size_t(eye)];
    // An image acquired in an earlier frame that never became ready is
    // waited for again rather than acquired a second time.
    if (!target.acquired) {
        XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        if (XR_FAILED(xrAcquireSwapchainImage(target.swapchain, &acquire, &target.acquired_index))) return false;
        target.acquired = true;
    }
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = kImageWaitNs;
    // XR_TIMEOUT_EXPIRED is a success code: only XR_SUCCESS means the image is ready.
    target.ready = xrWaitSwapchainImage(target.swapchain, &wait) == XR_SUCCESS;
    // Read from the target, not from a local, because the image may have been acquired in an
    // earlier frame.
    const uint32_t index = target.acquired_index;
    if (!target.ready || index >= target.images.size()) return false;
    GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    // The framebuffer stays the same while its colour texture is exchanged for the image just
    // acquired; the depth buffer keeps the last frame's contents until the caller clears it.
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.images[index], 0);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target.depth);
    gl.glViewport(0, 0, target.width, target.height);
    framebuffer = target.framebuffer;
    return true;
}

glm::mat4 vr_eye_projection(const VrEyeView& v, float near, float far) {
    return vr_eye_projection_from(v.tan_left, v.tan_right, v.tan_up, v.tan_down, near, far);
}

// Hands a drawn image back to the compositor. It unbinds the framebuffer even when there is
// nothing to release, so later drawing does not land in an eye image.
void release_vr_eye_image(int eye) {
    if (eye < 0 || eye >= static_cast<int>(vr.eye_targets.size())) return;
    VrEyeTarget& target = vr.eye_targets[size_t(eye)];
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An image may be released only after a successful wait. One that timed out stays acquired,
    // and acquire_vr_eye_image waits for it again.
    if (!target.acquired || !target.ready) return;
    XrSwapchainImageReleaseInfo release{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    xrReleaseSwapchainImage(target.swapchain, &release);
    target.acquired = false;
    target.ready = false;
}

// Submits the frame with the layers that are ready and closes it. Without a begun frame it does
// nothing, so it can be called after every begin_vr_frame, whatever that returned.
void end_vr_frame() {
    if (vr.session == XR_NULL_HANDLE || !vr.frame_begun) return;
    std::vector<const XrCompositionLayerBaseHeader*> layers;
    // Both layer structs are declared outside their branches because `layers` holds pointers to
    // them until xrEndFrame has read them.
    XrCompositionLayerPassthroughFB passthrough{XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB};
    if (vr.passthrough_on && vr.passthrough_layer) {
        passthrough.flags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
        // The extension asks for a null space here: the camera picture is not placed in tracking
        // space.
        passthrough.space = XR_NULL_HANDLE;
        passthrough.layerHandle = vr.passthrough_layer;
        layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&passthrough));
    }
    XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    if (vr.views_valid && !vr.projection_views.empty()) {
        // Layers are composed in order, so the scene lies over the camera picture. Its alpha then
        // decides how much of the room shows through; with passthrough off the alpha is ignored.
        projection.layerFlags = vr.passthrough_on ? XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT : 0;
        projection.space = vr.reference_space;
        projection.viewCount = static_cast<uint32_t>(vr.projection_views.size());
        projection.views = vr.projection_views.data();
        layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection));
    }
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = vr.frame_state.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = static_cast<uint32_t>(layers.size());
    // A frame may be ended with no layers at all, when no view was located and passthrough is off;
    // the runtime still needs the call to go on to the next frame.
    end.layers = layers.empty() ? nullptr : layers.data();
    xrEndFrame(vr.session, &end);
    vr.frame_begun = false;
}

int vr_view_count() { return static_cast<int>(vr.eye_views.size()); }
// Returns a copy of the view as last located. The index must lie in 0 ... vr_view_count() - 1; it
// is not checked.
VrEyeView vr_view(int i) { return vr.eye_views[size_t(i)]; }
bool vr_exit_requested() { return vr.exit_requested; }
bool vr_session_running() { return vr.running; }

// ---- Controllers and hands ----

namespace {

glm::mat4 pose_matrix(const XrPosef& p) {
    return vr_pose_matrix({p.position.x, p.position.y, p.position.z},
                          {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w});
}

// Locates the joints of both hands and, for a hand without a controller, replaces its input record
// with one made from pinch and grab. It runs after the controllers are read, because
// vr_hand_is_controller relies on their fresh values.
void update_vr_hands() {
    for (int hand = 0; hand < 2; ++hand) {
        VrHandJoints& joints = vr.hand_joints[hand];
        joints.valid = false;
        if (!vr.trackers[hand] || !vr.locate_hand_joints) continue;
        XrHandJointLocationEXT locations[XR_HAND_JOINT_COUNT_EXT]{};
        XrHandJointLocationsEXT located{XR_TYPE_HAND_JOINT_LOCATIONS_EXT};
        located.jointCount = XR_HAND_JOINT_COUNT_EXT;
        located.jointLocations = locations;
        XrHandTrackingAimStateFB aim{XR_TYPE_HAND_TRACKING_AIM_STATE_FB};
        // The runtime fills the aim state in the same query. Without the extension `aim` stays
        // unchained and empty, so every later use tests has_hand_aim first.
        if (vr.has_hand_aim) located.next = &aim;
        XrHandJointsLocateInfoEXT info{XR_TYPE_HAND_JOINTS_LOCATE_INFO_EXT};
        info.baseSpace = vr.reference_space;
        info.time = predicted_time();
        // Joint 0 is the palm; if its position is not valid the hand counts as not tracked and the
        // joints keep their old values behind valid = false.
        if (XR_FAILED(vr.locate_hand_joints(vr.trackers[hand], &info, &located)) || !located.isActive ||
            !(locations[0].locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT))
            continue;
        joints.valid = true;
        for (int j = 0; j < XR_HAND_JOINT_COUNT_EXT; ++j) {
            const XrVector3f& p = locations[j].pose.position;
            joints.joint_pos[j] = {p.x, p.y, p.z};
            joints.joint_radius[j] = locations[j].radius;
        }
        joints.palm = pose_matrix(locations[0].pose);
        const bool aim_valid = vr.has_hand_aim && (aim.status & XR_HAND_TRACKING_AIM_VALID_BIT_FB);
        // The runtime's own pinch strength is preferred. Without it the distance between joint 10,
        // the index tip, and joint 5, the thumb tip, decides.
        joints.pinch = aim_valid ? aim.pinchStrengthIndex
                                 : pinch_from_distance(glm::length(joints.joint_pos[10] - joints.joint_pos[5]));
        joints.grab = hand_grab_strength(joints);
        joints.system_gesture = vr.has_hand_aim && (aim.status & XR_HAND_TRACKING_AIM_SYSTEM_GESTURE_BIT_FB);
        if (vr_hand_is_controller(hand)) {
            joints.valid = false;  // a hand on a controller is not reported
            continue;
        }
        VrHandFeed feed;
        feed.pinch = joints.pinch;
        feed.grab = joints.grab;
        feed.system_gesture = joints.system_gesture;
        // The menu press comes from the aim extension alone, so without it this is false.
        feed.menu = vr.has_hand_aim && (aim.status & XR_HAND_TRACKING_AIM_MENU_PRESSED_BIT_FB);
        feed.grip = joints.palm;
        // Without a valid aim pose the pointing direction is built from the palm position and
        // joint 7, the knuckle of the index finger.
        feed.aim = aim_valid ? pose_matrix(aim.aimPose) : vr_knuckle_aim(glm::vec3(joints.palm[3]), joints.joint_pos[7]);
        // The previous record is the one saved at the start of read_vr_inputs, so changes are
        // measured against the last frame and not against the controller values just written.
        vr.hand_inputs[hand] = vr_hand_record(feed, vr.previous_hand_inputs[hand]);
    }
}

// Reads both controllers and then the tracked hands. Called only in the focused state, after
// xrWaitFrame has given the time to locate for.
void read_vr_inputs() {
    // Must come before anything is overwritten; the copy is what this frame's edges are compared
    // with.
    for (int hand = 0; hand < 2; ++hand) vr.previous_hand_inputs[hand] = vr.hand_inputs[hand];
    XrActiveActionSet active{vr.action_set, XR_NULL_PATH};
    XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    // Action states change only here, so the reads below all see the same moment.
    xrSyncActions(vr.session, &sync);
    for (int hand = 0; hand < 2; ++hand) {
        VrHandInput& in = vr.hand_inputs[hand];
        // The last frame's record may have come from a tracked hand, so both flags are cleared
        // before the controller has its say.
        in.from_hand = false;
        in.aim_valid = false;
        const XrSpaceLocationFlags both = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
        XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
        if (vr.aim_spaces[hand] &&
            XR_SUCCEEDED(xrLocateSpace(vr.aim_spaces[hand], vr.reference_space, predicted_time(), &location)) &&
            (location.locationFlags & both) == both) {
            in.aim = pose_matrix(location.pose);
            in.aim_valid = true;
        }
        // The struct was filled by the aim query and is reset for the grip. If the grip is not
        // located, the last known pose stays.
        location = XrSpaceLocation{XR_TYPE_SPACE_LOCATION};
        if (vr.grip_spaces[hand] &&
            XR_SUCCEEDED(xrLocateSpace(vr.grip_spaces[hand], vr.reference_space, predicted_time(), &location)) &&
            (location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT))
            in.grip = pose_matrix(location.pose);
        XrActionStateGetInfo get{XR_TYPE_ACTION_STATE_GET_INFO};
        get.subactionPath = vr.hand_paths[hand];
        // The two helpers share `get`, which already holds the hand; they set the action. A
        // missing, failed or inactive action reads as 0 or false, as for an input the controller
        // does not have.
        auto float_state = [&](Action a) {
            XrActionStateFloat s{XR_TYPE_ACTION_STATE_FLOAT};
            get.action = vr.actions[a];
            if (!get.action || XR_FAILED(xrGetActionStateFloat(vr.session, &get, &s)) || !s.isActive) return 0.0f;
            return s.currentState;
        };
        auto bool_state = [&](Action a) {
            XrActionStateBoolean s{XR_TYPE_ACTION_STATE_BOOLEAN};
            get.action = vr.actions[a];
            if (!get.action || XR_FAILED(xrGetActionStateBoolean(vr.session, &get, &s)) || !s.isActive) return false;
            return s.currentState == XR_TRUE;
        };
        in.trigger = float_state(kTrigger);
        in.squeeze = float_state(kSqueeze);
        XrActionStateVector2f stick{XR_TYPE_ACTION_STATE_VECTOR2F};
        get.action = vr.actions[kStick];
        in.stick = get.action && XR_SUCCEEDED(xrGetActionStateVector2f(vr.session, &get, &stick)) && stick.isActive
                       ? glm::vec2(stick.currentState.x, stick.currentState.y)
                       : glm::vec2(0.0f);
        in.a = bool_state(kButtonA);
        in.b = bool_state(kButtonB);
        in.stick_click = bool_state(kStickClick);
        in.menu = bool_state(kMenu);
        // Needs the complete new state, so it follows the last button read.
        vr_input_edges(in, vr.previous_hand_inputs[hand]);
    }
    // Last, so that a tracked hand can take over a record for which no controller was found.
    update_vr_hands();
}

}  // namespace

// The mask keeps the index in range by its lowest bit: 0 and 2 give the left hand, 1 and 3 the
// right.
VrHandInput vr_hand_input(int hand) { return vr.hand_inputs[hand & 1]; }

// Tells whether a real controller is in use for this hand. The runtime is asked for its active
// profile, and no session, no profile or an unreadable name counts as no controller.
bool vr_hand_is_controller(int hand) {
    hand &= 1;
    if (vr.session == XR_NULL_HANDLE) return false;
    XrInteractionProfileState state{XR_TYPE_INTERACTION_PROFILE_STATE};
    if (XR_FAILED(xrGetCurrentInteractionProfile(vr.session, vr.hand_paths[hand], &state)) ||
        state.interactionProfile == XR_NULL_PATH)
        return false;
    char text[256] = {};
    uint32_t length = 0;
    if (XR_FAILED(xrPathToString(vr.instance, state.interactionProfile, sizeof text, &length, text))) return false;
    const std::string profile(text);
    // Runtimes can present bare hands through these two profiles, so neither is taken as proof of
    // a controller.
    if (profile.find("simple_controller") != std::string::npos || profile.find("hand_interaction") != std::string::npos)
        return false;
    // The profile alone can outlast the device, so the aim must also be valid this frame and must
    // not stem from a tracked hand. update_vr_hands therefore asks this before it writes its own
    // record.
    return vr.hand_inputs[hand].aim_valid && !vr.hand_inputs[hand].from_hand;
}

// Vibrates one controller for the given time; a quiet no-op without a running session or haptic
// action. OpenXR takes an amplitude of 0 ... 1.
void vr_haptic_pulse(int hand, float amplitude, float seconds) {
    if (vr.session == XR_NULL_HANDLE || !vr.running || !vr.actions[kHaptic]) return;
    XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
    info.action = vr.actions[kHaptic];
    info.subactionPath = vr.hand_paths[hand & 1];
    XrHapticVibration vibration{XR_TYPE_HAPTIC_VIBRATION};
    // Seconds to nanoseconds, computed in double: 0.05 s is 50'000'000 ns, and a float would lose
    // digits at this size.
    vibration.duration = static_cast<XrDuration>(double(seconds) * 1e9);
    vibration.frequency = XR_FREQUENCY_UNSPECIFIED;
    vibration.amplitude = amplitude;
    xrApplyHapticFeedback(vr.session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration));
}

VrHandJoints vr_hand_joints(int hand) { return vr.hand_joints[hand & 1]; }
// True if at least one hand tracker was created at session start, whether or not a hand is in view
// now.
bool vr_hand_tracking_on() { return vr.has_hand_tracking; }

// ---- Passthrough ----

bool set_vr_passthrough(bool on) {
    // Switches the camera picture on or off; true means that the wanted state holds. Every failed
    // step on the way on leaves passthrough_on false, and objects already made are kept for the
    // next attempt.
    if (vr.session == XR_NULL_HANDLE || !vr.has_passthrough) return false;
    if (on == vr.passthrough_on) return true;
    if (on) {
        if (!vr.passthrough) {
            XrPassthroughCreateInfoFB info{XR_TYPE_PASSTHROUGH_CREATE_INFO_FB};
            if (XR_FAILED(vr.create_passthrough(vr.session, &info, &vr.passthrough))) {
                vr.passthrough = XR_NULL_HANDLE;
                return false;
            }
        }
        // The layer belongs to the passthrough object, so that one has to exist first.
        if (!vr.passthrough_layer) {
            XrPassthroughLayerCreateInfoFB info{XR_TYPE_PASSTHROUGH_LAYER_CREATE_INFO_FB};
            info.passthrough = vr.passthrough;
            info.purpose = XR_PASSTHROUGH_LAYER_PURPOSE_RECONSTRUCTION_FB;
            if (XR_FAILED(vr.create_passthrough_layer(vr.session, &info, &vr.passthrough_layer))) {
                vr.passthrough_layer = XR_NULL_HANDLE;
                return false;
            }
        }
        // Both objects are created without the running flag, and both are paused when switching
        // off, so each time the feature and then the layer must be set going.
        if (XR_FAILED(vr.passthrough_start(vr.passthrough))) return false;
        if (XR_FAILED(vr.passthrough_layer_resume(vr.passthrough_layer))) return false;
        vr.passthrough_on = true;
        return true;
    }
    // Switching off pauses the layer before the feature, the reverse of switching on, and destroys
    // neither. end_vr_frame stops submitting the layer as soon as the flag is false.
    if (vr.passthrough_layer && vr.passthrough_layer_pause) vr.passthrough_layer_pause(vr.passthrough_layer);
    if (vr.passthrough && vr.passthrough_pause) vr.passthrough_pause(vr.passthrough);
    vr.passthrough_on = false;
    return true;
}

// Sets the camera picture's opacity and the colour of its edge lines. It has no effect before
// passthrough was first switched on, since the layer does not exist until then, and the values are
// not remembered for later.
void set_passthrough_style(float opacity, float r, float g, float b, float a) {
    if (!vr.passthrough_layer || !vr.passthrough_layer_set_style) return;
    XrPassthroughStyleFB style{XR_TYPE_PASSTHROUGH_STYLE_FB};
    style.textureOpacityFactor = opacity;
    style.edgeColor = {r, g, b, a};
    vr.passthrough_layer_set_style(vr.passthrough_layer, &style);
}

bool vr_passthrough_on() { return vr.passthrough_on; }
// During a session this means that the functions needed were found; without one it is false, so it
// can't be asked in advance.
bool vr_passthrough_supported() { return vr.has_passthrough; }

// A snapshot of what the session settled on. Without a session it shows the defaults of VrSession:
// no instance, format 0, no features.
VrSessionFacts vr_session_facts() {
    VrSessionFacts f;
    f.instance = vr.instance != XR_NULL_HANDLE;
    f.swapchain_format = vr.swapchain_format;
    // The OpenXR enum value: 3 for STAGE, 2 when the LOCAL fallback was taken.
    f.reference_space_type = static_cast<int>(vr.reference_space_type);
    f.has_hand_tracking = vr.has_hand_tracking;
    f.has_hand_aim = vr.has_hand_aim;
    f.has_passthrough = vr.has_passthrough;
    f.has_cosmos_profile = vr.has_cosmos_profile;
    f.has_focus3_profile = vr.has_focus3_profile;
    f.has_hand_data_source = vr.has_hand_data_source;
    return f;
}
