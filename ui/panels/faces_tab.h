// The Faces tab and what it offers: the face grid (built-in, animal and photo faces and the
// face packs to download), the rows around the face (touch up, floating head, head cut-out,
// the step-out card), the photo options, the 3D models (own models, the head-model
// catalogue, import, detail, the loading card) and the removal of own and downloaded items.
// Everything here runs on the UI thread; the downloads' workers report by messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/gfx/gfx.h"
#include "ui/panel_services.h"

// Plugs the Faces tab's drawing and operations into the services.
void InstallFacesTab(PanelServices& services);

// ---------------------------------------------------------------------------------------
// The tab and its rows. Each row draws from PanelX across PanelWidth and moves y past it.

void DrawFacesTab(float& y);
// An animal face drawn beside the murrels: its name ends in "murrel" or is "coffeebean".
bool IsMurrelLikeFace(std::string_view name);
void DrawTouchUpRow(float& y);
void DrawFloatingHeadRow(float& y);
void DrawHeadCutoutRows(float& y);
void DrawStepOutCard(const gfx::Rect& preview);
// Whether the figure can have pointing arms (the Presenter panel).
bool PresenterArmsAvailable();
// The window's message box for a model that failed (MsgCheckModelLimits); false for any
// other message.
bool HandleFacesTabMessage(ui::AppMessage& message);

// ---------------------------------------------------------------------------------------
// Own photo faces.

// Asks for a picture, copies it in under a free name and wears it.
void AddOwnFace();
// Deletes the face at that position of OwnFaceList (nothing for one outside it); the caller
// commits.
void RemoveOwnFace(int32_t index);

// ---------------------------------------------------------------------------------------
// 3D models.

// Copies a ".glb" in as a new own model and chooses it.
void ImportModel(const std::filesystem::path& source);
void PickModelFile();
// The own model whose display name is the catalogue row's title; empty when none.
std::string OwnModelForCatalogueModel(int32_t row);
// Chooses the catalogue row's model, downloading it first when it is not among the own models.
void WearDownload(int32_t row);
// Stops a download (its file is discarded when it ends) or goes back to what was worn before
// the model that is loading.
void CancelModelLoad();
// The end of a catalogue download (MsgModelDownloaded).
void OnModelDownloaded(int32_t row, bool success);
// The catalogue row being downloaded (-1 none) and its progress 0..1.
int32_t ModelDownloadRow();
float ModelDownloadProgress();
bool ModelDownloadCancelled();
// Draws the card of a model being downloaded or loaded; returns the y below it (y itself
// when there is none).
float DrawModelLoadingCard(float x, float y);
void DrawModelTile(int32_t index, std::string_view label, float x, float y, float side);
// The tile of a catalogue head model (HeadModelCatalogue row), with its picture or download state.
void DrawCatalogueTile(int32_t row, float x, float y, float side);

// ---------------------------------------------------------------------------------------
// Downloaded items the user deletes again.

void DeleteProp(const std::string& name);
void DeleteAnimalFace(const std::string& id);
