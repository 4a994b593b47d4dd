// Unattended mode as the window switches and shows it, the tray icon and its menu, the mini
// window, and the window clock's own state. Private to the ui folder; UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/ui.h"

// ---------------------------------------------------------------------------------------
// The window clock (timers 1 to 7).

struct WindowClockRecord {
  int32_t lastModelLoadCount = 0;
  float voiceFloor = -50;  // dB
  int32_t videoRepaintCounter = 0;
  bool micMeterRunning = false;  // the window started the microphone meter
};
extern WindowClockRecord WindowClock;

// Each timer's work, as the window's timer event runs it by id.
void HousekeepingTick();    // timer 1, once a second
void AnimationTick();       // timer 2, every 66 ms
void PrompterScrollTick();  // timer 3, every 15 ms while the teleprompter shows
// The microphone meter as the window runs it (on ChosenMicrophone).
void StartWindowMicMeter();
void StopWindowMicMeter();

// ---------------------------------------------------------------------------------------
// Unattended mode.

// Reads "loop.txt" and "loop.mp4" into Bands: whether a loop is saved, its length and date.
void RefreshLoopInfo();
// Switches unattended mode on (with its checks, every microphone muted) or off (the
// microphones back as they were); every outcome is said in UiStatusText.
void SetUnattended(bool on);
// The tray icon, the window's title and icon and the mini window after a switch.
void ShowUnattendedState();
// The tray's picture and tip for the current state.
void UpdateTrayIcon();
// The tray menu for the current state, and what choosing an entry does.
std::vector<ui::MenuEntry> TrayMenuEntries();
void RunTrayChoice(int id);
// Gives the tray the current menu when it changed since the last call (or always).
void RefreshTrayMenu(bool force = false);

// ---------------------------------------------------------------------------------------
// The mini window.

extern bool MiniShown;               // it is showing
extern bool MiniShownForUnattended;  // unattended mode showed it and hides it again
// Makes it on the first show; shows it without taking the focus, or hides it.
void ShowMiniWindow(bool show);
// Its size for the layout (full 300 × 470, strip 640 × 170 DIPs), then a repaint.
void ResizeMiniWindow();
// In presenter mode with the full layout, at least 560 DIPs high.
void GrowMiniForPresenter();
void InvalidateMiniWindow();
// Null before the first show and after the main window went.
ui::Window* MiniWindowObject();
void DestroyMiniWindow();
