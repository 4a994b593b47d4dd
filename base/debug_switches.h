// The debug and test switches: environment variables that a developer or a test sets to see
// inside the program or to change one behaviour of it. They are read from the environment once,
// at the first question, into one table; a test changes the table (SetDebugSwitchForTests), never
// the environment, because a setenv while another thread reads the environment can crash it.
// Environment that the system itself defines (HOME, XDG_*, DISPLAY, PATH, PULSE_SERVER) and the
// platform's own variables (QV_OBJECT_SCOPE, QV_TEST_CA_FILE) are read where they are used.
// Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class DebugSwitch : int32_t {
  // Window and panels.
  CutTool,            // QV_CUT_TOOL: the cut tool's mode (0..3) once its model is ready
  CutOpen,            // QV_CUT_OPEN: a model file the cut tool opens at start-up
  UpdateCard,         // QV_UPDATE_CARD: the update page as during a download (1) or before installing (2)
  PresenterTest,      // QV_PRESENTER_TEST: starts in presenter mode
  WindowDump,         // QV_WINDOW_DUMP: a file prefix; the window's picture and texts every second
  WindowSheet,        // QV_WINDOW_SHEET: "1…" opens the window picker, else the crop of the first window background
  AdjustOpen,         // QV_ADJUST_OPEN: arms the adjust panel's self-test
  AdjustPick,         // QV_ADJUST_PICK: the part the self-test picks (body, hair, hat, glasses, beard)
  AdjustTilt,         // QV_ADJUST_TILT: the tilt the self-test sets
  AdjustFile,         // QV_ADJUST_FILE: a video file the self-test plays as the source
  AdjustDump,         // QV_ADJUST_DUMP: a file prefix for the self-test's window pictures
  AdjustMouse,        // QV_ADJUST_MOUSE: the second at which the self-test's mouse test runs
  AdjustModel,        // QV_ADJUST_MODEL: a model file worn as the "adjusttest" model
  // Headless test runs of the program.
  WindowCrop,         // QV_WINDOW_CROP: "x,y,w,h", the crop of the window test's capture
  FaceClicks,         // QV_FACE_CLICKS: "x,y;x,y;x,y", the cut test's three face clicks
  CutDab,             // QV_CUT_DAB: "x,y,mode[,radius]", one dab of the cut test
  CutSave,            // QV_CUT_SAVE: the cut test saves its model
  TestRun,            // QV_TEST_RUN: "1" marks a test run, in which "--remote-test-key" is honoured
  TestUpdateKey,      // QV_TEST_UPDATE_KEY: the update test's signing key, 64 hexadecimal digits
  TestContentServer,  // QV_TEST_CONTENT_SERVER: "127.0.0.1:port", the download tests' server
  WebApiScript,       // QV_WEB_API_SCRIPT: a loopback address of the web player's script
  // The engine.
  HardwareDecode,     // KX_HARDWARE_DECODE: logs once when a clip has no hardware video decoder
  ModelAsync,         // QV_MODEL_ASYNC: a test run loads models on their own thread as a live run does
  SheetOnly,          // KX_SHEET: scene items are drawn from their sheets only
  GovernorSlow,       // KX_GOV_SLOW: the frame time in milliseconds that counts as slow (default 31)
  Governor,           // KX_GOV: "0" turns the frame governor off
  NoArtFlip,          // QV_NO_ART_FLIP: the art layer is not mirrored
  StillCheck,         // KX_STILL: "0" turns the still-picture check off
  PropDump,           // KX_PROPDUMP: a folder for the prop import's first picture
  // Figures.
  MaskDump,           // KX_MASKDUMP: a folder for the photo face's hair mask
  RingOff,            // QV_RING_OFF: no ring around the figures
  ArmSkip,            // KX_ARM_SKIP: bits of the presenter's arm steps to leave out
  // 3D heads.
  EarOld,             // QV_EAR_OLD: the cut line's older ear rule
  Edge,               // QV_EDGE: no fade at a tied model's edge
  ModelCpu,           // KX_MODEL_CPU: the models run on the processor
  ModelSlow,          // QV_MODEL_SLOW: a pause of that many seconds while a model file opens
  ModelSoftwareGl,    // QV_MODEL_SOFTWARE_GL: a software OpenGL renderer counts as a graphics card
  Beard,              // QV_BEARD: "0" keeps no beard in a head's cut
  BeardShape,         // QV_BEARD_SHAPE: the beard is found by its shape alone, not its colour
  BareOld,            // QV_BARE_OLD: the older rule for a chin without a beard
  KeepPoints,         // QV_KEEP_POINTS: a reduced model keeps its unused points
  HeadFindDump,       // QV_HEADFIND_DUMP: a folder for the head search's pictures (logs too)
  HeadFindLog,        // QV_HEADFIND_LOG: the head search logs its steps
  ModelPreRotation,   // QV_MODEL_PREROT: the axes a model is turned by before the head search
  HeadFindNoSide,     // QV_HEADFIND_NOSIDE: the head search tries no tilted views
  PoseRaw,            // QV_POSE_RAW: a worn head follows the raw pose, unsmoothed
  BendRaw,            // QV_BEND_RAW: a worn head's face bends unsmoothed
  Count
};

