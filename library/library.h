// The user's content library: the folders under the user folder and the paths of what they
// hold, the lists the galleries show with their display names, the studio backgrounds, the
// rules that tie faces, worn items and torsos together, and the text form of the room's
// props. The downloads (the fetcher, packs and the update) are in library/downloads.h.
//
// Threads: the lists, the shape cache and the remembered torso are state of the UI thread;
// everything that touches them runs there. The path functions, the studio background and
// the props text form may be called from any thread.
//
// Names: own photo faces, backgrounds and models are file names in their folder; props,
// torsos, visitors and animal faces are pack item names (figures::IsPlainItemName). A name
// that came from a file (settings, a scene, the phone) reaches a path only when it is such a
// plain name, so it can never lead out of its folder; any other name gives no path.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "figures/figures.h"

// ---------------------------------------------------------------------------------------
// Content folders and paths. Each call derives its path from SettingsFilePath anew; an empty
// path means there is nothing to read or write (no home folder). Folder functions create the
// folder on every call, ignoring failure, so the later file operation reports it.

std::filesystem::path BackgroundsFolder();
std::filesystem::path ModelsFolder();
std::filesystem::path FacesFolder();
std::filesystem::path ScenesFolder();
// The Packs folder, with its subfolders "props", "visitors", "torsos" and "faces".
std::filesystem::path PacksFolder();
// user folder/FaceThumbs/<id>.png for an own face id (its file name, extension kept: me.jpg
// gives me.jpg.png). Creates nothing; empty for a name that is not a plain file name.
std::filesystem::path FaceThumbPath(std::string_view id);
// user folder/scenes.ini. Creates nothing.
std::filesystem::path ScenesFilePath();
// The ".glb" of a 3D model id (a file name in the models folder without ".glb"). The id
// "adjusttest" stands for the file named by QV_ADJUST_MODEL at start-up when that is set.
std::filesystem::path ModelFilePath(std::string_view id);
// Backgrounds of a web link and of another window, told by their ending (case-sensitive;
// the ending alone is no such name).
bool IsLinkBackground(std::string_view name);
bool IsWindowBackground(std::string_view name);
// One file name, no folder: not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainFileName(std::string_view name);

// ---------------------------------------------------------------------------------------
// Item lists for the galleries. Each Refresh rebuilds its lists whole from the disk; a
// folder that is missing or cannot be listed leaves its list empty. "Sorted" is plain
// code-point order of the text (case-sensitive: "Zebra.png" before "apple.png"). UI thread.

// The user's own 3D models "mine*.glb" of the models folder (ids without ".glb"), oldest
// creation first (equal times by id), with their stored names from settings.ini
// [modelname]; a name of an id no longer listed stays in the map.
void RefreshOwnModelList();
const std::vector<std::string>& OwnModelList();
// Model id → display name given by the user or at import (an empty text when none stored).
std::map<std::string, std::string>& ModelNameMap();
// The own photo faces: every file of the faces folder but the cut-outs ("*.cut.png"); sorted.
void RefreshOwnFaceList();
const std::vector<std::string>& OwnFaceList();
// Every file of the backgrounds folder (pictures, videos, ".link", ".window"); sorted.
void RefreshBackgroundList();
const std::vector<std::string>& BackgroundList();
// The downloaded animal faces and, at the same positions, their titles (the file's "title",
// else the id with its first letter upper-cased). The chosen animal face id is emptied when
// it is no longer listed (the face kind stays).
void RefreshAnimalFaceList(std::string& chosenAnimalFaceId);
const std::vector<std::string>& AnimalFaceList();
const std::vector<std::string>& AnimalFaceTitles();
// The torsos beside the program, then those of Packs/torsos (a name in both once, with the
// program's folder); sorted, and the folder that holds each one's "torso_<name>.json".
void RefreshTorsoList();
const std::vector<std::string>& TorsoList();
const std::map<std::string, std::filesystem::path>& TorsoFolderMap();
// The room visitors and their titles (the file's "title", else the name with '_' as spaces
// and every word capitalised: space_cat gives "Space Cat").
void RefreshVisitorList();
const std::vector<std::string>& VisitorList();
const std::vector<std::string>& VisitorTitles();

// The name a gallery shows for a 3D model id: its stored name, else "Yours" for "mine",
// else "Model".
std::string ModelDisplayName(std::string_view id);
// A display name made from a model file's path: the file name without its extension, a
// generator's "Meshy_AI_" prefix and a "_<3 digits>…" stamp dropped, '_' and '-' as spaces,
// at most 28 characters; "Model" when nothing is left.
std::string ModelNameFromFileName(std::string_view path);
// Why the chosen 3D model cannot be used, from what the model loading published last: its
// triangle count over this computer's limit, or that it could not be read.
std::string ModelImportErrorText(std::string_view chosenModelId);

// ---------------------------------------------------------------------------------------
// Studio backgrounds: plain backdrops rendered once as 1280 × 720 24-bit BMP files in the
// user folder's "studio" folder and then used like any picture background.

