// The dispatcher's table: one handler for each action id that does something of its own.
// Each area's file adds its handlers (AddFaceActions …); RunAction looks the id up once.
//
// Threads: UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui/action_id.h"
#include "ui/toolkit.h"

// How an action ends: commit (the choices go to the engine, are saved and the window
// repaints), repaint only, or nothing more (what it called repaints or commits itself).
enum class Ending { Commit, Repaint, Nothing };

// A handler reads the record's index as its argument; the menu actions also read where the
// record lies, to open under the button that was clicked.
using ActionHandler = Ending (*)(const HitRegion& region);

class ActionTable {
 public:
  // Sets the handler of an id from FirstAction to LastAction. An id outside the range or
  // one that has a handler already is refused and logged: each id has one handler.
  void Add(ActionId id, ActionHandler handler);
  // The id's handler; null when it has none.
  ActionHandler Find(ActionId id) const;

 private:
  std::array<ActionHandler, ActionNumber(LastAction) + 1> handlers_{};
};

// The window's table, filled by every area on first use.
const ActionTable& WindowActions();

// The areas, each in its own file.
void AddFaceActions(ActionTable& table);     // faces and looks, wear and body
void AddRoomActions(ActionTable& table);     // background and props, slides, scenes
void AddPreviewActions(ActionTable& table);  // the preview, its objects and the Adjust panel
void AddSourceActions(ActionTable& table);   // source and camera, recording, live, unattended
void AddSoundActions(ActionTable& table);    // sound and voice, the teleprompter
void AddPageActions(ActionTable& table);     // pages, windows and the application

// Helpers the areas share.

// A position in a list, when the argument names one of its entries.
template <typename List>
bool InRange(int32_t index, const List& list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// The preview object id of the first prop in the room; prop n is this + n.
inline constexpr int32_t FirstPropObject = 100;
// Drops the selection when it is a prop.
void ClearSelectedProp();
// Writes one key of settings.ini, when there is a settings file.
void RememberSetting(std::string_view section, std::string_view key, std::string_view value);
inline const char* Flag(bool on) { return on ? "1" : "0"; }