// The variable's name, as a developer sets it.
constexpr const char* DebugSwitchName(DebugSwitch id) {
  switch (id) {
    case DebugSwitch::CutTool: return "QV_CUT_TOOL";
    case DebugSwitch::CutOpen: return "QV_CUT_OPEN";
    case DebugSwitch::UpdateCard: return "QV_UPDATE_CARD";
    case DebugSwitch::PresenterTest: return "QV_PRESENTER_TEST";
    case DebugSwitch::WindowDump: return "QV_WINDOW_DUMP";
    case DebugSwitch::WindowSheet: return "QV_WINDOW_SHEET";
    case DebugSwitch::AdjustOpen: return "QV_ADJUST_OPEN";
    case DebugSwitch::AdjustPick: return "QV_ADJUST_PICK";
    case DebugSwitch::AdjustTilt: return "QV_ADJUST_TILT";
    case DebugSwitch::AdjustFile: return "QV_ADJUST_FILE";
    case DebugSwitch::AdjustDump: return "QV_ADJUST_DUMP";
    case DebugSwitch::AdjustMouse: return "QV_ADJUST_MOUSE";
    case DebugSwitch::AdjustModel: return "QV_ADJUST_MODEL";
    case DebugSwitch::WindowCrop: return "QV_WINDOW_CROP";
    case DebugSwitch::FaceClicks: return "QV_FACE_CLICKS";
    case DebugSwitch::CutDab: return "QV_CUT_DAB";
    case DebugSwitch::CutSave: return "QV_CUT_SAVE";
    case DebugSwitch::TestRun: return "QV_TEST_RUN";
    case DebugSwitch::TestUpdateKey: return "QV_TEST_UPDATE_KEY";
    case DebugSwitch::TestContentServer: return "QV_TEST_CONTENT_SERVER";
    case DebugSwitch::WebApiScript: return "QV_WEB_API_SCRIPT";
    case DebugSwitch::HardwareDecode: return "KX_HARDWARE_DECODE";
    case DebugSwitch::ModelAsync: return "QV_MODEL_ASYNC";
    case DebugSwitch::SheetOnly: return "KX_SHEET";
    case DebugSwitch::GovernorSlow: return "KX_GOV_SLOW";
    case DebugSwitch::Governor: return "KX_GOV";
    case DebugSwitch::NoArtFlip: return "QV_NO_ART_FLIP";
    case DebugSwitch::StillCheck: return "KX_STILL";
    case DebugSwitch::PropDump: return "KX_PROPDUMP";
    case DebugSwitch::MaskDump: return "KX_MASKDUMP";
    case DebugSwitch::RingOff: return "QV_RING_OFF";
    case DebugSwitch::ArmSkip: return "KX_ARM_SKIP";
    case DebugSwitch::EarOld: return "QV_EAR_OLD";
    case DebugSwitch::Edge: return "QV_EDGE";
    case DebugSwitch::ModelCpu: return "KX_MODEL_CPU";
    case DebugSwitch::ModelSlow: return "QV_MODEL_SLOW";
    case DebugSwitch::ModelSoftwareGl: return "QV_MODEL_SOFTWARE_GL";
    case DebugSwitch::Beard: return "QV_BEARD";
    case DebugSwitch::BeardShape: return "QV_BEARD_SHAPE";
    case DebugSwitch::BareOld: return "QV_BARE_OLD";
    case DebugSwitch::KeepPoints: return "QV_KEEP_POINTS";
    case DebugSwitch::HeadFindDump: return "QV_HEADFIND_DUMP";
    case DebugSwitch::HeadFindLog: return "QV_HEADFIND_LOG";
    case DebugSwitch::ModelPreRotation: return "QV_MODEL_PREROT";
    case DebugSwitch::HeadFindNoSide: return "QV_HEADFIND_NOSIDE";
    case DebugSwitch::PoseRaw: return "QV_POSE_RAW";
    case DebugSwitch::BendRaw: return "QV_BEND_RAW";
    case DebugSwitch::Count: break;
  }
  return "";
}

// Whether the variable is set, to anything (an empty value counts).
bool DebugSwitchSet(DebugSwitch id);
// Its value; empty when it is not set. Each caller keeps its own rule for a long or odd value.
std::string DebugSwitchText(DebugSwitch id);
// Its value, or none when it is not set.
std::optional<std::string> DebugSwitchValue(DebugSwitch id);

// Tests: the switch as if the environment held `value` (none: not set), for this process until
// changed again. Every reader sees it from its next question on.
void SetDebugSwitchForTests(DebugSwitch id, std::optional<std::string> value);
// Tests: the whole table read again from the environment, undoing every SetDebugSwitchForTests.
void ReloadDebugSwitchesForTests();
