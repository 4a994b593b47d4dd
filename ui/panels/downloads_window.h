// The window's side of the packs catalog, the pack downloads and the program's update. UI
// thread; the workers report by MsgPacksResult and MsgUpdateResult.
#pragma once

#include <cstdint>

#include "ui/panel_services.h"

// Plugs the downloads' window side into the services.
void InstallDownloadsWindow(PanelServices& services);

// The catalog of the last run at once, then a refresh from the web service.
void LoadPacksAtStart();
void StartCatalogRefreshForWindow();
// A pack tile: downloads the pack at that index of PackCatalog (nothing while it downloads).
void DownloadPackFromTile(int32_t index);
// One check at a time; the user's check says what it found.
void StartUpdateCheck(bool userAsked);
// Timer 1: the daily check and an offer held back while the unattended mode was busy.
void UpdateEverySecond();
// Timer 7: installs the downloaded update and closes the window for it.
void RunDownloadedInstaller();
// A check or a download of the update is under way.
bool UpdateBusy();
// The update's window state as at the program's start (the tests run several in one process).
void ForgetUpdateState();
// The window's handling of MsgPacksResult and MsgUpdateResult; false for any other message.
bool HandleDownloadsMessage(ui::AppMessage& message);