struct StudioBackground {
  const char* id;
  std::array<uint8_t, 3> centre;  // red, green, blue
  std::array<uint8_t, 3> edge;
};
extern const std::array<StudioBackground, 3> StudioBackgrounds;  // grey, blue, pink
constexpr int32_t StudioWidth = 1280, StudioHeight = 720;
constexpr uint64_t StudioFileBytes = 54 + uint64_t(StudioWidth) * StudioHeight * 3;  // 2,764,854

// Exactly one of the three ids ("studio.grey", "studio.blue", "studio.pink").
bool IsStudioBackground(std::string_view id);
// The background choices in the Background tab's order: 0 "none", 1 "blur", 2..4 the studio
// backgrounds, 5 and up BackgroundList; "none" past its end or before the start.
std::string BackgroundIdAt(int32_t position);
// The file of a studio background, rendered and written first when it is missing or not of
// the rendered size. Empty without a user folder, for an id not in the table (no file is
// made for it) and when the writing failed (the next call tries again).
std::filesystem::path StudioBackgroundPath(std::string_view id);
// The file the engine loads for a background id: none for "none" and "blur", the rendered
// file for a studio id, else the file of that name in the backgrounds folder (not tested for
// existence; empty for a name that is not a plain file name).
std::filesystem::path BackgroundFilePath(std::string_view backgroundId);

// ---------------------------------------------------------------------------------------
// Face, wear and torso rules. They read what the user chose, passed in by the caller.

// What the face rules read of the user's choices.
struct FaceChoice {
  int32_t faceKind = MyFace;  // an Effect
  std::string animalFaceId;
  std::array<std::string, 4> wornItems;  // hair, hat, glasses, beard
};

// How an own photo face sits on the user's face, kept per photo in settings.ini.
struct PhotoFaceFit {
  float x = 0, y = 0;      // offsets, -0.25..0.25
  float tilt = 0;          // degrees, -25..25
  float brightness = 0;    // -1..1
  float warmth = 0;        // -1..1
  float neck = 0;          // 0..1
  float longHair = 0;      // 0..1
  float tan = 0;           // 0..1
  bool photoEyes = true;   // the picture's own eyes move with the user's
  bool photoMouth = true;
  bool operator==(const PhotoFaceFit&) const = default;
};

// Whether the chosen face wears worn items: not the kitten, and of the animals only
// "evilmurrel" and "beastmurrel".
bool FaceTakesWear(const FaceChoice& choice);
// The worn item in force for slot 0..3 (empty for none); hair "bald" is no hair except on
// the user's own face.
std::string WornItemName(const FaceChoice& choice, int32_t slot);
// An animal face is chosen whose "face_<id>_plain.png" exists.
bool AnimalFaceHasPlainPicture(const FaceChoice& choice);
// The chosen face offers only "as drawn" and "Whole face".
bool ShapeFacesLimited(const FaceChoice& choice);
// The settings key of the chosen face's shape: "animal-<id>" for an animal, else the kind.
std::string ShapeFacesKey(const FaceChoice& choice);
// The shape in force for the chosen face, 0..3 (0 as drawn, 1 googly eyes, 2 whole face,
// 3 my mouth), reduced to what the face offers. Read from settings.ini [shapeFaces] once
// per key, then from memory.
int32_t ShapeFacesMode(const FaceChoice& choice);
// The user picked the shape row's option `index`: stores the mode it means for the chosen
// face in memory and in settings.ini.
void ChooseShapeFace(const FaceChoice& choice, int32_t index);
// The stored fit of an own photo face (settings.ini [face.<id>] fit), clamped; the default
// fit for an empty id or a text of fewer than 8 numbers.
PhotoFaceFit LoadFaceFit(std::string_view photoFaceId);
// Stores the fit of an own photo face; nothing for an empty id.
void SaveFaceFit(std::string_view photoFaceId, const PhotoFaceFit& fit);
// "%.3f %.3f %.3f %.3f" of the four numbers, scale first.
std::string FormatFit(const ItemFit& fit);
// After the face kind or the animal face changed: puts on the torso that goes with a kitten
// or an animal face, remembering the person's own torso, and puts that back when the face
// changes again. Only torsos of TorsoList are put on; a changed torso resets the body fit.
void MatchTorsoToFace(int32_t faceKind, std::string_view animalFaceId, std::string& torso, ItemFit& bodyFit);

// ---------------------------------------------------------------------------------------
// The room's props and their one-line text form (settings.ini [props] list, the scene key
// "props"): entries joined by ';', each the name and "x y size tilt walk phase" with 4, 4, 4,
// 2, 3 and 2 decimals. A name with white space, ';', '"' or '\\' is written in double quotes
// with '"' and '\\' escaped by a backslash; plain names are written bare, as older files
// hold them.

using PlacedProp = PropPlacement;  // name, x, y, size (scale), tilt (turn, degrees), walk, phase (start)

