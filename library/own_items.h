// The user's own items on disk: photo faces copied in, 3D models imported or downloaded
// from the head-model catalogue, and the downloaded props and animal faces that can be
// deleted again. These are the file operations; what the window chooses, shows and saves
// around them is the panels'.
//
// Threads: DownloadCatalogueModel and DownloadPicture run on the calling worker thread and
// touch no shared state; everything else belongs to the UI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/downloads.h"

// ---------------------------------------------------------------------------------------
// Own photo faces (files of FacesFolder; the id is the file name, extension kept).

// The name a picked picture gets in the folder: its own name when that is free, else
// stem + " 2" + extension, " 3" … the first that is free. Empty for a name that is not a
// plain file name.
std::string FreeOwnFaceName(const std::filesystem::path& folder, std::string_view pickedName);
// Copies the picture into the faces folder under a free name, never over a file; the new id,
// or empty when nothing was copied (no folder, an unreadable source).
std::string CopyInOwnFace(const std::filesystem::path& source);
// Deletes the picture, its cut-out (id + ".cut.png"), its thumbnail (FaceThumbPath) and the
// settings section "face." + id. Missing files are skipped; a non-plain id deletes nothing.
void DeleteOwnFaceFiles(std::string_view id);
// The id names a face of OwnFaceList: the only names a scene or the phone may choose.
bool IsOwnFaceListed(std::string_view id);

// ---------------------------------------------------------------------------------------
// Own 3D models ("mine-" + 8 lower-case hex digits + ".glb" in ModelsFolder).

// "mine-%08x" of the seed, or of the next seed up whose file is not in the folder yet.
std::string FreeOwnModelId(const std::filesystem::path& folder, uint32_t seed);
// The seed of a new id: the low 32 bits of the millisecond clock × 2654435761, XOR the
// process id.
uint32_t OwnModelSeed();
// Copies a ".glb" into the models folder as a new own model, never over a file, and stores
// its display name (ModelNameFromFileName of the source) in ModelNameMap and settings.ini
// [modelname]. The new id, or empty when nothing was copied.
std::string CopyInOwnModel(const std::filesystem::path& source);
// Deletes the model's ".glb", its prepared heads (".head" and the "<budget>k.head" files),
// its cut edits (".cut") and face dots (".face"), and its [modelname] and [modelfit] keys
// and ModelNameMap entry. A non-plain id deletes nothing.
void DeleteOwnModelFiles(std::string_view id);
// The id names a model of OwnModelList.
bool IsOwnModelListed(std::string_view id);

// The Detail level a model gets when none is stored: 0 Fast on an ARM64 processor, else 1
// Balanced with at least 15.5 GiB of memory (16,642,998,272 bytes), else 0.
int32_t DefaultModelDetail(bool arm64, uint64_t memoryBytes);
// The same for this computer.
int32_t DefaultModelDetail();
// The triangles a "mine" model is prepared with at a Detail level 0..2 (clamped).
int32_t ModelDetailBudget(int32_t level);

// ---------------------------------------------------------------------------------------
// The head-model catalogue: models offered for download from the product's web service.

struct CatalogueModel {
  const char* name;    // "/models/" + name + ".glb" and ".png" on the service
  const char* sha256;  // the model's digest, or empty when the service gives none
};
extern const std::array<CatalogueModel, 2> HeadModelCatalogue;

std::string CatalogueModelPath(size_t row);         // "/models/" + name + ".glb"
std::string CatalogueModelPicturePath(size_t row);  // "/models/" + name + ".png"
// Where the download lands before it is imported: models folder + name + ".glb"; and the
// picture: models folder + "dl_" + name + ".png". Empty without a user folder.
std::filesystem::path CatalogueModelDownloadPath(size_t row);
std::filesystem::path CatalogueModelPictureFile(size_t row);
// The display name: ModelNameFromFileName of name + ".glb".
std::string CatalogueModelTitle(size_t row);

// Fetches a catalogue model to destination + ".part" and moves it into place only when the
// whole body came (and its digest matched, where the catalogue gives one). False with no
// file left at either name otherwise.
bool DownloadCatalogueModel(size_t row, const std::filesystem::path& destination, const ContentProgress& progress);
// Fetches a content path to destination + ".part" and moves it into place when complete.
bool DownloadPicture(std::string_view contentPath, const std::filesystem::path& destination);

// ---------------------------------------------------------------------------------------
// Deleting downloaded items. Each tries twice, waiting `retryWait` after each failed
// attempt (the second included), and returns whether the last attempt deleted everything.

// In the props folder, every file of the prop: "prop_" + name + "." … and "prop_" + name +
// "_thumb.jpg"; a prop whose name merely begins with this one keeps its files. No file at
// all is a success.
bool DeletePropFiles(const std::filesystem::path& propsFolder, std::string_view name,
                     std::chrono::milliseconds retryWait = std::chrono::milliseconds(300));
// In the faces folder, "face_" + id with each of its eleven endings (".png", ".json",
// "_thumb.jpg", "_half.png", "_open.png", "_shut.png", "_wide.png", "_brows.png",
// "_plain.png", "_mouth.png", "_flex.png").
bool DeleteAnimalFaceFiles(const std::filesystem::path& facesFolder, std::string_view id,
                           std::chrono::milliseconds retryWait = std::chrono::milliseconds(300));
