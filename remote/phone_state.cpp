// What the phones are shown: the state of the choices with the controls they may use, and
// small pictures of the scenes, own photo faces and filters, sent when they change.
#include <numbers>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "engine/engine.h"
#include "figures/pack_items.h"
#include "library/library.h"
#include "remote/internal.h"
#include "remote/remote.h"
#include "platform/picture/picture.h"
#include "ui/choices.h"

namespace {


// Builds what the phones display and sends it when it differs from what they were last sent.
// BuildRemoteControls turns the current choices into sliders and option rows, and BuildRemoteState
// writes them with the lists of filters, scenes and faces as one JSON text. Pictures take a second
// path: CollectPhoneThumbnails finds the files, CachedPhoneThumbnail encodes those that are new or
// changed, and the result travels as base64 JPEG. PushRemoteState joins both paths, comparing with
// the state and pictures remembered in PhoneRemote.
void AddSliderControl(std::vector<RemoteControl>& list, std::string id, std::string title, std::string low,
                      std::string high, double value, double min, double max) {
  RemoteControl control;
  control.id = std::move(id);
  control.slider = true;
  control.title = std::move(title);
  control.low = std::move(low);
  control.high = std::move(high);
  control.value = value;
  control.min = min;
  control.max = max;
  list.push_back(std::move(control));
}

// Leaves slider at its default; ControlJson and HandleSetCommand tell the two sorts of control
// apart by that flag.
void AddChoiceControl(std::vector<RemoteControl>& list, std::string id, std::string title, std::string current,
                      std::vector<ControlOption> options) {
  RemoteControl control;
  control.id = std::move(id);
  control.title = std::move(title);
  control.current = std::move(current);
  control.options = std::move(options);
  list.push_back(std::move(control));
}

std::string ComputerName() {
  char name[256] = {};
  // A name that is too long may come back without its NUL. The zeroed buffer and the length one
  // short keep the last byte as the end.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return YourComputerLabel();
  // The name the phone shows is kept as short as a computer's own name is.
  return std::string(Utf16Prefix(name, 15));
}

// Gives the id under which the phone finds the worn face in the "filters" list, in the form
// ChooseFilter accepts. The exception is "custom", for an own photo, which that list does not
// hold.
std::string EffectId() {
  const UiChoicesRecord& c = UiChoices;
  if (c.faceKind == Photo) return "custom";
  if (c.faceKind == Animal) return "animal:" + c.animalFace;
  for (size_t row = 0; row < BuiltInFaces.size(); ++row)
    if (BuiltInFaces[row].effect == c.faceKind) return std::string(BuiltInFaceIds[row]);
  return "none";
}

// The titles stand in a second list at the same positions as the ids. An id not found there, or
// beyond the end of the titles, gets its title from the figures instead.
std::string AnimalTitle(const std::string& id) {
  const auto& ids = AnimalFaceList();
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found != ids.end() && static_cast<size_t>(found - ids.begin()) < AnimalFaceTitles().size())
    return AnimalFaceTitles()[static_cast<size_t>(found - ids.begin())];
  return figures::AnimalFaceTitle(id);
}

// The value is a number for a slider and a quoted id for a choice, the same kinds HandleSetCommand
// expects back.
std::string ControlJson(const RemoteControl& control) {
  std::string out = "{\"id\":" + JsonQuote(control.id) + ",\"kind\":" + (control.slider ? "\"slider\"" : "\"choice\"") +
                    ",\"title\":" + JsonQuote(control.title);
  if (control.slider) {
    out += ",\"value\":" + FormatJsonNumber(control.value) + ",\"min\":" + FormatJsonNumber(control.min) +
           ",\"max\":" + FormatJsonNumber(control.max) + ",\"lo\":" + JsonQuote(control.low) +
           ",\"hi\":" + JsonQuote(control.high);
  } else {
    out += ",\"value\":" + JsonQuote(control.current) + ",\"options\":[";
    for (size_t i = 0; i < control.options.size(); ++i) {
      if (i) out += ',';
      out += "{\"id\":" + JsonQuote(control.options[i].id) + ",\"title\":" + JsonQuote(control.options[i].title) + "}";
    }
    out += ']';
  }
  return out + "}";
}