// The names of the props on disk, in the program's folder and Packs/props; sorted. Only
// these are read back from a text. UI thread.
void RefreshPropCatalog();
const std::vector<std::string>& PropCatalog();

std::string FormatPropsList(const std::vector<PlacedProp>& props);
// The props of a text form that are in the catalog, in order. A piece needs a name and at
// least x, y and size (tilt, walk and phase default to 0); a malformed piece, a number that
// is not finite or a name not in the catalog drops the piece.
std::vector<PlacedProp> ParsePropsList(std::string_view text, const std::vector<std::string>& catalog);

// One more prop in the room: its size by name, y 0.03 and the first free x of 0.4, 0.3 …
// -0.4 on the side away from the user (mirrored: from the right), its walk from its file and
// a phase from the clock. Returns the new entry's preview object id (100 + its position);
// the caller pushes the undo step before, and applies and saves after.
int32_t AddProp(std::vector<PlacedProp>& props, std::string_view name, bool mirror);

// ---------------------------------------------------------------------------------------
// Saved scenes: scenes.ini in the user folder, one section per scene named by its id, and a
// 320 × 180 picture of the preview beside it in the scenes folder (id + ".bmp"). Sections
// whose id starts with "builtin." belong to the built-in scenes and are never listed. UI
// thread (the file itself may be read from any thread).

// What a scene holds of the user's choices. The 3D model, the visitor, the paint, the mirror,
// a photo face's fit and the face shapes are no part of a scene.
struct SceneChoices {
  int32_t faceKind = MyFace;  // an Effect
  std::string ownFaceId;      // the photo face of kind Photo
  std::string animalFaceId;   // the animal face of kind Animal
  ItemFit faceFit;
  std::array<std::string, 4> wornItems;  // hair, hat, glasses, beard: catalogue names or empty
  std::array<ItemFit, 4> wornFits;
  std::string torso;
  ItemFit torsoFit;
  bool floatingHead = false;
  float headSize = 1;  // the head cut-out, 0.6..1.6
  std::string backgroundId = "none";
  std::vector<PlacedProp> props;
  ItemFit subjectFit;  // size, x, y, tilt in radians
  int32_t look = 0;  // a Look: 0 none … 5 Old age
  bool masculine = false;
  float lookStrength = 1;  // 0..1.5
};

// What a scene's names are checked against when it is applied: the lists as they are now.
struct SceneLookups {
  const std::vector<std::string>& animalFaces;
  const std::vector<std::string>& ownFaces;
  const std::vector<std::string>& torsos;
  const std::vector<std::string>& backgrounds;
  const std::vector<std::string>& propCatalog;
};

struct SavedScene {
  std::string id;
  std::string name;
};

// The ranges a scene's numbers are held to when read back: the head cut-out, the look
// strength and the subject's size, sideways place, height and tilt as their sliders give them.
inline constexpr float SceneHeadMin = 0.6f, SceneHeadMax = 1.6f;
inline constexpr float SceneStrengthMax = 1.5f;
inline constexpr int32_t SceneLookMax = 5;
inline constexpr float SubjectSizeMin = 0.2f, SubjectSizeMax = 1.0f, SubjectXLimit = 0.7f, SubjectYLimit = 0.8f,
                       SubjectTiltLimit = 0.7854f;

// Writes every key of the choices into the section (not its "name"); failed writes are
// not reported.
void WriteSceneSection(const std::filesystem::path& file, std::string_view section, const SceneChoices& choices);
// Reads the section over the choices: numbers clamped, a malformed fit left at its default,
// worn items only by their catalogue names, and what the scene names but the lists lack
// dropped. Returns what was dropped, in this order: "its animal face", "its face picture",
// "its torso", "its background".
std::vector<std::string> ApplyScene(const std::filesystem::path& file, std::string_view section, SceneChoices& choices,
                                    const SceneLookups& lookups);
// The saved scenes of the file in file order, each under its "name" (its id when it has
// none); the built-in sections are left out.
std::vector<SavedScene> ListSavedScenes(const std::filesystem::path& file);
// An id for a new scene: "s" + the wall clock in milliseconds, moved on while a section or a
// picture of that id exists, so no saved scene is ever written over.
std::string NewSceneId(const std::filesystem::path& file, const std::filesystem::path& scenesFolder);
// Removes the scene's section and its picture.
void DeleteScene(const std::filesystem::path& file, const std::filesystem::path& scenesFolder, std::string_view id);

// The scene picture: every fourth pixel of a 1280 × 720 BGRA frame, as a 320 × 180 24-bit BMP
// with its rows bottom-up.
inline constexpr int32_t SceneThumbWidth = 320, SceneThumbHeight = 180;
inline constexpr uint64_t SceneThumbFileBytes = 54 + uint64_t(SceneThumbWidth) * SceneThumbHeight * 3;  // 172,854
// Writes it for a frame of at least 1280 × 720 × 4 bytes; false (nothing written) for a
// shorter frame or when the file cannot be written.
bool WriteSceneThumbnail(const std::filesystem::path& path, const std::vector<uint8_t>& frame);
