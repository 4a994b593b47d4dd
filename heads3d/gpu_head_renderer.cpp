// The worn head on the graphics card: OpenGL ES 3 on a surfaceless context of its own, 4-sample
// colour and depth targets, mip-mapped pictures, the soft lower edge, read back every frame. The
// colour rules are the processor rasteriser's, written again for the card.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "heads3d/internal.h"
#include "platform/gles/gles.h"

namespace {

// Texture units of the three pictures a group reads.
constexpr GLuint ColourUnit = 0, ReliefUnit = 1, MetalRoughUnit = 2;
// Uniform block bindings.
constexpr GLuint PlaceBinding = 0, ShadeBinding = 1;
// Targets grow in steps of this many pixels a side, so a head that grows a little each frame
// does not remake them every frame.
constexpr int TargetStep = 128;
constexpr int Samples = 4;
// The vertex streams, one buffer each.
enum Stream : GLuint { Positions, Lit, Normals, VertexColours, TexCoords, Fade, StreamCount };

// The two vertex stages share one text: the occluder's leaves everything but the position out.
constexpr const char* VertexText = R"(
layout(std140) uniform Place {
  vec4 xf;  // origin x, origin y, 2 / width, 2 / height
  vec4 zf;  // smallest depth, 1 / depth range
};
layout(location = 0) in vec3 position;
// The picture's rectangle fills the target, y up; depth goes into 0.01 .. 0.99.
vec4 place(vec3 p) {
  float depth = 0.01 + 0.98 * (p.z - zf.x) * zf.y;
  return vec4((p.x - xf.x) * xf.z - 1.0, (p.y - xf.y) * xf.w - 1.0, depth * 2.0 - 1.0, 1.0);
}
#ifdef OCCLUDER
void main() { gl_Position = place(position); }
#else
layout(location = 1) in vec3 lit;
layout(location = 2) in vec3 normal;
layout(location = 3) in vec3 vertexColour;
layout(location = 4) in vec2 texCoord;
layout(location = 5) in float fade;
out vec3 vLit;
out vec3 vNormal;
out vec3 vColour;
out vec2 vTexCoord;
out float vFade;
out vec3 vView;  // x, y on the picture, z toward the camera
void main() {
  gl_Position = place(position);
  vLit = lit;
  vNormal = normal;
  vColour = vertexColour;
  vTexCoord = texCoord;
  vFade = fade;
  vView = vec3(position.xy, -position.z);
}
#endif
)";

constexpr const char* FragmentText = R"(
precision highp float;
layout(std140) uniform Shade {
  vec4 light;
  vec4 halfway;
  vec4 p0;     // mode, relief present, metal-rough present, relief scale
  vec4 p1;     // metallic, roughness, amb, dif
  vec4 teeth;  // up, low
};
uniform sampler2D colourPicture;
uniform sampler2D reliefPicture;
uniform sampler2D metalRoughPicture;
in vec3 vLit;
in vec3 vNormal;
in vec3 vColour;
in vec2 vTexCoord;
in float vFade;
in vec3 vView;
out vec4 result;

