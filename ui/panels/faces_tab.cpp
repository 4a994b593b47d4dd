// The Faces tab: the title, the rows around the face, the face grid, the chosen face's
// options and the 3D models. Immediate mode: everything is drawn from the choices and the
// lists at every paint, and every clickable thing pushes its region.
#include "ui/panels/faces_tab.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/base.h"
#include "engine/engine.h"
#include "library/downloads.h"
#include "library/library.h"
#include "library/own_items.h"
#include "ui/choices.h"
#include "ui/panels/gallery_pictures.h"
#include "ui/panels/model_thumbnails.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Posted by Draw3DSection and handled by HandleFacesTabMessage, so the message box does not open
// in the middle of a paint.
constexpr uint32_t MsgCheckModelLimits = 0x8000 + 31;
constexpr gfx::Colour TileColour = White(0.06f), TileHoverColour = White(0.11f);

// What the tab keeps between paints.
struct TabMemory {
  // The engine's change counter as last seen; a different value means that the worn model's tile
  // picture has to be made anew.
  int32_t lastModelChange = 0;
  std::string lastFailedModel;  // the model whose failure was reported last
};
TabMemory Memory;

// One tile of the face grid: 0 a built-in row, 1 an installed animal face, 2 a face pack to
// download; the index is the row, the position in the animal faces or in PackCatalog.
struct FaceTile {
  int32_t kind = 0;
  int32_t index = 0;
};

// The animal faces by the list the actions index, with their titles.
const std::vector<std::string>& AnimalFaces() { return ContentLists.animalFaces; }