// The picture resampled to w′ × h′: by area for a smaller size, bilinear for a larger one.
std::vector<uint8_t> Resample(const picture::BgraPicture& from, int width, int height) {
  // The result is packed at four bytes a pixel with no gap between rows, whereas the source must
  // be stepped through by its stride.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  // Source pixels per output pixel: 480 wide to 240 gives 2.
  const double sx = static_cast<double>(from.width) / width, sy = static_cast<double>(from.height) / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0}, weight = 0;
      // Averaging by area needs both directions to shrink or stay; if either grows, the whole
      // picture goes the bilinear way.
      if (sx >= 1 && sy >= 1) {
        // The output pixel's footprint in the source. From 5 wide to 2, sx is 2.5: the first pixel
        // takes source pixels 0 and 1 whole and half of 2, the second takes the other half and
        // pixels 3 and 4.
        const double x0 = x * sx, x1 = x0 + sx, y0 = y * sy, y1 = y0 + sy;
        // The bound at the picture's height keeps a rounding error in y1 from reading a row past
        // the end; the columns are bounded the same way.
        for (int v = static_cast<int>(y0); v < std::min<double>(std::ceil(y1), from.height); ++v) {
          const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
          for (int u = static_cast<int>(x0); u < std::min<double>(std::ceil(x1), from.width); ++u) {
            const double w = wy * (std::min<double>(u + 1, x1) - std::max<double>(u, x0));
            const uint8_t* p = &from.pixels[static_cast<size_t>(v) * from.stride + static_cast<size_t>(u) * 4];
            for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
            weight += w;
          }
        }
      } else {
        // The halves line up pixel centres. From 2 wide to 4, output pixel 1 falls on 0.25, so it
        // takes three quarters of source pixel 0 and one quarter of pixel 1. At the edges the
        // clamp repeats the outermost pixel.
        const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, from.width - 1.0);
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, from.height - 1.0);
        const int u0 = static_cast<int>(fx), v0 = static_cast<int>(fy);
        const int u1 = std::min(u0 + 1, from.width - 1), v1 = std::min(v0 + 1, from.height - 1);
        const double ax = fx - u0, ay = fy - v0;
        const std::pair<int, int> corners[4] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        const double weights[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
        for (int i = 0; i < 4; ++i) {
          const uint8_t* p = &from.pixels[static_cast<size_t>(corners[i].second) * from.stride +
                                          static_cast<size_t>(corners[i].first) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += weights[i] * p[k];
        }
        // The four corner weights add up to 1 already.
        weight = 1;
      }
      uint8_t* q = &out[(static_cast<size_t>(y) * width + x) * 4];
      for (int k = 0; k < 4; ++k) q[k] = static_cast<uint8_t>(std::lround(weight > 0 ? sum[k] / weight : 0));
    }
  return out;
}

// The googly murrel's two cartoon eyes over its picture.
void PaintGooglyEyes(std::vector<uint8_t>& canvas, int canvasWidth, int canvasHeight, int x0, int y0, int w, int h) {
  // Sizes follow the picture's width: g is an eye's diameter, r its radius, and p serves both as
  // the pupil's radius and as the gap between the eyes. At w = 192 they are 38.4, 19.2 and 9.6.
  const double g = 0.2 * w, r = g / 2, p = g / 4;
  const double eyeY = y0 + 0.4 * h;
  // Places the pair evenly about the middle: at w = 192 the centres lie 72 and 120 from the left
  // edge, 24 to either side of 96.
  const double eyeX[2] = {x0 + 0.5 * w - g - p / 2 + r, x0 + 0.5 * w - g - p / 2 + r + g + p};
  // Both pupils are moved inwards and down, by unequal amounts, yet stay inside the white.
  const double pupilX[2] = {eyeX[0] + 0.12 * g, eyeX[1] - 0.08 * g};
  const double pupilY = eyeY + 0.15 * g;
  for (int eye = 0; eye < 2; ++eye)
    for (int py = static_cast<int>(eyeY - g); py <= static_cast<int>(eyeY + g); ++py)
      for (int px = static_cast<int>(eyeX[eye] - g); px <= static_cast<int>(eyeX[eye] + g); ++px) {
        // Parts that fall outside the canvas are skipped; without this the index below would leave
        // the buffer.
        if (px < 0 || py < 0 || px >= canvasWidth || py >= canvasHeight) continue;
        const double d1 = std::hypot(px + 0.5 - eyeX[eye], py + 0.5 - eyeY);
        const double d2 = std::hypot(px + 0.5 - pupilX[eye], py + 0.5 - pupilY);
        int shade = -1;
        // The pupil is tested first because it lies within the white. The last case is a grey rim
        // one pixel wide, and beyond it the picture stays as it was.
        if (d2 <= p) shade = 0;
        else if (d1 <= r - 1) shade = 255;
        else if (d1 <= r) shade = 110;
        if (shade < 0) continue;
        uint8_t* q = &canvas[(static_cast<size_t>(py) * canvasWidth + px) * 3];
        q[0] = q[1] = q[2] = static_cast<uint8_t>(shade);
      }
}