float ease(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A row of teeth replaces c where it covers (u, along).
vec3 teethRow(vec3 c, float u, float width, float span, float along, float brightness) {
  if (abs(u) >= span) return c;
  float f = fract(u / width);
  if (along >= 0.8 + 0.2 * sin(3.14159265 * f)) return c;
  float between = ease(0.0, 0.1, min(f, 1.0 - f));
  return vec3(0.90, 0.88, 0.80) * ((0.62 + 0.38 * between) * (1.0 - 0.55 * abs(u) / span) * (0.8 + 0.2 * along) *
                                   brightness);
}

vec3 mouthColour(float u, float v, float up, float low) {
  if (up < 0.0) return vec3(1.0);
  float deep = ease(1.0, 0.3, abs(u)) * ease(0.75, 0.15, abs(v - 0.42));
  vec3 c = vec3(0.24, 0.07, 0.08) * (1.0 - deep) + vec3(0.05, 0.012, 0.018) * deep;
  float td = (u / 0.68) * (u / 0.68) + ((v - 1.02) / 0.5) * ((v - 1.02) / 0.5);
  if (td < 1.0) {
    vec3 tongue = vec3(0.62, 0.27, 0.29) * (0.5 + 0.5 * (1.0 - td));
    c += (tongue - c) * ease(1.0, 0.72, td);
  }
  if (low > 0.0 && v > 1.0 - low) c = teethRow(c, u, 0.19, 0.6, (1.0 - v) / low, 0.86);
  if (up > 0.0 && v < up) c = teethRow(c, u, 0.24, 0.74, v / up, 1.0);
  return c;
}

vec3 safeNormalize(vec3 v) {
  float length2 = dot(v, v);
  return length2 > 0.0 ? v * inversesqrt(length2) : v;
}

void main() {
  // Sampled before any branch, so the level of detail comes from the coordinate's own
  // derivatives across the pixel quad.
  vec3 picture = texture(colourPicture, vTexCoord, -0.5).rgb;
  vec3 relief = texture(reliefPicture, vTexCoord, -0.5).rgb;
  vec3 metalRough = texture(metalRoughPicture, vTexCoord, -0.5).rgb;
  vec3 viewX = dFdx(vView), viewY = dFdy(vView);
  vec2 uvX = dFdx(vTexCoord), uvY = dFdy(vTexCoord);
  float mode = p0.x;
  vec3 rgb;
  if (mode > 1.5 && mode < 2.5) {
    vec3 base = vColour * picture;
    vec3 n = safeNormalize(vNormal);
    if (p0.y > 0.5) {
      float det = uvX.x * uvY.y - uvY.x * uvX.y;
      if (abs(det) > 1e-20) {
        vec3 tu = (viewX * uvY.y - viewY * uvX.y) / det;
        vec3 tv = (viewY * uvX.x - viewX * uvY.x) / det;
        float lu = length(tu), lv = length(tv);
        if (lu > 0.0 && lv > 0.0) {
          vec3 c = relief * 2.0 - 1.0;
          n = safeNormalize(tu / lu * p0.w * c.x - tv / lv * p0.w * c.y + n * c.z);
        }
      }
    }
    float metal = p1.x, rough = p1.y;
    if (p0.z > 0.5) {
      rough *= metalRough.g;
      metal *= metalRough.b;
    }
    rough = clamp(rough, 0.12, 1.0);
    float amb = p1.z, dif = p1.w;
    float ndl = max(0.0, dot(n, light.xyz)), ndh = max(0.0, dot(n, halfway.xyz));
    float a2 = rough * rough * rough * rough;
    float d = ndh * ndh * (a2 - 1.0) + 1.0;
    float shine = min(4.0, a2 / (d * d) * 0.25) * ndl * dif;
    float up = clamp(0.5 + n.z * n.y, 0.0, 1.0);
    float room = (0.45 + 0.55 * up) * (1.0 - rough) + 0.72 * rough;
    vec3 refl = vec3(0.04 * (1.0 - metal)) + base * metal;
    rgb = base * (1.0 - metal) * (amb + dif * ndl) + refl * (shine + room);
  } else if (mode > 2.5) {
    rgb = vLit * mouthColour(vTexCoord.x, vTexCoord.y, teeth.x, teeth.y);
  } else if (mode > 0.5) {
    rgb = vLit * picture;
  } else {
    rgb = vLit;
  }
  // Premultiplied by the fade; the bytes are read back in the frame's B, G, R, A order.
  vec3 c = clamp(rgb, 0.0, 1.0) * vFade;
  result = vec4(c.b, c.g, c.r, vFade);
}
)";

constexpr const char* OccluderFragmentText = R"(
precision mediump float;
out vec4 result;
void main() { result = vec4(0.0); }
)";

// The place constants (32 bytes) and the shade constants (80 bytes), laid out as std140 has them.
struct PlaceConstants {
  float xf[4];
  float zf[4];
};
struct ShadeConstants {
  float light[4];
  float halfway[4];
  float p0[4];
  float p1[4];
  float teeth[4];
};
static_assert(sizeof(PlaceConstants) == 32 && sizeof(ShadeConstants) == 80);

int RoundUpToStep(int side) { return (side + TargetStep - 1) / TargetStep * TargetStep; }

std::string CompilerMessages(GLuint object, bool program) {
  GLint length = 0;
  program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  program ? glGetProgramInfoLog(object, length, &written, text.data())
          : glGetShaderInfoLog(object, length, &written, text.data());
  text.resize(static_cast<size_t>(std::max(written, 0)));
  // One line for the log: line breaks become blanks, at most 400 characters.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > 400) text.resize(400);
  return text;
}

}  // namespace