// Looks the id up in AnimalFaceList, whose titles run parallel to it. An id without a title gets
// its own name with the first letter raised, so "fox" becomes "Fox"; a first character outside a
// to z stays as it is.
std::string AnimalTitle(const std::string& id) {
  const std::vector<std::string>& ids = AnimalFaceList();
  const auto it = std::find(ids.begin(), ids.end(), id);
  // For an id that is not found this is the list's size, which is why the next line tests the
  // iterator as well as the title count.
  const size_t at = static_cast<size_t>(it - ids.begin());
  if (it != ids.end() && at < AnimalFaceTitles().size()) return AnimalFaceTitles()[at];
  std::string title = id;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

bool IsFacePack(const PackEntry& entry) { return entry.kind == "face"; }

// Orders the grid: the built-in rows with the murrel-like faces right behind the googly murrel,
// then the other installed animals, then the other packs to download. The murrel-like faces follow
// the catalog whether installed or not, so a tile keeps its place when its download is finished.
// animalPlaced and packPlaced keep a face from appearing twice.
std::vector<FaceTile> BuildFaceTiles() {
  const std::vector<PackEntry>& catalog = PackCatalog();
  const std::vector<std::string>& animals = AnimalFaces();
  std::vector<bool> animalPlaced(animals.size(), false);
  // Both hold positions in the catalog. The set runs in ascending order, so the packs left for the
  // end come out in catalog order.
  std::set<size_t> toDownload, packPlaced;
  for (size_t i = 0; i < catalog.size(); ++i)
    if (IsFacePack(catalog[i]) && !IsPackInstalled(catalog[i])) toDownload.insert(i);

  std::vector<FaceTile> murrels;
  for (size_t i = 0; i < catalog.size(); ++i) {
    const PackEntry& entry = catalog[i];
    if (!IsFacePack(entry) || entry.id.rfind("face_", 0) != 0) continue;
    // Drops the five characters of "face_": the pack "face_coffeebean" belongs to the installed
    // face "coffeebean".
    const std::string name = entry.id.substr(5);
    if (!IsMurrelLikeFace(name)) continue;
    bool placed = false;
    // An installed face goes before its download tile, and placed then keeps the pack from being
    // offered as well. A second catalog entry of the same name finds the face already taken.
    for (size_t a = 0; a < animals.size() && !placed; ++a) {
      if (animalPlaced[a] || animals[a] != name) continue;
      animalPlaced[a] = placed = true;
      murrels.push_back({1, static_cast<int32_t>(a)});
    }
    if (!placed && toDownload.count(i) && !packPlaced.count(i)) {
      packPlaced.insert(i);
      murrels.push_back({2, static_cast<int32_t>(i)});
    }
  }
  // Murrel-like faces that are installed but have no catalog entry follow the ones that have.
  for (size_t a = 0; a < animals.size(); ++a) {
    if (animalPlaced[a] || !IsMurrelLikeFace(animals[a])) continue;
    animalPlaced[a] = true;
    murrels.push_back({1, static_cast<int32_t>(a)});
  }

  std::vector<FaceTile> tiles;
  for (size_t row = 0; row < BuiltInFaces.size(); ++row) {
    tiles.push_back({0, static_cast<int32_t>(row)});
    // BuiltInFaces has to contain this row: the murrels are already marked as placed, so the loops
    // below skip them and this is their one way into the grid.
    if (BuiltInFaces[row].effect == GooglyMurrel) tiles.insert(tiles.end(), murrels.begin(), murrels.end());
  }
  for (size_t a = 0; a < animals.size(); ++a)
    if (!animalPlaced[a]) tiles.push_back({1, static_cast<int32_t>(a)});
  for (const size_t i : toDownload)
    if (!packPlaced.count(i)) tiles.push_back({2, static_cast<int32_t>(i)});
  return tiles;
}

// The inset of 1.5 is half the line's width of 3, so the ring stays within the tile.
void DrawRing(float x, float t, float c) {
  StrokeRoundedRect({x + 1.5f, t + 1.5f, x + c - 1.5f, t + c - 1.5f}, AccentColour, 10, 3);
}

// The text ends 21 below the tile, within the 22 that the grid adds to the clickable area for it.
void DrawLabelBox(std::string_view label, float x, float t, float c, bool selected) {
  DrawTextInRect(label, SmallFormat, {x - 4, t + c + 3, x + c + 4, t + c + 21}, selected ? TextColour : DimTextColour,
                 1, false);
}

void DrawGooglyEyes(float x, float t, float c) {
  const float e = 0.2f * c, cx = x + c / 2, cy = t + 0.4f * c;
  for (const int side : {-1, 1}) {
    const gfx::Point eye{cx + side * 0.625f * e, cy};
    FillCircle(eye, 0.5f * e, White(1));
    const float shift = side < 0 ? 0.12f * e : -0.08f * e;
    FillCircle({eye.x + shift, eye.y + 0.15f * e}, 0.25f * e, gfx::Colour{0, 0, 0, 1});
    StrokeRoundedRect({eye.x - 0.5f * e, eye.y - 0.5f * e, eye.x + 0.5f * e, eye.y + 0.5f * e}, gfx::Colour{0, 0, 0, 0.5f},
                      0.5f * e, 1);
  }
}

// The id becomes part of a path, so one that is not a plain file name gets the empty picture, as
// does a missing faces folder.
const gfx::Bitmap& OwnFacePicture(const std::string& id) {
  const fs::path folder = FacesFolder();
  if (folder.empty() || !IsPlainFileName(id)) return GalleryPicture({});
  std::error_code error;
  // The thumbnail once the engine wrote it, else the cut-out, else the photo itself; each is
  // looked for at every paint, so a picture written since the last one shows at the next
  // (the window repaints every second). One that does not read gives way to the next.
  for (const fs::path& file : {FaceThumbPath(id), folder / (id + ".cut.png"), folder / id}) {
    // The form with an error code does not throw, so a folder that cannot be read counts as a
    // missing picture and the paint goes on.
    if (file.empty() || !fs::exists(file, error)) continue;
    if (const gfx::Bitmap& picture = GalleryPicture(file); !picture.Empty()) return picture;
  }
  return GalleryPicture({});
}

const gfx::Bitmap& AnimalFacePicture(const std::string& id) {
  const fs::path packs = PacksFolder();
  return GalleryPicture(packs.empty() ? fs::path() : packs / "faces" / ("face_" + id + "_thumb.jpg"));
}

// Lays three lists out as one run of tiles: the built ones, the user's photos and a last tile that
// adds a photo. Each j is turned back into an action and that action's own index. With a panel
// width of 320 a cell is 100, so j = 4 lies in the second column and second row, at L + 110 and y
// + 132.
void DrawFaceGrid(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const float L = PanelX, W = PanelWidth;
  const std::vector<FaceTile> tiles = BuildFaceTiles();
  const std::vector<std::string>& ownFaces = OwnFaceList();
  const size_t n = tiles.size() + ownFaces.size() + 1;
  const float cell = (W - 20) / 3;
  for (size_t j = 0; j < n; ++j) {
    const float x = L + static_cast<float>(j % 3) * (cell + 10), t = y + static_cast<float>(j / 3) * (cell + 32);
    const gfx::Rect tile{x, t, x + cell, t + cell};
    const gfx::Rect inset{x + 6, t + 6, x + cell - 6, t + cell - 6};
    const gfx::Rect labelled{x, t, x + cell, t + cell + 22};
    // Stays like this for the last j, which lies beyond both lists; the switch draws it under
    // default.
    ActionId kind = ActionId::AddOwnFace;
    int32_t index = 0;
    if (j < tiles.size()) {
      const FaceTile& face = tiles[j];
      kind = face.kind == 0 ? ActionId::BuiltInFace : face.kind == 1 ? ActionId::AnimalFace : ActionId::DownloadPack;
      index = face.index;
    } else if (j < tiles.size() + ownFaces.size()) {
      kind = ActionId::OwnPhotoFace;
      index = static_cast<int32_t>(j - tiles.size());
    }
    // The hover test needs the same kind and index as the region pushed below, otherwise the wrong
    // tile lights up.
    FillRoundedRect(tile, IsHovered(kind, index) ? TileHoverColour : TileColour, 10);
    bool selected = false;
    switch (kind) {
      case ActionId::BuiltInFace: {
        const BuiltInFace& row = BuiltInFaces[static_cast<size_t>(index)];
        // A worn 3D model leaves faceKind at MyFace, so the plain face's tile is ringed only while
        // there is no model.
        selected = c.faceKind == row.effect && !(row.effect == MyFace && !c.model.empty());
        if (row.bitmap) DrawPictureFitted(row.bitmap, inset, 1);
        else DrawTextInRect("\uE77B", IconLargeFormat, tile, DimTextColour, 1, false);
        if (row.effect == GooglyMurrel) DrawGooglyEyes(x, t, cell);
        DrawLabelBox(row.label, x, t, cell, selected);
        PushHitRegion(labelled, kind, index);
        break;
      }
      case ActionId::AnimalFace: {
        const std::string& id = AnimalFaces()[static_cast<size_t>(index)];
        selected = c.faceKind == Animal && c.animalFace == id;
        DrawPictureFitted(AnimalFacePicture(id), inset, 1);
        DrawLabelBox(AnimalTitle(id), x, t, cell, selected);
        PushHitRegion(labelled, kind, index);
        break;
      }
      case ActionId::DownloadPack: {
        const PackEntry& pack = PackCatalog()[static_cast<size_t>(index)];
        DrawPictureFitted(PackThumbnail(pack), inset, 0.8f);
        DrawTileDownloadState(tile, FormatByteSize(PackDownloadSize(pack)), PackDownloadProgress(pack));
        DrawLabelBox(pack.title, x, t, cell, false);
        PushHitRegion(labelled, kind, index);
        break;
      }
      case ActionId::OwnPhotoFace: {
        const std::string& id = ownFaces[static_cast<size_t>(index)];
        selected = c.faceKind == Photo && c.ownFaceId == id;
        DrawRoundedPicture(OwnFacePicture(id), tile, 10);
        // A photo has no label, so its clickable area ends with the tile.
        PushHitRegion(tile, kind, index);
        break;
      }
      default:
        DrawTextInRect("\uE710", IconLargeFormat, tile, AccentColour, 1, false);
        DrawLabelBox("Add yours", x, t, cell, false);
        PushHitRegion(labelled, kind, index);
        break;
    }
    // Drawn last, since the picture would otherwise cover the ring.
    if (selected) DrawRing(x, t, cell);
  }
  // Rounds up to whole rows: 7 tiles give 9 / 3 = 3 rows.
  y += static_cast<float>((n + 2) / 3) * (cell + 32);
}

float Hint(float& y, std::string_view text, float after = 6) {
  const float h = DrawLabel(text, DimTextColour, PanelX, y, PanelWidth);
  y += h + after;
  return h;
}

void Heading(float& y, std::string_view text) {
  DrawTextInRect(text, HeadingFormat, {PanelX, y, PanelX + PanelWidth, y + 22}, TextColour, 0, false);
  y += 30;
}

// Picks the cells that suit the face and marks the current mode. The cell number is not the mode
// everywhere: Whole face is mode 2 but may be cell 1 or 2, so whatever handles FaceShape must
// translate by the same cases as here.
void DrawFaceSection(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const FaceChoice choice{c.faceKind, c.animalFace, c.wearItems};
  const int32_t mode = ShapeFacesMode();
  std::vector<std::string> cells;
  int32_t selected = 0;
  std::string hint = "Whole face: your face, cut out and coloured like the animal.";
  // Has to come before the general Animal case below, which would otherwise take these faces too.
  // My mouth is mode 3 but the second cell, and Whole face is mode 2 but the third; any other mode
  // marks Its mouth.
  if (c.faceKind == Animal && AnimalFaceHasPlainPicture(choice)) {
    cells = {"Its mouth", "My mouth", "Whole face"};
    selected = mode == 3 ? 1 : mode == 2 ? 2 : 0;
  } else if (c.faceKind == Murrel) {
    cells = {"Eyes and mouth", "Whole face"};
    selected = mode == 2 ? 1 : 0;
    hint = "Whole face: your face, cut out and coloured like the murrel.";
  } else if (c.faceKind == Kitten || c.faceKind == Animal) {
    cells = {"Animal's eyes", "Whole face"};
    selected = mode == 2 ? 1 : 0;
  } else {
    cells = {"Eyes and mouth", "Googly eyes", "Whole face"};
    // A mode outside these three marks the nearest cell, so 3 shows as Whole face.
    selected = std::clamp(mode, 0, 2);
    // DrawFacesTab calls this for six kinds only, and the branches above take three of them, so
    // broccoli is what remains after orange and banana.
    const char* name = c.faceKind == Orange ? "orange" : c.faceKind == Banana ? "banana" : "broccoli";
    hint = std::string("Whole face: your face, cut out and coloured like the ") + name + ".";
  }
  DrawSeparator(y);
  Heading(y, "Face");
  DrawChoiceRow(y, cells, static_cast<int32_t>(cells.size()), selected, ActionId::FaceShape);
  Hint(y, hint);
}

// The sliders get pointers into UiChoices itself, so a drag changes the stored fit directly. In
// both rows cell 0 is the photo's part and cell 1 the user's own.
void DrawPhotoOptions(float& y) {
  PhotoFaceFitRecord& fit = UiChoices.photoFaceFit;
  DrawSliderWithReset(y, "\uE77B", "Neck", &fit.neck, "Jaw", "Keep beard", 0, 0, 1, 0);
  DrawSliderWithReset(y, "", "Long hair", &fit.longHair, "None", "To shoulders", 0, 0, 1, 0);
  DrawSeparator(y);
  Heading(y, "Eyes and mouth");
  DrawChoiceRow(y, {"Photo eyes", "My eyes"}, 2, fit.photoEyes ? 0 : 1, ActionId::PhotoEyes);
  DrawChoiceRow(y, {"Photo mouth", "My mouth"}, 2, fit.photoMouth ? 0 : 1, ActionId::PhotoMouth);
  Hint(y, "Photo: the picture's own eyes and lips move with yours. My: yours go on it.");
}

void DrawAdjustButtonRow(float& y) {
  if (const auto& entry = Panels().drawAdjustButton) {
    entry(y, 0);
    return;
  }
  // Without the Adjust panel's own button: the plain button that opens it on the face.
  DrawButton("\uE7C2", "Adjust", ActionId::OpenAdjust, 0, PanelX, y, 30, 0);
  y += 36;
}

void Subheading(float& y, std::string_view text) {
  DrawTextInRect(text, BodySemiboldFormat, {PanelX, y, PanelX + PanelWidth, y + 20}, TextColour, 0, false);
  y += 24;
}

// Needs the report of a model that is loaded, since the mouth cells depend on its rig. The mouth
// styles count from 1 as Built-in, Hinge, Stretch and Hole; a file without a rig leaves out the
// first.
void DrawModelOptions(float& y, const EngineModelReport& report) {
  const UiChoicesRecord& c = UiChoices;
  const float L = PanelX;
  Subheading(y, "Mouth");
  const bool rig = report.mouthRig;
  int32_t& offset = UiMouthChoiceBase();
  // The style of the first cell, kept outside this function so that a click on a cell can be
  // turned back into a style. It has to be set whenever the cells change: the second cell is Hinge
  // with a rig and Stretch without one.
  offset = rig ? 1 : 2;
  std::vector<std::string> cells = rig ? std::vector<std::string>{"Built-in", "Hinge", "Stretch", "Hole"}
                                       : std::vector<std::string>{"Hinge", "Stretch", "Hole"};
  // A model without a stored fit reads as 0, and looking it up this way adds no entry while
  // painting.
  const auto fit = c.modelFits.find(c.model);
  const int32_t stored = fit == c.modelFits.end() ? 0 : static_cast<int32_t>(fit->second.mouthStyle);
  // A stored style from 2 up wins even over the file's own rig; 0 and 1 leave the choice to the
  // file. With 0 stored, no rig and no hinge default this gives 3, and less the offset of 2 the
  // Stretch cell is marked.
  const int32_t effective = stored >= 2 ? stored : rig ? 1 : report.hingeDefault ? 2 : 3;
  DrawChoiceRow(y, cells, static_cast<int32_t>(cells.size()), std::max(0, effective - offset), ActionId::ModelMouth);
  Hint(y, rig ? "This file has its own mouth rig."
              : "No mouth rig in this file. Hinge swings a jaw, Stretch follows your lips, Hole shows your own mouth.");

  Subheading(y, "Detail");
  DrawChoiceRow(y, {"Fast", "Balanced", "Sharp"}, 3, ModelDetailLevel(), ActionId::ModelDetail);
  Hint(y, "Sharp shows finer hair and edges but takes more of the computer's time on every frame.");

  // Cutting is offered only for models whose id starts with "mine".
  if (c.model.rfind("mine", 0) != 0) return;
  const bool loading = ReadModelStatus().active;
  DrawTextInRect("Cut", BodySemiboldFormat, {L, y + 4, L + 40, y + 24}, TextColour, 0, false);
  const char* label = "Paint and Face\u2026";
  const float width = MeasureText(label, SmallFormat, false, 300).width + 24;
  const gfx::Rect button{L + 44, y, L + 44 + width, y + 28};
  FillRoundedRect(button,
                  loading                               ? TileColour
                  : IsHovered(ActionId::OpenCutTool, 0) ? TileHoverColour
                                                        : White(0.09f),
                  7);
  DrawTextInRect(label, SmallFormat, button, loading ? DimTextColour : TextColour, 1, false);
  // While a model loads the button is drawn grey and pushes no region, so the cut tool cannot be
  // opened on it.
  if (!loading) PushHitRegion(button, ActionId::OpenCutTool, 0);
  y += 34;
  Hint(y, "Turn the model, paint what to keep and what to cut away, and place its face (eyes and mouth).");
}

// Draws a row with None and the catalogue's models, then the user's imports, then what there is to
// say about the worn model. The report is read once at the top, so the picture reset, the triangle
// line and the options all speak of the same model state.
void Draw3DSection(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const float L = PanelX, W = PanelWidth;
  const EngineModelReport report = EngineLoadedModelReport();
  // Comes before the tiles are drawn, so the old picture is already gone in this paint.
  // Remembering the counter limits the reset to once per change; otherwise every paint would throw
  // the picture away.
  if (report.changeCounter != Memory.lastModelChange) {
    Memory.lastModelChange = report.changeCounter;
    if (!c.model.empty()) ResetModelThumbnail(c.model);
  }
  // Four columns with three gaps of 10: a panel width of 320 gives 72.5.
  const float m = (W - 30) / 4;
  DrawModelTile(0, "None", L, y, m);
  // These share the first row with None and y moves on by one row only, so the panel has room for
  // three catalogue models.
  for (size_t row = 0; row < HeadModelCatalogue.size(); ++row)
    DrawCatalogueTile(static_cast<int32_t>(row), L + static_cast<float>(row + 1) * (m + 10), y, m);
  y += m + 32;

  DrawTextInRect("Import your model", BodySemiboldFormat, {L, y, L + W, y + 22}, TextColour, 0, false);
  const float findWidth = MeasureText("Find models", BodyFormat, false, 600).width + 24;
  DrawButton("", "Find models", ActionId::FindModelsOnline, 0, L + W - findWidth, y - 3, 28, findWidth);
  y += 28;

  const std::vector<std::string>& models = OwnModelList();
  const size_t n = models.size() + 1;
  for (size_t j = 0; j < n; ++j) {
    const float x = L + static_cast<float>(j % 4) * (m + 10), t = y + static_cast<float>(j / 4) * (m + 32);
    if (j < models.size()) {
      // Tile 0 is None, so the first import is 1; the action's index has the same shift.
      DrawModelTile(static_cast<int32_t>(j + 1), ModelDisplayName(models[j]), x, t, m);
      continue;
    }
    FillRoundedRect({x, t, x + m, t + m}, IsHovered(ActionId::PickModelFile, 0) ? TileHoverColour : TileColour, 10);
    DrawTextInRect("\uE710", IconLargeFormat, {x, t, x + m, t + m}, AccentColour, 1, false);
    DrawTextInRect("Import", SmallFormat, {x - 4, t + m + 3, x + m + 4, t + m + 21}, DimTextColour, 1, false);
    PushHitRegion({x, t, x + m, t + m + 22}, ActionId::PickModelFile, 0);
  }
  // Rounds up to whole rows of four: 4 imports and the Import tile make 5, so (5 + 3) / 4 = 2
  // rows.
  y += static_cast<float>((n + 3) / 4) * (m + 32);

  if (!c.model.empty()) {
    const int32_t F = report.fileTriangles, D = report.drawnTriangles;
    // Says something only when fewer triangles are drawn than the file has; equal counts add no
    // line. A negative file count marks a failed import.
    if (D > 0 && D < F) {
      char text[96];
      std::snprintf(text, sizeof text, "Slimmed from %d to %d triangles", F, D);
      Hint(y, text, 4);
    } else if (F < 0) {
      Hint(y, ModelImportErrorText(c.model), 4);
      // The error text is drawn at every paint, but the message goes out once for a model, or the
      // box would come back with each repaint.
      if (c.model != Memory.lastFailedModel) {
        Memory.lastFailedModel = c.model;
        PostAppMessage(MainWindowHandle(), MsgCheckModelLimits);
      }
    }
  }
  Hint(y, "A 3D model saved as GLB, from Meshy, Blender or a model library. Each import gets its own tile; "
          "right-click one to remove it.");
  // Without drawn triangles there is no mouth or detail to choose yet, so a loading or failed
  // model shows no options.
  if (!c.model.empty() && report.drawnTriangles > 0) DrawModelOptions(y, report);
}

}  // namespace

