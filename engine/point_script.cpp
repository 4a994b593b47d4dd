// The "--point" script: parsed once from the command line, played by frame number.
#include "engine/point_script.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "engine/engine.h"

namespace {

// Guards g_actions: added to by the start-up, read by the engine thread once a frame.
std::mutex g_actionsMutex;
std::vector<ScriptedAction> g_actions;

double ReadNumber(const std::string& text) {
  // Scripts always write numbers with a dot, whatever the user's locale says.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

int32_t ReadFrameNumber(const std::string& text) {
  int64_t frame = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    frame = std::min<int64_t>(frame * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(frame);
}

// The action text of one token as code and value; false when a number is not finite.
bool ReadAction(const std::string& action, float& code, float& value) {
  const size_t comma = action.find(',');
  double a = -1, b = -1;
  if (action == "restart") {
    a = b = -2;
  } else if (action == "flex") {
    a = b = -3;
  } else if (action.rfind("wear", 0) == 0 && comma != std::string::npos) {
    a = -10 - ReadNumber(action.substr(4, comma - 4));
    b = ReadNumber(action.substr(comma + 1));
  } else if (action != "up" && comma != std::string::npos) {
    a = ReadNumber(action.substr(0, comma));
    b = ReadNumber(action.substr(comma + 1));
  }
  code = static_cast<float>(a);
  value = static_cast<float>(b);
  return std::isfinite(code) && std::isfinite(value);
}

void Apply(const ScriptedAction& action) {
  if (action.code <= -10) {
    EngineTagAt(-10 - action.code, action.value);
  } else if (action.code < -2.5f) {
    EngineFlex();
  } else if (action.code < -1.5f) {
    EngineRestartBackgroundVideo();
  } else if (action.code < 0) {
    EngineStopPointing();
  } else {
    EnginePointAt(action.code, action.value);
  }
}

}  // namespace

std::vector<ScriptedAction> ParsePointScript(const std::string& script) {
  std::vector<ScriptedAction> actions;
  std::istringstream tokens(script);
  for (std::string token; tokens >> token;) {
    const size_t colon = token.find(':');
    if (colon == std::string::npos) continue;
    ScriptedAction action;
    action.frame = ReadFrameNumber(token.substr(0, colon));
    if (ReadAction(token.substr(colon + 1), action.code, action.value)) actions.push_back(action);
  }
  return actions;
}

void EngineSetPointScript(const std::string& script) {
  std::vector<ScriptedAction> parsed = ParsePointScript(script);
  std::lock_guard lock(g_actionsMutex);
  g_actions.insert(g_actions.end(), parsed.begin(), parsed.end());
}

void RunScriptedActions(int32_t frameIndex) {
  std::vector<ScriptedAction> due;
  {
    std::lock_guard lock(g_actionsMutex);
    for (const ScriptedAction& action : g_actions)
      if (action.frame == frameIndex) due.push_back(action);
  }
  for (const ScriptedAction& action : due) Apply(action);
}
