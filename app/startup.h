// The start-up of the program: the command line, the run modes and the order in which the
// process starts and stops. Private to the app folder (main.cpp and the tests use it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"
#include "platform/vcam/vcam.h"
#include "ui/ui.h"

// The values that the start-up keeps beside EngineOptions for the headless tests.
struct StartTestValues {
  bool updateTest = false;
  std::string updateFeed;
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
  std::string clipOpen;  // the clip player opens it at start-up
  bool hearFirst = false;
  bool vertical = false;
  float verticalPlace = -1;
  bool fadeTest = false;
  std::string modelSwitchValue;
  float loopSeconds = 0;
  bool noCamera = false;
  bool noEngine = false;
  std::string remoteTestKey;
  bool remoteDeaf = false;
  bool remotePanel = false;
  WindowStartTests window;  // what the window shows at its start (its videoFile is --file's)
};

// What the command line asks beyond the options: help or an error.
struct CommandLineResult {
  bool help = false;   // "--help" or "-h": print CommandLineHelp and end with 0
  std::string error;   // not empty: the command line cannot run (print it, end with 2)
  // The first value that names nothing the option knows (--face dragon): a headless run
  // prints it and ends with 2; a window run takes the option's default, as before.
  std::string namesNothing;
};

// Reads the arguments after the program's name into the options, the test values and the
// process-wide state that the options set. An argument that is no option, and a number that
// does not read whole (or is out of its option's range), make an error naming them.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options,
                                   StartTestValues& tests);
// Every raised or reported failure is logged as "ERROR %s" and also written to standard
// error as one line "quillvane: %s" (a window run, for the user at a terminal).
void EchoFailuresToStandardError();

// The options one a line, for --help: the ones a user uses, then the test options under a
// heading of their own.
std::string CommandLineHelp();
// The first worn item, background or 3D head of the options that is not there (a worn item
// the catalogue lacks, a background file that does not exist, a 3D head with no file), as a
// line naming the option and the value; empty when all are there.
std::string MissingNamedItem(const EngineOptions& options);

// One entry of the option table, for the test that walks it.
struct CommandLineOption {
  std::string name;
  std::string values;  // "x" text, "n" whole number, "v" number, space-separated; "" none
};
std::vector<CommandLineOption> CommandLineOptions();

// The number readers of the command line: the whole text must be the number ("C" locale;
// finite; within int32 for whole numbers).
std::optional<int32_t> ReadWholeInteger(const std::string& text);
std::optional<float> ReadWholeNumber(const std::string& text);
// Up to `count` numbers separated by ","; false (out unchanged) when one does not read whole
// or there are more. Values not given stay as they were.
bool ReadNumberList(const std::string& text, float* out, int count);

// The whole start-up and shut-down; returns the process's exit code.
int QuillvaneMain(int argc, char** argv);

// The virtual camera "Quillvane": the shared frame section for other programs and, when a
// v4l2loopback device of that name exists, the bridge that feeds it. Main thread only,
// before the engine starts and after it has stopped.
// `reason` says why a failed start failed, for the user.
[[nodiscard]] HRESULT StartVirtualCamera(std::string& reason);
// The camera's state now; a device named "Quillvane" that appeared since the start is fed
// from now on, and one that went away is no longer. Main thread (the window's hook).
vcam::CameraStatus CheckVirtualCamera();
void RemoveVirtualCamera();
void ReleaseVirtualCamera();

// The web test run mode ("--web-test" link): the link's video in a player of its own for 22
// seconds, its state and pictures logged every second. Returns the exit code (1 for a link
// that is no YouTube video link).
int RunWebTestMode(const std::string& link);

// The voice test run mode ("--voice-test" file voice): the file's raw float samples through
// the voice, written beside it as file + "." + voice + ".f32". Returns the exit code.
int RunVoiceTestMode(const std::string& file, const std::string& voice);

// The model thumbnail run mode ("--model-thumb" model file): the model's 160 × 160 thumbnail
// written to the file as a BMP. Returns the exit code: 0 written, 1 not.
int RunModelThumbnailMode(const std::string& model, const std::string& file);

// The cut test ("--cut-test" model folder): the cut editor opened on the model, its views
// saved into the folder as "cut_front.bmp", "cut_dots.bmp", "cut_dab.bmp", "cut_side.bmp" and
// "cut_back.bmp" with the steps between them that QV_FACE_CLICKS, QV_CUT_DAB and QV_CUT_SAVE
// ask for. On a thread of its own while the engine runs (which searches the model's face).
void RunCutTest(std::string model, std::string folder);
// One view of the test: the editor's view at side × side into `pixels`, the face dots marked
// on it, written as a top-down 32-bit BMP named `name` in the folder; logs the dots and the
// render time.
void DrawCutTestPicture(CutEdit& editor, int side, std::vector<uint8_t>& pixels, const std::filesystem::path& folder,
                        const std::string& name);

// Runs the prop test when asked (to its end), then starts the headless test procedures that
// the options ask for, each on a thread of its own (the window test on the capture's own);
// EndHeadlessTests ends what the run's end must end: a procedure still running is cut short
// at its next sleep and joined.
void StartHeadlessTests(const StartTestValues& tests);
// A procedure's pause; once the run ends it returns at once by unwinding the procedure.
void SleepInProcedure(int milliseconds);
// Chooses the log file (ChooseLogFile) and sets it. When no log can be written there (a
// read-only program folder and home), returns the line that says so, once, on standard
// error; empty otherwise.
std::string UseLogFile(const std::filesystem::path& exeFolder);

// The tenths of a second in a procedure's length ("--record-test 3.4e38"), held to a day so
// that the count is always a number an int holds; 0 for a length below 0.
int ProcedureTenths(float seconds);
// The download tests' switches, honoured only by a headless run of the packs or update test
// (a shortcut's command line must not point the program's updates elsewhere): "--update-feed"
// and the switches DebugSwitch::TestUpdateKey and DebugSwitch::TestContentServer, with
// net::TestCaFileVariable. Any other run logs that it ignores them.
void UseDownloadTestSwitches(bool headless, const StartTestValues& tests);
void EndHeadlessTests();

// The window test: lists the windows that may be shown and captures the one that the text
// "exe|title" names into the engine's background; ended (with its picture count) after the
// headless wait. Main thread.
void StartWindowTest(const std::string& text);
void EndWindowTest();
