// The scripted presenter actions of "--point": point at a spot, let go, flex, restart the
// background video, or make the person at a spot wear the face, each at a frame number, so an
// automated run can drive the presenter and Assign without a window. Private to the engine.
//
// Threads: the start-up adds a script (EngineSetPointScript) before the engine starts; the
// engine thread plays the actions of each frame. The list is under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One action: at the engine's frame `frame` (counted from 0 when the engine thread starts),
// by the range of `code`: -10 or less an Assign click at (-10 - code, value); below -2.5 the
// flex request; below -1.5 the restart of the background video; below 0 the pointer let go;
// 0 or more pointing at (code, value).
struct ScriptedAction {
  int32_t frame = 0;
  float code = 0;
  float value = 0;
  bool operator==(const ScriptedAction&) const = default;
};

// The actions of a script, in its order. Tokens are split at whitespace; each is
// "frame:action" where frame is its leading digits (none: 0) and the action one of
// "x,y" (point there), "up" or any word without a comma (let go), "restart", "flex", or
// "weara,b" (the person at a, b wears the face). A token without a colon, or with a number
// that is not finite, adds nothing. Numbers read as C strtod does in the "C" locale.
std::vector<ScriptedAction> ParsePointScript(const std::string& script);

// Engine thread, once a frame before the choices are copied: plays the actions of this frame
// through the control functions, in list order.
void RunScriptedActions(int32_t frameIndex);
