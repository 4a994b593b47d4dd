// The surfaceless EGL context.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include "platform/gles/gles.h"

namespace gles {
namespace {

// Brings up an OpenGL ES 3 context that draws without a window or surface. Create takes the shared
// display, looks for a configuration, makes the context and binds it to the calling thread, and
// each step that fails sets its reason and returns null. The display outlives every context, while
// a Context owns just its own handle and unbinds it before destroying it.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
    // A hit counts only as a whole space-separated word: "EGL_foo" within "EGL_foo_bar EGL_foo"
    // fails at the '_' and matches at the second place. Testing at == list first keeps at[-1]
    // inside the string.
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == ' ' || at[length] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

// The process's surfaceless display, started once. EGL hands out one display per platform
// and process, and ending it would end every context on it, so it is never terminated.
EGLDisplay SurfacelessDisplay() {
  // A failed start is kept as well: later calls get EGL_NO_DISPLAY without another try.
  static const EGLDisplay display = [] {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

}  // namespace

std::unique_ptr<Context> Context::Create(ContextFailure& failure) {
  const EGLDisplay display = SurfacelessDisplay();
  if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) {
    failure = ContextFailure::NoDisplay;
    return nullptr;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // Nothing is shown, so any configuration that draws OpenGL ES 3 serves, or none at all
  // where the driver allows a context without one.
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglChooseConfig(display, wanted, &config, 1, &configs) || configs < 1) {
    // A null config is valid for eglCreateContext only with one of these two extensions.
    config = nullptr;
    if (!HasExtension(extensions, "EGL_KHR_no_config_context") && !HasExtension(extensions, "EGL_MESA_configless_context")) {
      failure = ContextFailure::NoEs3;
      return nullptr;
    }
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    failure = ContextFailure::NoEs3;
    return nullptr;
  }
  // Owned from here on, so the failure return below also destroys the context.
  std::unique_ptr<Context> made(new Context(display, context));
  if (!HasExtension(extensions, "EGL_KHR_surfaceless_context") || !made->MakeCurrent()) {
    failure = ContextFailure::NotCurrent;
    return nullptr;
  }
  return made;
}

Context::~Context() {
  // EGL puts off destroying a context while it is current, so it is unbound first.
  LetGo();
  eglDestroyContext(display_, context_);
}

bool Context::MakeCurrent() {
  if (eglGetCurrentContext() == context_) return true;
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void Context::LetGo() {
  // Another context bound to this thread stays bound.
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string Context::Renderer() const {
  // glGetString gives null when no context is current, and a std::string must not be built from
  // null.
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
}

}  // namespace gles