// One draw group: the triangles of one material and one sidedness, in triangle order.
struct GpuDrawGroup {
  int32_t material = -1;  // −2 mouth, −1 none, else the material's index
  bool twoSided = false;
  int32_t firstIndex = 0;
  int32_t allCount = 0;     // indices when all triangles are drawn
  int32_t closedCount = 0;  // indices while the jaw is closed
};

// A dynamic vertex buffer and how many bytes it holds room for.
struct StreamBuffer {
  GLuint buffer = 0;
  size_t capacity = 0;
};

struct GpuHeadRenderer::State {
  std::unique_ptr<gles::Context> context;
  GLuint program = 0, occluderProgram = 0;
  GLuint pointLayout = 0, occluderLayout = 0;  // vertex arrays
  GLuint sampler = 0;
  GLuint placeConstants = 0, shadeConstants = 0;
  StreamBuffer streams[4];  // positions, lit, normals, vertex colours: every frame
  StreamBuffer occluderPositions;
  GLuint texCoords = 0, fade = 0, indexBuffer = 0;  // per model
  GLuint occluderIndices = 0;
  // The 4-sample targets and the 1-sample picture they resolve into.
  GLuint colourTarget = 0, depthTarget = 0, drawFramebuffer = 0;
  GLuint resolveTarget = 0, resolveFramebuffer = 0;
  int targetWidth = 0, targetHeight = 0;
  std::vector<GLuint> pictures;  // one per material, 0 where it has none
  std::vector<GpuDrawGroup> drawList;
  int32_t lastModelGeneration = -1, lastPointCount = -1, lastTriangleCount = -1, lastClosedTriangles = -1;
  int32_t lastMaterialGeneration = -1, lastOccluderTriangles = -1;
  std::vector<uint8_t> readBack;  // the resolved picture, bottom row first
  // Nothing is deleted one by one: the context's end frees every GL object made in it.