// A finished thumbnail with the write time its file had. An empty picture is kept too, so a file
// that can't be decoded is not tried again until its time changes.
struct CachedPicture {
  std::filesystem::file_time_type time;
  std::string picture;
};
std::map<std::string, CachedPicture>& PhoneThumbnailCache() {
  static std::map<std::string, CachedPicture> cache;
  return cache;
}

}  // namespace

// Lists the controls that make sense for the face worn now. HandleSetCommand calls this again when
// a command arrives, so the ids and limits given here also decide what a phone may change.
std::vector<RemoteControl> BuildRemoteControls() {
  const UiChoicesRecord& c = UiChoices;
  // Shows left and right as the user sees them in a mirrored preview; SetSlider applies the same
  // sign on the way back.
  const double sign = c.mirrorPreview ? -1 : 1;
  const bool photo = PhotoFaceWorn();
  std::vector<RemoteControl> list;
  if (c.faceKind != MyFace) {
    AddSliderControl(list, "size", "Size", "Smaller", "Bigger", c.faceFit.scale, 0.6, 1.6);
    AddChoiceControl(list, "onMe", "On me", EngineWearerFaceOff() ? "off" : "on", {{"on", "On"}, {"off", "Off"}});
  }
  // The ids are the same in both branches but the values come from different records, and
  // SetSlider picks the record by the same test.
  if (photo) {
    const PhotoFaceFitRecord& fit = c.photoFaceFit;
    AddSliderControl(list, "x", "Left / right", "Left", "Right", fit.x * sign, -0.25, 0.25);
    AddSliderControl(list, "y", "Up / down", "Down", "Up", fit.y, -0.25, 0.25);
    AddSliderControl(list, "tilt", "Tilt", "\u21BA", "\u21BB", fit.tilt * -sign, -25, 25);
  } else if (c.faceKind != MyFace) {
    AddSliderControl(list, "x", "Left / right", "Left", "Right", c.faceFit.x * sign, -0.25, 0.25);
    AddSliderControl(list, "y", "Up / down", "Down", "Up", c.faceFit.y, -0.25, 0.25);
    // The turn is kept in radians and shown in degrees, so 0.785 appears as about 45.
    AddSliderControl(list, "tilt", "Tilt", "\u21BA", "\u21BB", c.faceFit.turn * sign * 180 / std::numbers::pi, -45, 45);
  }
  const int kind = c.faceKind;
  if (kind == Murrel || kind == Orange || kind == Banana || kind == Kitten || kind == Animal || kind == Broccoli) {
    const int e = ShapeFacesMode();
    const FaceChoice face{c.faceKind, c.animalFace, c.wearItems};
    // Must come before the test for Kitten and Animal, which would also catch an animal face with
    // a plain picture and offer it the wrong options.
    if (AnimalFaceHasPlainPicture(face)) {
      AddChoiceControl(list, "shapeFace", "Face", e == 2 ? "whole" : e == 3 ? "mouth" : "features",
                       {{"features", "Its mouth"}, {"mouth", "My mouth"}, {"whole", "Whole face"}});
    } else if (kind == Kitten || kind == Animal) {
      // The order of the options in these rows has to agree with ShapeRowIndex, which turns the
      // chosen id into a row number.
      AddChoiceControl(list, "shapeFace", "Face", e == 2 ? "whole" : "features",
                       {{"features", "Animal's eyes"}, {"whole", "Whole face"}});
    } else if (kind == Murrel) {
      AddChoiceControl(list, "shapeFace", "Face", e == 2 ? "whole" : "features",
                       {{DefaultFeaturePair.id, DefaultFeaturePair.label}, {"whole", "Whole face"}});
    } else {
      AddChoiceControl(list, "shapeFace", "Face", e == 2 ? "whole" : e == 1 ? "googly" : "features",
                       {{"features", "Eyes and mouth"}, {"googly", "Googly eyes"}, {"whole", "Whole face"}});
    }
  }
  // Offered only with a photo face, so SetChoice can't be made to change these two while another
  // face is worn.
  if (photo) {
    AddChoiceControl(list, "eyes", "Eyes", c.photoFaceFit.photoEyes ? "photo" : "mine",
                     {{"photo", "Photo eyes"}, {"mine", "My eyes"}});
    AddChoiceControl(list, "mouth", "Mouth", c.photoFaceFit.photoMouth ? "photo" : "mine",
                     {{"photo", "Photo mouth"}, {"mine", "My mouth"}});
  }
  static const std::vector<ControlOption> Looks{
      {"none", "None"}, {"natural", "Natural"}, {"glam", "Glam"}, {"bold", "Bold"}, {"glamour", "Glamour"}};
  // The clamp keeps a stored look outside 0 to 4 from indexing past the five entries.
  AddChoiceControl(list, "look", "Touch-up", Looks[static_cast<size_t>(std::clamp(c.look, 0, 4))].id, Looks);
  // Style and strength have nothing to act on without a look, so they appear once one is chosen.
  if (c.look != NoLook) {
    AddChoiceControl(list, "lookStyle", "Style", c.masculine ? "masculine" : "feminine",
                     {{"feminine", "Feminine"}, {"masculine", "Masculine"}});
    AddSliderControl(list, "lookStrength", "Strength", "Light", "Strong", c.lookStrength, 0, 1.5);
  }
  return list;
}

