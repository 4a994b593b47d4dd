// The user's choices: the record the panels, the preview and the actions change, the
// settings file that remembers it ("settings.ini" in the user's folder), the step that pushes
// it into the engine, the action dispatcher and the undo history of placements.
//
// Threads: UI thread only (LoadSettings on the first thread before the window and the engine
// exist). Nothing here is locked; the engine is reached through its setters.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "library/library.h"
#include "media/media.h"
#include "ui/toolkit.h"

// The own photo face's fit is the library's record, read and written by its LoadFaceFit and
// SaveFaceFit.
using PhotoFaceFitRecord = PhotoFaceFit;

// Where the photo face sits: what an undo takes back of its fit.
struct PhotoFacePlacement {
  float x = 0;
  float y = 0;
  float tilt = 0;
  bool operator==(const PhotoFacePlacement&) const = default;
};

struct UiChoicesRecord {
  int32_t faceKind = Murrel;
  std::string animalFace;
  std::string ownFaceId;
  ItemFit faceFit;
  PhotoFaceFitRecord photoFaceFit;
  int32_t look = NoLook;
  bool masculine = false;
  float lookStrength = 1.0f;
  std::string paint;
  std::string model;
  std::string startModel;  // the model ApplyChoices applied last
  std::map<std::string, ModelFit> modelFits;
  std::array<std::string, 4> wearItems;  // hair, hat, glasses, beard
  std::array<ItemFit, 4> wearFits;
  std::string torso;
  ItemFit torsoFit;
  bool floatingHead = false;
  float headSize = 1.0f;
  std::string backgroundId = "none";
  std::string lastBackground = "blur";
  float cutEdge = 0.35f;
  float cutEdgeBlend = 0.5f;
  bool greenScreen = false;
  bool maskOpen = false;
  int32_t propGroup = 0;
  int32_t screenColor = 0;  // 0 Auto, 1 Green, 2 Blue
  float keyStrength = 0.5f;
  std::vector<PropPlacement> placedProps;
  std::string visitor;
  ItemFit visitorFit;
  float visitorEvery = 15.0f;
  bool visitorGhost = false;
  ItemFit subjectFit;  // size, left/right, up/down, tilt in radians
  std::string currentSceneId;
  int32_t selectedPreviewObject = -1;
  std::string cameraName;
  int32_t cameraQuality = 0;
  bool mirrorPreview = true;
  bool filtersOn = true;
  bool verticalVideo = false;
  std::string micId;
  std::string micName;
  float loopSeconds = 10.0f;
  bool miniStrip = false;
  int32_t currentTab = 0;
  float videoVolume = 0.5f;
  float clipVolume = 1.0f;
  float micVolume = 1.0f;
  bool muteMicForClip = true;
  float autoLevel = 1.0f;
  float slideVolume = 0.8f;
  float plainBgVolume = 0.0f;
  bool mixerOpen = false;
  std::vector<AudioOutput> audioOutputs;
  int32_t prompterFont = 0;
  float prompterSize = 34.0f;
  float prompterSpacing = 0.35f;
  float prompterSpeed = 40.0f;
};
extern UiChoicesRecord UiChoices;
// While set, SaveSettings writes nothing (the UI self-test's own changes).
extern bool SaveSuppressed;
// The teleprompter's showing flag and the current script's id, kept as the file holds them.
extern bool PrompterShowing;
// Whether the teleprompter follows the voice, as the window shows it (not remembered).
extern bool PrompterFollowing;
extern std::string PrompterScriptId;

// The presenter's slides: backgrounds of the backgrounds folder by file name, shown one after
// the other, and the switches of the Presenter panel. Kept in settings.ini [presenter] by the
// panels' presenter slides (loaded after LoadSettings, saved on every change).
struct PresenterSlidesRecord {
  std::vector<std::string> slides;     // show order, each name once
  std::vector<std::string> slideOnly;  // sorted: backgrounds that exist only as slides
  bool loop = false;                   // the slide's video plays again and again
  bool advance = false;                // a slide's video that ends shows the next slide
  bool arms = true;                    // pointing arms
};
extern PresenterSlidesRecord PresenterSlides;

// ---------------------------------------------------------------------------------------
// The lists of what exists on disk, which stored ids are checked against. Refreshed by the
// Refresh functions; each is sorted.

struct SceneEntry {
  std::string id;
  std::string name;
};
// The built-in scenes' ids start with "builtin.".
bool IsBuiltinScene(std::string_view id);
// A scene's picture: a built-in's own "scene_<name>.jpg" beside the program, else the saved
// scene's ScenesFolder() + id + ".bmp"; empty for an id that is no plain file name.
std::filesystem::path ScenePicturePath(const std::string& id);
// Own faces, own models, backgrounds, visitors and torsos are the content library's lists.
struct ContentListsRecord {
  std::vector<std::string> animalFaces;  // downloaded animal faces
  std::vector<SceneEntry> scenes;  // the built-ins first
  std::vector<std::string> props;  // PropsList
  std::vector<std::string> propTitles;
};
extern ContentListsRecord ContentLists;
void RefreshAnimalFaceList();
// The built-ins, then the saved scenes of scenes.ini. The first call of the run also takes
// `quillvane` / `scene` into CurrentSceneId when that scene is listed.
void RefreshSceneList();
// Saved scenes and the choices: the current choices written into a scene's section with the
// preview's picture beside it, and a saved scene read back over them (with its cross-fade,
// CurrentSceneId and the status line). The caller commits.
void WriteCurrentScene(const std::string& id);
void SaveSceneThumbnail(const std::string& id);
void ApplySavedScene(const SceneEntry& scene);