  GLuint Compile(GLenum stage, const std::string& text, std::string& error) {
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      error = "shader: " + CompilerMessages(shader, false);
      glDeleteShader(shader);
      return 0;
    }
    return shader;
  }

  // The program of two compiled stages; 0 with `error` set when they do not link.
  GLuint Link(GLuint vertex, GLuint fragment, std::string& error) {
    const GLuint made = glCreateProgram();
    glAttachShader(made, vertex);
    glAttachShader(made, fragment);
    glLinkProgram(made);
    GLint ok = GL_FALSE;
    glGetProgramiv(made, GL_LINK_STATUS, &ok);
    if (!ok) {
      error = "shaders refused";
      glDeleteProgram(made);
      return 0;
    }
    return made;
  }

  bool MakePrograms(std::string& error) {
    const std::string version = "#version 300 es\n";
    const GLuint vert = Compile(GL_VERTEX_SHADER, version + VertexText, error);
    if (!vert) return false;
    const GLuint vertOcc = Compile(GL_VERTEX_SHADER, version + "#define OCCLUDER 1\n" + VertexText, error);
    const GLuint frag = vertOcc ? Compile(GL_FRAGMENT_SHADER, version + FragmentText, error) : 0;
    const GLuint fragOcc = frag ? Compile(GL_FRAGMENT_SHADER, version + OccluderFragmentText, error) : 0;
    if (fragOcc) {
      program = Link(vert, frag, error);
      if (program) occluderProgram = Link(vertOcc, fragOcc, error);
    }
    for (GLuint shader : {vert, vertOcc, frag, fragOcc})
      if (shader) glDeleteShader(shader);
    if (!program || !occluderProgram) return false;
    for (GLuint p : {program, occluderProgram}) {
      const GLuint place = glGetUniformBlockIndex(p, "Place");
      if (place != GL_INVALID_INDEX) glUniformBlockBinding(p, place, PlaceBinding);
    }
    const GLuint shade = glGetUniformBlockIndex(program, "Shade");
    if (shade != GL_INVALID_INDEX) glUniformBlockBinding(program, shade, ShadeBinding);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "colourPicture"), ColourUnit);
    glUniform1i(glGetUniformLocation(program, "reliefPicture"), ReliefUnit);
    glUniform1i(glGetUniformLocation(program, "metalRoughPicture"), MetalRoughUnit);
    glUseProgram(0);
    if (glGetError() != GL_NO_ERROR) {
      error = "shaders refused";
      return false;
    }
    return true;
  }

  // The six per-point streams, each its own buffer at attribute 0..5, and the occluder's
  // position alone.
  bool MakeLayouts() {
    glGenVertexArrays(1, &pointLayout);
    glGenVertexArrays(1, &occluderLayout);
    for (StreamBuffer& s : streams) glGenBuffers(1, &s.buffer);
    glGenBuffers(1, &occluderPositions.buffer);
    glBindVertexArray(occluderLayout);
    glBindBuffer(GL_ARRAY_BUFFER, occluderPositions.buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindVertexArray(pointLayout);
    for (GLuint i = 0; i < StreamCount; ++i) glEnableVertexAttribArray(i);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return pointLayout && occluderLayout && glGetError() == GL_NO_ERROR;
  }

  bool MakeSampler() {
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // Anisotropic filtering where the driver has it; the level bias is in the shader's samples.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions && std::strstr(extensions, "GL_EXT_texture_filter_anisotropic"))
      glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
    return sampler && glGetError() == GL_NO_ERROR;
  }

  bool MakeConstantBuffers() {
    glGenBuffers(1, &placeConstants);
    glGenBuffers(1, &shadeConstants);
    glBindBuffer(GL_UNIFORM_BUFFER, placeConstants);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(PlaceConstants), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, shadeConstants);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShadeConstants), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return placeConstants && shadeConstants && glGetError() == GL_NO_ERROR;
  }

  void ReleaseTargets() {
    for (GLuint* framebuffer : {&drawFramebuffer, &resolveFramebuffer})
      if (*framebuffer) glDeleteFramebuffers(1, framebuffer), *framebuffer = 0;
    for (GLuint* target : {&colourTarget, &depthTarget, &resolveTarget})
      if (*target) glDeleteRenderbuffers(1, target), *target = 0;
    targetWidth = targetHeight = 0;
  }

  bool EnsureTargets(int width, int height) {
    if (drawFramebuffer && targetWidth >= width && targetHeight >= height) return true;
    const int newWidth = std::max(RoundUpToStep(width), targetWidth);
    const int newHeight = std::max(RoundUpToStep(height), targetHeight);
    ReleaseTargets();
    glGenRenderbuffers(1, &colourTarget);
    glBindRenderbuffer(GL_RENDERBUFFER, colourTarget);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples, GL_RGBA8, newWidth, newHeight);
    glGenRenderbuffers(1, &depthTarget);
    glBindRenderbuffer(GL_RENDERBUFFER, depthTarget);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples, GL_DEPTH_COMPONENT32F, newWidth, newHeight);
    glGenRenderbuffers(1, &resolveTarget);
    glBindRenderbuffer(GL_RENDERBUFFER, resolveTarget);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, newWidth, newHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &drawFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourTarget);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthTarget);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glGenFramebuffers(1, &resolveFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveTarget);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || glGetError() != GL_NO_ERROR) {
      ReleaseTargets();
      return false;
    }
    targetWidth = newWidth;
    targetHeight = newHeight;
    return true;
  }

  // Each material's first picture with its smaller levels made on the card; none where the
  // material has no picture.
  void UploadPictures(const GpuHeadRequest& r) {
    for (GLuint picture : pictures)
      if (picture) glDeleteTextures(1, &picture);
    pictures.assign(static_cast<size_t>(std::max(r.materialCount, 0)), 0);
    for (int32_t m = 0; m < r.materialCount; ++m) {
      const GpuMaterial& material = r.materials[m];
      if (!material.pixels || material.width < 1 || material.height < 1) continue;
      int levels = 1;
      for (int side = std::max(material.width, material.height); side > 1; side /= 2) ++levels;
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, material.width, material.height);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, material.width, material.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      material.pixels);
      // The pictures are B, G, R, A in memory: the card reads them back the right way round.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
      glGenerateMipmap(GL_TEXTURE_2D);
      pictures[m] = texture;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // The fixed buffers of the model: its triangles grouped by material and sidedness, its
  // texture coordinates and its fade.
  bool BuildModelBuffers(const GpuHeadRequest& r) {
    drawList.clear();
    const size_t triangles = static_cast<size_t>(r.triangleCount);
    const int32_t closed = r.closedTriangles > 0 ? r.closedTriangles : r.triangleCount;
    // Groups in order of first appearance, each listing its triangles in order.
    std::vector<int32_t> groupOf(triangles);
    std::vector<int64_t> keys;
    for (size_t t = 0; t < triangles; ++t) {
      const int64_t key = static_cast<int64_t>(r.triangleMaterial[t]) * 2 + (r.triangleTwoSided[t] ? 1 : 0);
      const auto found = std::find(keys.begin(), keys.end(), key);
      groupOf[t] = static_cast<int32_t>(found - keys.begin());
      if (found == keys.end()) {
        keys.push_back(key);
        drawList.push_back({r.triangleMaterial[t], r.triangleTwoSided[t] != 0, 0, 0, 0});
      }
      drawList[groupOf[t]].allCount += 3;
      if (static_cast<int32_t>(t) < closed) drawList[groupOf[t]].closedCount += 3;
    }
    int32_t first = 0;
    std::vector<int32_t> next(drawList.size());
    for (size_t g = 0; g < drawList.size(); ++g) {
      drawList[g].firstIndex = first;
      next[g] = first;
      first += drawList[g].allCount;
    }
    std::vector<uint32_t> grouped(triangles * 3);
    for (size_t t = 0; t < triangles; ++t) {
      int32_t& at = next[groupOf[t]];
      std::memcpy(&grouped[static_cast<size_t>(at)], &r.indices[t * 3], 3 * sizeof(uint32_t));
      at += 3;
    }
    const size_t points = static_cast<size_t>(r.pointCount);
    std::vector<float> fadeValues = r.fade ? std::vector<float>(r.fade, r.fade + points) : std::vector<float>(points, 1.0f);
    std::vector<float> coordinates =
        r.texCoords ? std::vector<float>(r.texCoords, r.texCoords + points * 2) : std::vector<float>(points * 2, 0.0f);
    for (GLuint* buffer : {&texCoords, &fade, &indexBuffer}) {
      if (!*buffer) glGenBuffers(1, buffer);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, texCoords);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(coordinates.size() * sizeof(float)), coordinates.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, fade);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(fadeValues.size() * sizeof(float)), fadeValues.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(grouped.size() * sizeof(uint32_t)), grouped.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return glGetError() == GL_NO_ERROR;
  }

  // Fills a per-frame buffer, making it a quarter larger than needed when it is too small.
  bool UploadStream(StreamBuffer& s, const void* data, size_t bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
    if (s.capacity < bytes) {
      s.capacity = std::max<size_t>(4, bytes / 4) * 5;
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.capacity), nullptr, GL_DYNAMIC_DRAW);
    }
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!mapped) {
      s.capacity = 0;
      return false;
    }
    std::memcpy(mapped, data, bytes);
    return glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
  }

  void WriteConstants(GLuint buffer, const void* data, size_t bytes) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  }
};