// Unchanged choices and lists give the same text again, which lets PushRemoteState find a change
// by comparing strings.
std::string BuildRemoteState() {
  const UiChoicesRecord& c = UiChoices;
  std::string out = "{\"t\":\"state\",\"computer\":" + JsonQuote(ComputerName()) + ",\"effect\":" + JsonQuote(EffectId());
  // With no photo face or no scene the member is null, not an empty string, so the phone can tell
  // none from an id.
  out += ",\"face\":" + (PhotoFaceWorn() ? JsonQuote(c.ownFaceId) : std::string("null"));
  out += ",\"scene\":" + (c.currentSceneId.empty() ? std::string("null") : JsonQuote(c.currentSceneId));
  out += std::string(",\"toggles\":{\"bodyless\":") + (c.floatingHead ? "true" : "false") + "}";
  out += ",\"filters\":[";
  for (size_t row = 0; row < BuiltInFaces.size(); ++row) {
    if (row) out += ',';
    out += "{\"id\":" + JsonQuote(BuiltInFaceIds[row]) + ",\"title\":" + JsonQuote(BuiltInFaces[row].label) + "}";
  }
  // The comma comes first in each entry because the built-in filters stand before these in the
  // same array.
  for (const std::string& id : ContentLists.animalFaces)
    out += ",{\"id\":" + JsonQuote("animal:" + id) + ",\"title\":" + JsonQuote(AnimalTitle(id)) + "}";
  out += "],\"controls\":[";
  const std::vector<RemoteControl> controls = BuildRemoteControls();
  for (size_t i = 0; i < controls.size(); ++i) {
    if (i) out += ',';
    out += ControlJson(controls[i]);
  }
  out += "],\"scenes\":[";
  // Entry 0 is left out of what the phones are shown, which is why the comma test is against 1 and
  // not 0.
  for (size_t i = 1; i < ContentLists.scenes.size(); ++i) {
    if (i > 1) out += ',';
    out += "{\"id\":" + JsonQuote(ContentLists.scenes[i].id) + ",\"name\":" + JsonQuote(ContentLists.scenes[i].name) + "}";
  }
  out += "],\"faces\":[";
  bool first = true;
  for (const std::string& id : OwnFaceList()) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + JsonQuote(id) + "}";
  }
  return out + "]}";
}