// The model's ".glb" file: the user's "mine…" models in their folder, the others beside the
// program; empty for an empty id or one that is no plain file name.
std::filesystem::path ModelFileOfChoice(const std::string& id);
// The chosen background's file: empty for "none", "blur" and an id that names no file.
std::filesystem::path BackgroundFilePath();
// The item in effect in a wear slot: empty when the face takes no wear; hair "bald" counts
// as none unless the face is the user's own.
std::string WornItemName(int32_t slot);

// ---------------------------------------------------------------------------------------
// The settings file.

// FormatFit, "%.3f %.3f %.3f %.3f" with the scale first, is the content library's.
// Entries joined by ';', each the name and " %.4f %.4f %.4f %.2f %.3f %.2f" (x, y, size,
// turn, walk, phase); the parser needs a name and three numbers and skips other entries.
std::string FormatSettingsProps(const std::vector<PropPlacement>& props);
std::vector<PropPlacement> ParseSettingsProps(std::string_view text);
// Reads four numbers into `fit` when all four are there and the scale is within 0.2..3;
// otherwise leaves it as it was and returns false.
bool ReadFitSetting(std::string_view section, std::string_view key, const std::filesystem::path& file, ItemFit& fit);
// Section `prompter`: empty or missing gives the default, else the number clamped.
float ReadPrompterNumber(const std::filesystem::path& file, std::string_view key, float defaultValue, float min,
                         float max);
// One key; a failed write is ignored (the next save writes everything again).
void WriteSetting(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::string_view value);
// The own photo face's fit, section "face." + OwnFaceId.
void SaveFaceFit();
void LoadFaceFit();
void SaveSettings();
// LoadSettings (ui.h) with the raw command line given, for the "--mixer" test.
void LoadSettingsWith(EngineOptions& options, std::string_view rawCommandLine);

// ---------------------------------------------------------------------------------------
// Choices to the engine and the actions.

// Puts the prop into the room, beside those there, as one undo step.
void AddProp(const std::string& name);
// Runs one action as a click on a region of that kind and index does (the phone's commands
// come through here too), its commit included.
void RunAction(const HitRegion& region);
// Pushes every choice into the engine in its fixed order; never saves or repaints.
void ApplyChoices();
// Remembers the last background, applies, saves when asked and repaints.
void CommitChoices(bool save);
// A change of the choices, then CommitChoices: how code beside the window (the phone's
// commands) changes them.
void ChangeChoices(const std::function<void(UiChoicesRecord& choices)>& change, bool save);
// Wears the own photo face of that id: the fit of the face worn so far is saved and the new
// one's read. No commit.
void WearOwnPhotoFace(const std::string& id);
// The model load the user can cancel goes back to these.
extern std::string ModelBeforeLoad;
extern int32_t EffectBeforeModel;
// The chosen model's Detail: 0 Fast, 1 Balanced, 2 Sharp (stored as 1..3 in its fit's 13th
// value; otherwise this computer's default).
int32_t ModelDetailLevel();
// Whether the current choices use the preview object of that id (0 face, 1 to 4 the worn
// items, 5 body, 6 visitor, 7 "You", 100 + n prop n).
bool IsPreviewObjectInUse(int32_t id);
// The chosen face's shape: 0 features, 1 googly, 2 whole, 3 mouth; kept per face under its
// key ("animal-" + id for an animal face, else the face kind) in section "shapeFaces".
std::string ShapeFacesKey();
int32_t ShapeFacesMode();
void SetShapeFacesMode(int32_t mode);
// The one-line status under the preview is UiStatusText (ui.h).

// ---------------------------------------------------------------------------------------
// Undo of placements.

struct UndoSnapshot {
  int32_t faceKind = 0;
  std::string torso;
  std::string visitor;
  std::array<std::string, 4> wornItems;
  ItemFit faceFit;
  std::array<ItemFit, 4> wearFits;
  ItemFit torsoFit;
  ItemFit visitorFit;
  ItemFit subjectFit;
  PhotoFacePlacement photoFacePlacement;  // its looks are not undone
  std::vector<PropPlacement> placedProps;
  bool restoreRemoved = false;
};
UndoSnapshot CaptureUndoSnapshot();
bool SnapshotsEqual(const UndoSnapshot& a, const UndoSnapshot& b);
// Records the present as a step, just before a change. With coalesce, a call within 700 ms
// of the one before joins that step.
void PushUndo(bool coalesce, bool restoreRemoved);
void Undo();
void Redo();
void ApplyUndoSnapshot(const UndoSnapshot& snapshot);
// Takes the selected preview object out as one step; false when nothing was taken out.
bool RemoveSelectedObject();
// Some recorded step differs from the present (the undo button is enabled).
bool UndoAvailable();
// The history's milliseconds; tests put a clock of their own here.
extern std::function<uint64_t()> UndoClock;
// Both stacks, oldest first; for the chips and the tests.
const std::vector<UndoSnapshot>& UndoSteps();
const std::vector<UndoSnapshot>& RedoSteps();
void ClearUndoHistory();
