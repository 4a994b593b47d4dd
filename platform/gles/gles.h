// An OpenGL ES 3 context of its own, with no window and no surface: drawing goes into
// framebuffers the caller makes. Surfaceless EGL picks the graphics card's driver when there is
// one and Mesa's processor driver (llvmpipe) otherwise. The OpenGL ES 3 calls come with this
// header; they act on the context current on the calling thread.
#pragma once

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <memory>
#include <string>

namespace gles {

// Why no context could be had.
enum class ContextFailure {
  NoDisplay,      // no EGL display could be opened and started
  NoEs3,          // the driver gives no OpenGL ES 3 context
  NotCurrent,     // the context cannot be used without a surface
};

// One context. Used by one thread at a time: MakeCurrent binds it to the calling thread, and the
// GL calls that follow on that thread act on it. Destroying it frees every GL object made in it.
class Context {
 public:
  // The context, current on the calling thread; null with `failure` set when it cannot be had.
  static std::unique_ptr<Context> Create(ContextFailure& failure);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Binds the context to the calling thread (nothing to do when it already is); false when
  // the driver refuses.
  bool MakeCurrent();
  // Unbinds the context from the calling thread when it is bound there, so that another
  // thread can make it current (a context made on a load thread and used on another).
  void LetGo();
  // The driver's own name of the renderer, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
  std::string Renderer() const;

 private:
  Context(void* display, void* context) : display_(display), context_(context) {}
  void* display_;
  void* context_;
};

}  // namespace gles
