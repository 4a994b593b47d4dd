// The start-up of the program: the command line, the run modes and the order in which the
// process starts and stops. Private to the app folder (main.cpp and the tests use it).
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"

// The values that the start-up keeps beside EngineOptions for the headless tests.
struct StartTestValues {
  bool updateTest = false;
  std::string packsFolder;
  std::string propFile;
  std::string propFolder;
  std::string scriptFile;
  std::string cutTestFile;
  std::string cutTestValue;
  std::string thumbnailModel;
  std::string thumbnailFile;
  std::string voiceTestFile;
  std::string voiceTestVoice;
  float subjectScale = 0, subjectX = 0, subjectY = 0, subjectTurn = 0;
  bool subjectGiven = false;
  float tagX = -1, tagY = -1;
  float tag2X = -1, tag2Y = -1;
  bool assign = false;
  float recordSeconds = 0;
  double fileSeekSeconds = -1;
  std::string webLink;
  std::string windowText;
  bool filePause = false;
  bool fileTest = false;
  std::string liveAddress;
  float liveSeconds = 20.0f;
  std::string clipFile;
  bool hearFirst = false;
  bool vertical = false;
  float verticalPlace = -1;
  bool fadeTest = false;
  std::string modelSwitchValue;
  float loopSeconds = 0;
  bool noCamera = false;
  bool noEngine = false;
};

// Reads the arguments after the program's name into the options, the test values and the
// process-wide state that the options set. An argument that matches no option is ignored.
void ParseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options,
                      StartTestValues& tests);

// The lenient number readers of the command line: text that is no number reads as 0.
int32_t ReadInteger(const std::string& text);
float ReadNumber(const std::string& text);
// Reads up to `count` numbers separated by "," (as "%f,%f,..."), stopping at the first that
// does not read; returns how many were read. Values not read stay as they were.
int ScanNumbers(const std::string& text, float* out, int count);

// The whole start-up and shut-down; returns the process's exit code.
int QuillvaneMain(int argc, char** argv);

// The virtual camera "Quillvane": the shared frame section for other programs and, when a
// v4l2loopback device of that name exists, the bridge that feeds it. Main thread only,
// before the engine starts and after it has stopped.
HRESULT StartVirtualCamera();
void RemoveVirtualCamera();
void ReleaseVirtualCamera();

// The voice test run mode ("--voice-test" file voice): the file's raw float samples through
// the voice, written beside it as file + "." + voice + ".f32". Returns the exit code.
int RunVoiceTestMode(const std::string& file, const std::string& voice);

// Starts the headless test procedures that the options ask for, each on a detached thread.
void StartHeadlessTests(const StartTestValues& tests);