// Does nothing without a greeted phone or a live link, which also spares the work of collecting
// the pictures.
void PushRemoteState() {
  if (PhoneRemote.connections.empty() || RemoteRelay().State() != RelayLink::Connected) return;
  std::string state = BuildRemoteState();
  if (state != PhoneRemote.lastState) {
    PhoneRemote.lastState = state;
    SendToPhone(RemoteRelay(), "*", state);
  }
  for (const auto& [kind, items] : CollectPhoneThumbnails()) {
    std::map<std::string, std::string> fresh;
    for (const auto& [id, picture] : items) {
      // An id not sent before is created here as empty text, so its picture differs and counts as
      // new.
      std::string& sent = PhoneRemote.sentThumbnails[kind + "/" + id];
      if (sent == picture) continue;
      sent = picture;
      fresh.emplace(id, picture);
    }
    // Sends only the new and changed pictures; when there are none, SendThumbsMessage returns
    // without a message.
    SendThumbsMessage("*", kind, fresh);
  }
}

// Gathers pictures by kind ("scene", "face", "filter") and then by the ids used in the state. An
// item whose picture can't be had is left out, not sent empty.
std::map<std::string, std::map<std::string, std::string>> CollectPhoneThumbnails() {
  std::map<std::string, std::map<std::string, std::string>> pictures;
  const auto add = [&](const char* kind, const std::string& id, std::string picture) {
    if (!picture.empty()) pictures[kind][id] = std::move(picture);
  };
  for (const SceneEntry& scene : ContentLists.scenes)
    if (const std::filesystem::path path = ScenePicturePath(scene.id); !path.empty())
      add("scene", scene.id, CachedPhoneThumbnail(path, false, false));
  const std::filesystem::path faces = FacesFolder();
  for (const std::string& id : OwnFaceList()) {
    // The id becomes part of a path below, so one that is not a plain file name is passed over.
    if (faces.empty() || !IsPlainFileName(id)) continue;
    std::filesystem::path path = FaceThumbPath(id);
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) {
      // Without a ready thumbnail the cut-out is tried, then the photo itself: for "cat.jpg" that
      // is "cat.jpg.cut.png" and then "cat.jpg".
      path = faces / (id + ".cut.png");
      if (!std::filesystem::exists(path, error)) path = faces / id;
    }
    add("face", id, CachedPhoneThumbnail(path, false, false));
  }
  const std::filesystem::path exe = ExeFolder();
  for (size_t row = 0; row < BuiltInFaces.size(); ++row)
    if (BuiltInFaces[row].picture)
      add("filter", std::string(BuiltInFaceIds[row]),
          CachedPhoneThumbnail(exe / BuiltInFaces[row].picture, true, BuiltInFaces[row].effect == GooglyMurrel));
  for (const std::string& id : ContentLists.animalFaces) {
    const std::filesystem::path thumb = figures::AnimalFaceThumbFile(id);
    if (!thumb.empty()) add("filter", "animal:" + id, CachedPhoneThumbnail(thumb, true, false));
  }
  return pictures;
}

// Encodes a file only when its write time differs from the remembered one, so the frequent pushes
// cost little more than a look at each file's time.
std::string CachedPhoneThumbnail(const std::filesystem::path& path, bool filter, bool googly) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return {};
  // The mark keeps the version with painted eyes apart from the plain one of the same file. The
  // filter flag is not in the key, so a path must be asked for with one value of it.
  const std::string key = path.string() + (googly ? "?g" : "");
  auto& cache = PhoneThumbnailCache();
  if (const auto found = cache.find(key); found != cache.end() && found->second.time == time) return found->second.picture;
  // The time was read before encoding, so a file replaced meanwhile shows another time at the next
  // call and is encoded again.
  std::string picture = EncodePhoneThumbnail(path, filter, googly);
  cache[key] = {time, picture};
  return picture;
}

