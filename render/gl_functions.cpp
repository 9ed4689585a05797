#include "render/gl_functions.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>

GlFunctionTable gl_functions;

namespace {

// The system OpenGL library; loaded on first need, kept for the whole run.
// A failed load is retried by the next name that needs it.
void* gl_library = nullptr;

void* system_library_lookup(const char* name) {
    if (!gl_library) gl_library = dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!gl_library) gl_library = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_GLOBAL);
    return gl_library ? dlsym(gl_library, name) : nullptr;
}

void* system_extension_lookup(const char* name) {
    using GetProcAddress = void* (*)(const unsigned char*);
    static GetProcAddress glx = [] {
        void* lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
        return lib ? reinterpret_cast<GetProcAddress>(dlsym(lib, "glXGetProcAddressARB")) : nullptr;
    }();
    return glx ? glx(reinterpret_cast<const unsigned char*>(name)) : nullptr;
}

// Some drivers answer an unknown name with a small integer instead of null.
bool usable(void* p) {
    auto v = reinterpret_cast<intptr_t>(p);
    return !(v >= 0 && v <= 3) && v != -1;
}

void* resolve(const char* name, GlGetProc get_proc, GlGetProc extension_lookup,
              GlGetProc library_lookup) {
    if (get_proc) {
        if (void* p = get_proc(name)) return p;
    }
    if (extension_lookup) {
        void* p = extension_lookup(name);
        if (usable(p)) return p;
    }
    return library_lookup ? library_lookup(name) : nullptr;
}

}  // namespace

bool load_gl_functions_from(GlFunctionTable& table, GlGetProc get_proc,
                            GlGetProc extension_lookup, GlGetProc library_lookup) {
#define KORVAN_GL_RESOLVE(type, name) \
    table.name = reinterpret_cast<type>(resolve(#name, get_proc, extension_lookup, library_lookup));
    KORVAN_GL_FUNCTIONS(KORVAN_GL_RESOLVE)
#undef KORVAN_GL_RESOLVE
    return table.glCreateProgram != nullptr;
}

bool load_gl_functions(GlGetProc get_proc) {
    return load_gl_functions_from(gl_functions, get_proc, system_extension_lookup,
                                  system_library_lookup);
}

std::string gl_shader_log(GLuint shader) {
    char text[2048] = {};
    GLsizei length = 0;
    gl_functions.glGetShaderInfoLog(shader, sizeof text, &length, text);
    return std::string(text, static_cast<size_t>(length > 0 ? std::min<GLsizei>(length, sizeof text) : 0));
}

std::string gl_program_log(GLuint program) {
    char text[2048] = {};
    GLsizei length = 0;
    gl_functions.glGetProgramInfoLog(program, sizeof text, &length, text);
    return std::string(text, static_cast<size_t>(length > 0 ? std::min<GLsizei>(length, sizeof text) : 0));
}

GLuint compile_gl_shader(GLenum stage, std::string_view source, bool& compiled, std::string& error) {
    compiled = false;
    GLuint shader = gl_functions.glCreateShader(stage);
    if (shader == 0) {
        error = "the driver could not create a shader";
        return 0;
    }
    const GLchar* text = source.data();
    GLint length = static_cast<GLint>(source.size());
    gl_functions.glShaderSource(shader, 1, &text, &length);
    gl_functions.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl_functions.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    compiled = ok == GL_TRUE;
    if (!compiled) error = gl_shader_log(shader);
    return shader;
}

bool link_gl_program(GLuint program, GLuint vertex_shader, GLuint fragment_shader, std::string& error) {
    gl_functions.glAttachShader(program, vertex_shader);
    gl_functions.glAttachShader(program, fragment_shader);
    gl_functions.glLinkProgram(program);
    gl_functions.glDeleteShader(vertex_shader);
    gl_functions.glDeleteShader(fragment_shader);
    GLint ok = GL_FALSE;
    gl_functions.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    error = gl_program_log(program);
    return false;
}