// The bare word "murrel" counts as well. BuildFaceTiles uses this both for the installed names and
// for the catalog names without their prefix.
bool IsMurrelLikeFace(std::string_view name) {
  return (name.size() >= 6 && name.ends_with("murrel")) || name == "coffeebean";
}

// y is the running cursor: each part draws from it and moves it on, so a part that is left out
// closes up without a gap.
void DrawFacesTab(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const float L = PanelX, W = PanelWidth;
  // The titles follow the animal faces the actions index.
  if (AnimalFaceList() != ContentLists.animalFaces) RefreshAnimalFaceList(UiChoices.animalFace);

  DrawTextInRect("Faces", TitleFormat, {L, y, L + W, y + 30}, TextColour, 0, false);
  y += 44;
  DrawTouchUpRow(y);
  DrawSeparator(y);
  DrawFloatingHeadRow(y);
  // The rows would also draw for a chosen torso; on this tab they appear for the floating head
  // alone.
  if (c.floatingHead) DrawHeadCutoutRows(y);

  DrawFaceGrid(y);
  Hint(y, "Add yours: any picture with a face. Right-click one you added to remove it.", 14);

  // The photo kind without a picture id does not count as a chosen photo, so its options stay
  // hidden.
  const bool photoChosen = c.faceKind == Photo && !c.ownFaceId.empty();
  const int32_t k = c.faceKind;
  if (!photoChosen && (k == Murrel || k == Orange || k == Banana || k == Kitten || k == Animal || k == Broccoli))
    DrawFaceSection(y);
  // Any face or model can be adjusted, photos included; only the bare own face has nothing to
  // place.
  if (k != MyFace || !c.model.empty()) {
    y += 4;
    DrawAdjustButtonRow(y);
  }
  if (photoChosen) DrawPhotoOptions(y);

  DrawSeparator(y);
  Heading(y, "3D Mapping");
  Draw3DSection(y);
}

// What the window's message box shows for a model that failed (MsgCheckModelLimits).
bool HandleFacesTabMessage(ui::AppMessage& message) {
  // False lets HandleFacesMessage go on to the own props.
  if (message.id != MsgCheckModelLimits) return false;
  // The text is made for the model chosen now, not for the one at the time of posting. With no
  // window the message still counts as handled.
  if (ui::Window* window = PanelWindow())
    window->ShowMessage("This model can't be imported", ModelImportErrorText(UiChoices.model), ui::MessageKind::Warning);
  return true;
}