// Makes a base64 JPEG, or empty text if a step fails. A filter is scaled up or down to fit 192 and
// set on a square of 240; other pictures keep their shape and are only ever shrunk, to fit 240.
std::string EncodePhoneThumbnail(const std::filesystem::path& path, bool filter, bool googly) {
  picture::BgraPicture decoded;
  std::unique_ptr<picture::Decoder> decoder;
  if (Failed(OpenPictureDecoder(path, decoder)) || Failed(decoder->DecodeFrame(0, decoded))) return {};
  const int w = decoded.width, h = decoded.height;
  if (w <= 0 || h <= 0) return {};
  const double limit = filter ? 192 : 240;
  // The smaller ratio wins so that both sides fit: a photo of 480 × 320 gets min(0.5, 0.75) = 0.5
  // and becomes 240 × 160.
  double s = std::min(limit / w, limit / h);
  if (!filter) s = std::min(s, 1.0);
  // A very long, thin picture could round to 0 on its short side; at least one pixel is kept.
  const int scaledWidth = std::max(1L, std::lround(w * s)), scaledHeight = std::max(1L, std::lround(h * s));
  const std::vector<uint8_t> scaled = Resample(decoded, scaledWidth, scaledHeight);
  const int canvasWidth = filter ? 240 : scaledWidth, canvasHeight = filter ? 240 : scaledHeight;
  const int x0 = filter ? (240 - scaledWidth) / 2 : 0;
  // Sits a little above the middle: a filter 192 high leaves 48, half of that less 9.6 is 14.4, so
  // it starts at row 14.
  const int y0 = filter ? std::max(0, static_cast<int>((240 - scaledHeight) / 2 - 9.6)) : 0;
  std::vector<uint8_t> canvas(static_cast<size_t>(canvasWidth) * canvasHeight * 3, 33);
  for (int y = 0; y < scaledHeight; ++y)
    for (int x = 0; x < scaledWidth; ++x) {
      const uint8_t* p = &scaled[(static_cast<size_t>(y) * scaledWidth + x) * 4];
      uint8_t* q = &canvas[(static_cast<size_t>(y + y0) * canvasWidth + (x + x0)) * 3];
      // Lays the picture over the grey 33, taking its colours as already multiplied by alpha. A
      // clear pixel gives 33, a solid one its own colour, and alpha 128 adds 127 * 33 / 255 = 16
      // of the grey. The cap stops a sum above 255 from wrapping round.
      for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>(std::min(255, p[k] + (255 - p[3]) * 33 / 255));
    }
  // Painted after the blending, on the three-byte canvas, with the picture's place passed on so
  // that the eyes sit on the face and not on the margin.
  if (googly) PaintGooglyEyes(canvas, canvasWidth, canvasHeight, x0, y0, scaledWidth, scaledHeight);
  std::vector<uint8_t> jpeg;
  if (Failed(picture::EncodeJpeg(canvas.data(), canvasWidth, canvasHeight, canvasWidth * 3, picture::Layout::Bgr, 0.7f,
                                 jpeg)))
    return {};
  return Base64Encode(jpeg.data(), jpeg.size());
}

// Writes the pictures of one kind as one message, to a single connection from Greet or to "*" from
// PushRemoteState.
void SendThumbsMessage(std::string_view to, std::string_view kind, const std::map<std::string, std::string>& items) {
  if (items.empty()) return;
  std::string out = "{\"t\":\"thumbs\",\"kind\":" + JsonQuote(kind) + ",\"items\":{";
  bool first = true;
  for (const auto& [id, picture] : items) {
    if (!first) out += ',';
    first = false;
    // The id is quoted as foreign text; the picture is base64, whose characters need no escaping
    // in JSON.
    out += JsonQuote(id) + ":\"" + picture + "\"";
  }
  SendToPhone(RemoteRelay(), to, out + "}}");
}