GpuHeadRenderer::GpuHeadRenderer() = default;
GpuHeadRenderer::~GpuHeadRenderer() = default;

bool GpuHeadRenderer::Init() {
  state_.reset();
  error_.clear();
  gles::ContextFailure failure{};
  auto context = gles::Context::Create(failure);
  if (!context) {
    switch (failure) {
      case gles::ContextFailure::NoDisplay: error_ = "no device"; break;
      case gles::ContextFailure::NoEs3: error_ = "the graphics device has no OpenGL ES 3"; break;
      case gles::ContextFailure::NotCurrent: error_ = "no drawing state of its own"; break;
    }
    return false;
  }
  auto state = std::make_unique<State>();
  state->context = std::move(context);
  GLint samples = 0, depthSamples = 0;
  glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, 1, &samples);
  glGetInternalformativ(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, GL_SAMPLES, 1, &depthSamples);
  if (samples < Samples || depthSamples < Samples) {
    error_ = "no 4-sample drawing";
    return false;
  }
  if (!state->MakePrograms(error_)) return false;
  if (!state->MakeLayouts()) {
    error_ = "point layout refused";
    return false;
  }
  if (!state->MakeSampler()) {
    error_ = "state refused";
    return false;
  }
  if (!state->MakeConstantBuffers()) {
    error_ = "buffer refused";
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool GpuHeadRenderer::Ready() const { return state_ != nullptr; }

std::array<int32_t, 2> GpuHeadRenderer::TargetSize() const {
  return state_ ? std::array<int32_t, 2>{state_->targetWidth, state_->targetHeight} : std::array<int32_t, 2>{0, 0};
}

std::string GpuHeadRenderer::RendererName() const {
  return state_ && state_->context->MakeCurrent() ? state_->context->Renderer() : std::string();
}

void GpuHeadRenderer::LetGo() {
  if (state_) state_->context->LetGo();
}

bool GpuHeadRenderer::Draw(const GpuHeadRequest& r) {
  if (!state_ || r.pointCount <= 0 || r.triangleCount <= 0 || r.width <= 0 || r.height <= 0 || !r.positions ||
      !r.lit || !r.indices || !r.triangleMaterial || !r.triangleTwoSided || !r.out || r.outStride < r.width * 4 ||
      (r.materialCount > 0 && !r.materials))
    return false;
  State& s = *state_;
  const double start = NowMilliseconds();
  if (!s.context->MakeCurrent()) return false;
  glGetError();  // a fault left from before is not this draw's
  if (!s.EnsureTargets(r.width, r.height)) return false;
  if (r.materialGeneration != s.lastMaterialGeneration || static_cast<size_t>(std::max(r.materialCount, 0)) != s.pictures.size()) {
    s.UploadPictures(r);
    s.lastMaterialGeneration = r.materialGeneration;
  }
  if (r.modelGeneration != s.lastModelGeneration || r.pointCount != s.lastPointCount ||
      r.triangleCount != s.lastTriangleCount || r.closedTriangles != s.lastClosedTriangles) {
    s.lastModelGeneration = -1;  // a failed build is made again next time
    if (!s.BuildModelBuffers(r)) return false;
    s.lastModelGeneration = r.modelGeneration;
    s.lastPointCount = r.pointCount;
    s.lastTriangleCount = r.triangleCount;
    s.lastClosedTriangles = r.closedTriangles;
  }

  const size_t vectorBytes = static_cast<size_t>(r.pointCount) * sizeof(V3);
  const bool shaded = r.normals && r.vertexColours;
  if (!s.UploadStream(s.streams[Positions], r.positions, vectorBytes) ||
      !s.UploadStream(s.streams[Lit], r.lit, vectorBytes))
    return false;
  if (shaded && (!s.UploadStream(s.streams[Normals], r.normals, vectorBytes) ||
                 !s.UploadStream(s.streams[VertexColours], r.vertexColours, vectorBytes)))
    return false;

  float zMin = INFINITY, zMax = -INFINITY;
  for (int32_t i = 0; i < r.pointCount; ++i) zMin = std::min(zMin, r.positions[i].z), zMax = std::max(zMax, r.positions[i].z);
  const bool occluder = r.occluderPositions && r.occluderPointCount > 0 && r.occluderIndices && r.occluderTriangleCount > 0;
  if (occluder) {
    for (int32_t i = 0; i < r.occluderPointCount; ++i)
      zMin = std::min(zMin, r.occluderPositions[i].z), zMax = std::max(zMax, r.occluderPositions[i].z);
    if (!s.UploadStream(s.occluderPositions, r.occluderPositions, static_cast<size_t>(r.occluderPointCount) * sizeof(V3)))
      return false;
    if (r.occluderTriangleCount != s.lastOccluderTriangles) {
      if (!s.occluderIndices) glGenBuffers(1, &s.occluderIndices);
      glBindVertexArray(0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.occluderIndices);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(r.occluderTriangleCount) * 3 * sizeof(uint32_t),
                   r.occluderIndices, GL_STATIC_DRAW);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      s.lastOccluderTriangles = r.occluderTriangleCount;
    }
  }
  if (!(zMax > zMin)) return false;  // also a NaN depth

  const PlaceConstants place{{static_cast<float>(r.originX), static_cast<float>(r.originY), 2.0f / r.width, 2.0f / r.height},
                             {zMin, 1.0f / (zMax - zMin), 0, 0}};
  s.WriteConstants(s.placeConstants, &place, sizeof(place));
  const double uploaded = NowMilliseconds();

  glBindFramebuffer(GL_FRAMEBUFFER, s.drawFramebuffer);
  glViewport(0, 0, r.width, r.height);
  glDepthRangef(0, 1);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepthf(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glBindBufferBase(GL_UNIFORM_BUFFER, PlaceBinding, s.placeConstants);

  if (occluder) {
    // Into the depth alone, so the wearer's own head hides the inside and back of a hat.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(s.occluderProgram);
    glBindVertexArray(s.occluderLayout);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.occluderIndices);
    glEnable(GL_CULL_FACE);
    glDrawElements(GL_TRIANGLES, r.occluderTriangleCount * 3, GL_UNSIGNED_INT, nullptr);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }

  glUseProgram(s.program);
  glBindVertexArray(s.pointLayout);
  const GLuint buffers[StreamCount] = {s.streams[Positions].buffer,
                                       s.streams[Lit].buffer,
                                       shaded ? s.streams[Normals].buffer : s.streams[Lit].buffer,
                                       shaded ? s.streams[VertexColours].buffer : s.streams[Lit].buffer,
                                       s.texCoords,
                                       s.fade};
  const GLint sizes[StreamCount] = {3, 3, 3, 3, 2, 1};
  for (GLuint i = 0; i < StreamCount; ++i) {
    glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, sizes[i] * 4, nullptr);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indexBuffer);
  glBindBufferBase(GL_UNIFORM_BUFFER, ShadeBinding, s.shadeConstants);
  for (GLuint unit : {ColourUnit, ReliefUnit, MetalRoughUnit}) glBindSampler(unit, s.sampler);
  const auto pictureOf = [&](int32_t m) -> GLuint {
    return m >= 0 && static_cast<size_t>(m) < s.pictures.size() ? s.pictures[m] : 0;
  };
  for (const GpuDrawGroup& group : s.drawList) {
    const int32_t count = r.drawAll ? group.allCount : group.closedCount;
    if (count <= 0) continue;
    ShadeConstants shade{{r.light.x, r.light.y, r.light.z, 0},
                         {r.halfway.x, r.halfway.y, r.halfway.z, 0},
                         {0, 0, 0, 1},
                         {1, 1, r.amb, r.dif},
                         {r.teethUp, r.teethLow, 0, 0}};
    GLuint colour = 0, relief = 0, metalRough = 0;
    if (group.material == -2) {
      shade.p0[0] = 3;
    } else if (const GLuint picture = pictureOf(group.material)) {
      colour = picture;
      shade.p0[0] = 1;
      const GpuMaterial& material = r.materials[group.material];
      if (shaded && (material.reliefTexture >= 0 || material.metalRoughTexture >= 0)) {
        relief = pictureOf(material.reliefTexture);
        metalRough = pictureOf(material.metalRoughTexture);
        shade.p0[0] = 2;
        shade.p0[1] = relief ? 1.0f : 0.0f;
        shade.p0[2] = metalRough ? 1.0f : 0.0f;
        shade.p0[3] = material.reliefScale;
        shade.p1[0] = material.metallic;
        shade.p1[1] = material.roughness;
      }
    }
    glActiveTexture(GL_TEXTURE0 + ColourUnit);
    glBindTexture(GL_TEXTURE_2D, colour);
    glActiveTexture(GL_TEXTURE0 + ReliefUnit);
    glBindTexture(GL_TEXTURE_2D, relief);
    glActiveTexture(GL_TEXTURE0 + MetalRoughUnit);
    glBindTexture(GL_TEXTURE_2D, metalRough);
    s.WriteConstants(s.shadeConstants, &shade, sizeof(shade));
    group.twoSided ? glDisable(GL_CULL_FACE) : glEnable(GL_CULL_FACE);
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<uintptr_t>(group.firstIndex) * sizeof(uint32_t)));
  }
  for (GLuint unit : {ColourUnit, ReliefUnit, MetalRoughUnit}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glUseProgram(0);

  // The four samples of each pixel into one, then the picture back to memory.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.drawFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.resolveFramebuffer);
  glBlitFramebuffer(0, 0, r.width, r.height, 0, 0, r.width, r.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, s.resolveFramebuffer);
  const size_t rowBytes = static_cast<size_t>(r.width) * 4;
  s.readBack.resize(rowBytes * r.height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, s.readBack.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  // The card's rows count from the bottom; the picture's from the top.
  for (int y = 0; y < r.height; ++y)
    std::memcpy(r.out + static_cast<size_t>(y) * r.outStride, s.readBack.data() + (r.height - 1 - y) * rowBytes, rowBytes);
  const double end = NowMilliseconds();
  uploadMs_ = uploaded - start;
  drawMs_ = end - uploaded;
  return true;
}
