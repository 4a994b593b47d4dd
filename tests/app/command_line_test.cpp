/*
 * Feeds argument lists to ParseCommandLine and compares the engine options, the test values and
 * the exact wording of errors and notes that come back. Further tests cover the help text, the
 * check for named items that do not exist, number lists, the echo of failures to standard error
 * and the choice of the log file. Some options write to process-wide state instead of the two
 * structures handed in, namely the head test values, the voice and the sound mix. Tests that touch
 * these put values back at their end, because later tests in the same process would otherwise
 * start from them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/startup.h"
#include "engine/engine.h"
#include "heads3d/heads3d.h"
#include "library/downloads.h"
#include "library/library.h"
#include "media/media.h"
#include "tests/support/private_home.h"

namespace {

struct Parsed {
  EngineOptions options;
  StartTestValues tests;
};

// Parses into fresh structures and expects no error. A note about a name that names nothing is not
// looked at, which is why rows such as --face dragon can go through here. The expectation is not
// fatal, so the caller still gets the values after a failure.
Parsed Parse(std::vector<std::string> arguments) {
  Parsed parsed;
  EXPECT_EQ(ParseCommandLine(arguments, parsed.options, parsed.tests).error, "");
  return parsed;
}

}  // namespace

TEST(CommandLine, DefaultsWithoutArguments) {
  const Parsed p = Parse({});
  EXPECT_EQ(p.options.face, Murrel);
  EXPECT_EQ(p.options.dumpFrame, 60);
  EXPECT_EQ(p.options.mouthOpen, -1.0f);
  EXPECT_EQ(p.options.brow, -9.0f);
  EXPECT_TRUE(p.options.photoEyes);
  // The fit is compared as a whole with a default-built one, which would still match if the
  // default itself changed. The scale is therefore checked against a plain number too.
  EXPECT_EQ(p.options.modelFit, ModelFit());
  EXPECT_EQ(p.options.modelFit.scale, 1.0f);
  EXPECT_EQ(p.tests.liveSeconds, 20.0f);
  EXPECT_EQ(p.tests.fileSeekSeconds, -1.0);
  EXPECT_EQ(p.tests.tagX, -1.0f);
  EXPECT_FALSE(p.tests.noEngine);
}

TEST(CommandLine, NamedValues) {
  // Each row states all three results, so an option that also disturbs one of the others is
  // caught: --matte off must leave the face at Murrel and the look at NoLook.
  struct Case {
    std::vector<std::string> arguments;
    int face;
    int look;
    // 0 when the option is not given, -1 for "off" and 1 for the other values tried here.
    int matte;
  };
  const Case cases[] = {
      {{"--face", "orange"}, Orange, NoLook, 0},
      {{"--face", "broccoli"}, Broccoli, NoLook, 0},
      {{"--face", "custom"}, Photo, NoLook, 0},
      {{"--face", "none"}, MyFace, NoLook, 0},
      {{"--face", "dragon"}, Murrel, NoLook, 0},  // unknown names give Murrel
      {{"--face", "Orange"}, Murrel, NoLook, 0},  // names are case-sensitive
      {{"--look", "glam"}, Murrel, Glam, 0},
      {{"--look", "Glam"}, Murrel, NoLook, 0},
      {{"--look", "boldglamour"}, Murrel, BoldGlamour, 0},
      {{"--look", "old"}, Murrel, OldAge, 0},
      {{"--matte", "off"}, Murrel, NoLook, -1},
      {{"--matte", "on"}, Murrel, NoLook, 1},
      {{"--matte", "OFF"}, Murrel, NoLook, 1},  // only "off" turns it off
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.arguments);
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    EXPECT_EQ(p.options.face, c.face);
    EXPECT_EQ(p.options.look, c.look);
    EXPECT_EQ(p.options.matte, c.matte);
  }
}

// Two outcomes are kept apart: an unknown name leaves the error empty and fills namesNothing,
// while an option at the end of the list without its value sets the error.
TEST(CommandLine, AValueThatNamesNothingIsNotedWithItsOptionAndAMissingValueIsAnError) {
  struct Case {
    std::vector<std::string> arguments;
    const char* namesNothing;  // empty: every value names something
  };
  const Case cases[] = {
      {{"--face", "dragon"}, "--face \"dragon\" names nothing: it takes murrel, orange, banana, broccoli, googly, "
                             "kitten, custom or none"},
      {{"--face", "Orange"}, "--face \"Orange\" names nothing"},
      {{"--face", "murrel"}, ""},
      {{"--look", "red"}, "--look \"red\" names nothing: it takes natural, glam, bold, boldglamour or old"},
      {{"--voice", "robot"}, "--voice \"robot\" names nothing: it takes monster, chipmunk or alien"},
      {{"--face", "nosuch", "--look", "red"}, "--face \"nosuch\""},  // the first one is told
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    EngineOptions options;
    StartTestValues tests;
    const CommandLineResult result = ParseCommandLine(c.arguments, options, tests);
    EXPECT_EQ(result.error, "");
    // The rfind from position 0 is a prefix test, so a row may give just the start of a message.
    // An empty prefix would match any text, so rows that expect no note need the exact comparison.
    if (c.namesNothing[0] == '\0') EXPECT_EQ(result.namesNothing, "");
    else EXPECT_EQ(result.namesNothing.rfind(c.namesNothing, 0), 0u) << result.namesNothing;
  }
  // The --voice row acts on the voice of the whole process, so the first preset is put back.
  SetVoiceParams(VoicePreset(0));
  // The option comes last, after a valid one, so the parser has nothing left to take as its value.
  for (const char* option : {"--file", "--matte", "--hair", "--background", "--model", "--face"}) {
    EngineOptions options;
    StartTestValues tests;
    EXPECT_EQ(ParseCommandLine({"--no-camera", option}, options, tests).error, std::string(option) + " wants a value after it");
  }
}

TEST(CommandLine, ItemsThatAreNotThereAreNamedWithTheirOption) {
  EngineOptions options;
  EXPECT_EQ(MissingNamedItem(options), "");
  options.wearNames[0] = "nosuch";
  EXPECT_EQ(MissingNamedItem(options), "--hair \"nosuch\" names no worn item");
  // One options object serves the whole test, so the name just tried is cleared or replaced before
  // the next kind of item is checked.
  options.wearNames[0].clear();
  options.backgroundName = "/nonexistent/missing.png";
  EXPECT_EQ(MissingNamedItem(options), "--background \"/nonexistent/missing.png\" names no picture or video file");
  // No file of this name is made, yet it passes. It also replaces the bad path, which leaves the
  // model as the one wrong name in the next check.
  options.backgroundName = "window-test.window";
  EXPECT_EQ(MissingNamedItem(options), "") << "a window background is handed over, not read";
  options.modelName = "nosuch";
  EXPECT_EQ(MissingNamedItem(options), "--model \"nosuch\" names no 3D head (a built-in name or a .glb file)");
}

TEST(CommandLine, NumbersAreReadWhole) {
  EXPECT_EQ(Parse({"--frames", "100"}).options.frameLimit, 100);
  EXPECT_EQ(Parse({"--frames", "0"}).options.frameLimit, 0);
  // Degrees on the command line become radians in the options: 90 gives pi / 2. The comparison
  // allows for the rounding of that conversion.
  EXPECT_NEAR(Parse({"--tilt", "90"}).options.tilt, 1.5707963f, 1e-6f);
  EXPECT_EQ(Parse({"--neck", "0.25"}).options.neck, 0.25f);
  // The leading minus does not make this an option, and the exponent form is read: -1e-1 is -0.1.
  EXPECT_EQ(Parse({"--open", "-1e-1"}).options.mouthOpen, -0.1f);
  EXPECT_EQ(Parse({"--file-seek", "12.5"}).tests.fileSeekSeconds, 12.5);
  EXPECT_EQ(Parse({"--model-mouth", "-3"}).options.modelFit.mouthStyle, -3.0f);
}

// The rows cover text that is no number, trailing letters, a sign or a fraction where a whole
// number from 0 is wanted, values too large for their type, lists with too many entries and too
// few values.
TEST(CommandLine, ANumberThatDoesNotReadWholeIsAnErrorNamingOptionAndValue) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // 99999999999 does not fit a 32-bit int, and 1e39 is above the largest float, about 3.4e38. The
  // --slide row gives two numbers and still gets the "after it" error, so that option needs more
  // than two. In the --subject row it is the third value that fails, and the message quotes that
  // one.
  const Case cases[] = {
      {{"--frames", "-5"}, "--frames wants a whole number of 0 or more, not \"-5\""},
      {{"--frames", "abc"}, "--frames wants a whole number of 0 or more, not \"abc\""},
      {{"--frames", " 12xyz"}, "not \" 12xyz\""},
      {{"--frames", "1.5"}, "not \"1.5\""},
      {{"--frames"}, "--frames wants a whole number of 0 or more after it"},
      {{"--dump-at", "99999999999"}, "--dump-at wants a whole number of 0 or more, not \"99999999999\""},
      {{"--threads", "-1"}, "--threads wants"},
      {{"--shape-face", "two"}, "--shape-face wants a whole number, not \"two\""},
      {{"--open", "x"}, "--open wants a number, not \"x\""},
      {{"--open", ""}, "--open wants a number, not \"\""},
      {{"--neck", "nan"}, "--neck wants a number, not \"nan\""},
      {{"--brow", "inf"}, "--brow wants a number"},
      {{"--tilt", "1e39"}, "--tilt wants a number"},
      {{"--slide", "2", "0.5"}, "--slide wants a number after it"},
      {{"--subject", "1", "0", "x", "0"}, "--subject wants a number, not \"x\""},
      {{"--model-fit", "2,x,4"}, "--model-fit wants up to 7 numbers separated by \",\", not \"2,x,4\""},
      {{"--model-fit", "1,2,3,4,5,6,7,8"}, "--model-fit wants up to 7 numbers"},
      {{"--props", "duck:0.3,y"}, "--props wants up to 5 numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    EngineOptions options;
    StartTestValues tests;
    const CommandLineResult result = ParseCommandLine(c.arguments, options, tests);
    // Searched for anywhere in the message, so a row can hold only the part that matters to it.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
  // Options such as --shape-face may have reached the process-wide head test values before or
  // during a failing row.
  GetHeadTestValues() = HeadTestValues();
}

// Errors and help both come from one walk through the arguments, so their order decides: --frames
// abc before -h gives the error and no help, while -h before --bogus gives help.
TEST(CommandLine, UnknownOptionsAndHelp) {
  EngineOptions options;
  StartTestValues tests;
  EXPECT_EQ(ParseCommandLine({"--plain", "--bogus"}, options, tests).error,
            "unknown option \"--bogus\" (quillvane --help lists the options)");
  EXPECT_EQ(ParseCommandLine({"stray"}, options, tests).error,
            "unknown option \"stray\" (quillvane --help lists the options)");
  EXPECT_TRUE(ParseCommandLine({"--headless", "--no-engine"}, options, tests).error.empty());
  EXPECT_TRUE(ParseCommandLine({"--frames", "abc", "-h"}, options, tests).help == false) << "the error comes first";
  EXPECT_TRUE(ParseCommandLine({"--plain", "-h", "--bogus"}, options, tests).help);
  EXPECT_TRUE(ParseCommandLine({"--help"}, options, tests).help);

  // One line per option, each naming its option first; the test options come last, under
  // their own heading.
  const std::string help = CommandLineHelp();
  // The two leading line breaks require an empty line between the everyday options and this
  // heading.
  const size_t heading = help.find("\n\nTest options (for checking the program, not for everyday use):\n");
  // Fatal, because the position comparisons below mean nothing without the heading.
  ASSERT_NE(heading, std::string::npos) << help;
  for (const CommandLineOption& option : CommandLineOptions()) {
    // The line break in front and the two spaces behind pin the full name, so --file is not
    // satisfied by the line of --file-seek.
    const std::string line = "\n  " + option.name + (option.values.empty() ? "  " : " " + option.values + "  ");
    const size_t at = help.find(line);
    // Has to be checked for itself: a line that is not found gives npos, which is greater than any
    // heading position and would pass the comparison for test options.
    EXPECT_NE(at, std::string::npos) << option.name;
    // Three known options from either group stand for the whole list; the others are only checked
    // for having a line.
    const bool test = option.name == "--update-test" || option.name == "--remote-deaf" || option.name == "--blink";
    const bool user = option.name == "--camera" || option.name == "--file" || option.name == "--face";
    if (test) {
      EXPECT_GT(at, heading) << option.name;
    }
    if (user) {
      EXPECT_LT(at, heading) << option.name;
    }
  }
  EXPECT_EQ(help.find("test: "), std::string::npos) << "the heading says it once";
  // One line break per option plus four for the text around them. A description that wraps onto a
  // second line, or one more heading, changes the count.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), static_cast<long>(CommandLineOptions().size()) + 4);
}

// The numbers fill the fit in a fixed order that starts with scale, move.x and move.y and has tilt
// in seventh place. A shorter list leaves the remaining values at their defaults.
TEST(CommandLine, ModelFitReadsUpToSevenNumbers) {
  const Parsed three = Parse({"--model-fit", "1.5,0.25,-0.5"});
  EXPECT_EQ(three.options.modelFit.scale, 1.5f);
  EXPECT_EQ(three.options.modelFit.move.x, 0.25f);
  EXPECT_EQ(three.options.modelFit.move.y, -0.5f);
  for (size_t i = 3; i < ModelFit::Count; ++i) EXPECT_EQ(three.options.modelFit.Values()[i], 0.0f) << i;

  const Parsed seven = Parse({"--model-fit", "1,2,3,4,5,6,7"});
  EXPECT_EQ(seven.options.modelFit.tilt, 7.0f);
  // Brightness is not among the seven numbers, so a full list leaves it at 0.
  EXPECT_EQ(seven.options.modelFit.brightness, 0.0f);

  // Set to false first, so that finding it true afterwards shows that "auto" did it.
  GetHeadTestValues().autoFit = false;
  const Parsed automatic = Parse({"--model-fit", "auto"});
  EXPECT_TRUE(GetHeadTestValues().autoFit);
  EXPECT_EQ(automatic.options.modelFit, ModelFit());
  GetHeadTestValues() = HeadTestValues();
}

// A semicolon separates props, a colon separates the name from its numbers, and a repeated --props
// adds to the list. The first value holds duck and a piece with numbers but no name, which is
// dropped. With lamp from the second option, two props remain.
TEST(CommandLine, PropsAreSplitAndNamelessOnesDropped) {
  const Parsed p = Parse({"--props", "duck:0.3,0.1;:5,5", "--props", "lamp"});
  ASSERT_EQ(p.options.props.size(), 2u);
  EXPECT_EQ(p.options.props[0].name, "duck");
  EXPECT_EQ(p.options.props[0].x, 0.3f);
  EXPECT_EQ(p.options.props[0].y, 0.1f);
  EXPECT_EQ(p.options.props[0].scale, 1.0f);
  EXPECT_EQ(p.options.props[0].walk, 0.0f);
  // Compared as a whole, so a prop given by name alone must have default values in every compared
  // field.
  EXPECT_EQ(p.options.props[1], PropPlacement{.name = "lamp"});

  // The five numbers are x, y, scale, walk and start in that order; turn is not among them and
  // stays 0.
  const Parsed full = Parse({"--props", "cat:1,2,3,4,5"});
  ASSERT_EQ(full.options.props.size(), 1u);
  EXPECT_EQ(full.options.props[0].scale, 3.0f);
  EXPECT_EQ(full.options.props[0].walk, 4.0f);
  EXPECT_EQ(full.options.props[0].start, 5.0f);
  EXPECT_EQ(full.options.props[0].turn, 0.0f);
  // Nothing but separators is no error and gives no props.
  EXPECT_TRUE(Parse({"--props", ";;"}).options.props.empty());
}

TEST(CommandLine, OptionsWithTwoOrMoreValues) {
  // Options with two and four values stand in one list, so one that takes too many or too few
  // would shift those after it. The -0.2 must be taken as a number and not as the next option.
  const Parsed p = Parse({"--prop-test", "in.png", "out", "--subject", "0.8", "0.1", "-0.2", "15",
                          "--tag", "0.5", "0.4", "--cut-test", "head.glb", "7"});
  EXPECT_EQ(p.tests.propFile, "in.png");
  EXPECT_EQ(p.tests.propFolder, "out");
  EXPECT_TRUE(p.tests.subjectGiven);
  EXPECT_EQ(p.tests.subjectScale, 0.8f);
  // Kept as 15, unlike --tilt, whose degrees are converted.
  EXPECT_EQ(p.tests.subjectTurn, 15.0f);
  EXPECT_EQ(p.tests.tagX, 0.5f);
  EXPECT_EQ(p.tests.tagY, 0.4f);
  EXPECT_EQ(p.tests.cutTestFile, "head.glb");
  // Kept as text, although it looks like a number.
  EXPECT_EQ(p.tests.cutTestValue, "7");

  // A missing second value is an error like a missing first one; the walk does not run past
  // the end.
  EngineOptions options;
  StartTestValues tests;
  EXPECT_EQ(ParseCommandLine({"--prop-test", "in.png"}, options, tests).error, "--prop-test wants a value after it");
}

TEST(CommandLine, ValuesAreTakenNotMatched) {
  // A value that looks like an option is a value; later options replace earlier ones.
  const Parsed p = Parse({"--file", "--plain", "--camera", "A", "--camera", "B", "--headless"});
  EXPECT_EQ(p.options.filePath, "--plain");
  // Shows that --plain was used up as the file path and did not act as an option as well.
  EXPECT_FALSE(p.options.plain);
  EXPECT_EQ(p.options.cameraName, "B");
  const Parsed window = Parse({"--window-test", "Notes"});
  EXPECT_EQ(window.tests.windowText, "Notes");
  // --window-test sets two things: the text, and a background name in the form that
  // MissingNamedItem lets pass.
  EXPECT_EQ(window.options.backgroundName, "window-test.window");
  // --file-pause turns on the file test as well, so it works without a second option.
  const Parsed pause = Parse({"--file-pause", "--no-camera", "--no-engine"});
  EXPECT_TRUE(pause.tests.fileTest && pause.tests.filePause && pause.tests.noCamera && pause.tests.noEngine);
}

TEST(CommandLine, OptionsThatSetProcessWideState) {
  const Parsed feed = Parse({"--update-feed", "https://example.test/feed.txt", "--voice", "chipmunk", "--clip-nosend",
                             "--shape-hold", "0.4", "--no-face-find"});
  // The feed waits for the start-up, which honours it only in a headless update test.
  EXPECT_EQ(feed.tests.updateFeed, "https://example.test/feed.txt");
  EXPECT_EQ(UpdateFeedUrl(), "https://quillvane.app/windows.txt");
  EXPECT_EQ(GetVoiceParams().pitch, 7.0);
  // --clip-nosend clears the second send and leaves the first alone.
  EXPECT_FALSE(soundmix::GetMixState().send[1]);
  EXPECT_TRUE(soundmix::GetMixState().send[0]);
  EXPECT_EQ(GetHeadTestValues().shapeHold, 0.4f);
  EXPECT_TRUE(GetHeadTestValues().noFaceFind);
  // After chipmunk's pitch of 7, an unknown voice has to bring the pitch to 0 instead of keeping
  // the earlier one.
  Parse({"--voice", "robot"});
  EXPECT_EQ(GetVoiceParams().pitch, 0.0);
  GetHeadTestValues() = HeadTestValues();
  soundmix::GetMixState().send[1] = true;
}

TEST(ReadNumberList, TakesUpToTheCountAndLeavesTheRest) {
  // The nines show which entries a call has written: "1.5,2" fills two and leaves the third.
  float values[3] = {9, 9, 9};
  EXPECT_TRUE(ReadNumberList("1.5,2", values, 3));
  EXPECT_EQ(values[0], 1.5f);
  EXPECT_EQ(values[1], 2.0f);
  EXPECT_EQ(values[2], 9.0f);
  EXPECT_FALSE(ReadNumberList("1;2", values, 3));  // the separator must be a comma
  EXPECT_FALSE(ReadNumberList("", values, 3));
  EXPECT_FALSE(ReadNumberList("1,,2", values, 3));
  // The first three numbers are good and only the fourth is too many. values[0] is still 1.5
  // afterwards, so nothing may be stored until the whole list has been accepted.
  EXPECT_FALSE(ReadNumberList("1,2,3,4", values, 3));
  EXPECT_EQ(values[0], 1.5f) << "a list that fails changes nothing";
}

TEST(FailureLogging, AWindowRunEchoesEachLoggedFailureToStandardErrorAsOneLine) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qv-failure-echo-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  SetLogFilePath(folder / "test.log");
  // Standard error into a file for the time of the test.
  const int saved = dup(STDERR_FILENO);
  const int file = open((folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // From here until the descriptor is restored, messages from the test framework would land in the
  // file too, so the results are compared only afterwards.
  dup2(file, STDERR_FILENO);
  // The four reports that follow differ in what there is to say: a message with a system text, a
  // message alone, a system text alone, and neither, which leaves the bare code. The line break
  // inside the first message must become a space, to keep one line per failure.
  EchoFailuresToStandardError();
  (void)ReportFailure(E_FAIL, "engine/video_source.cpp", 42, "video: cannot open\nthe file");
  (void)ReportFailure(static_cast<HRESULT>(0x80070490), "media/recorder_sound.cpp", 80, "recording: no microphone");
  (void)ReportFailure(E_INVALIDARG, "engine/video_source.cpp", 43);
  (void)ReportFailure(static_cast<HRESULT>(0x80070490), "engine/video_source.cpp", 44);
  // Ends the echo: the next report must reach the log file but not standard error.
  InstallFailureLogging();
  (void)ReportFailure(E_FAIL, "engine/video_source.cpp", 44, "logged only");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(folder / "stderr");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Plain lines for a person: no time stamp, source place, thread or doubled prefix; the
  // message with the system's text of the code, or whichever of them there is.
  const std::vector<std::string> expected{"quillvane: video: cannot open the file (Unspecified error)",
                                          "quillvane: recording: no microphone",
                                          "quillvane: The parameter is incorrect.", "quillvane: 0x80070490"};
  // Comparing the whole list also catches an extra line, such as an echo of the fifth report.
  EXPECT_EQ(lines, expected);
  std::ifstream log(folder / "test.log");
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(logged.find("ERROR video_source.cpp(42) tid("), std::string::npos) << "the log keeps the place";
  EXPECT_NE(logged.find("0x80070490 Msg:[recording: no microphone]"), std::string::npos) << logged;
  EXPECT_NE(logged.find("logged only"), std::string::npos);
  // The log path is cleared before its folder is removed, so later tests do not log to a place
  // that is gone.
  SetLogFilePath({});
  std::filesystem::remove_all(folder);
}

// Seconds become tenths, from 0 up to a day: 86400 * 10 = 864000. The limit has to apply before
// the conversion, because turning a float outside the range of int into an int is undefined.
TEST(CommandLine, ATestProceduresLengthBecomesACountThatAnIntHolds) {
  // The largest number the command line reads, 3.4e38 seconds, is held to a day.
  struct Case {
    float seconds;
    int tenths;
  };
  for (const Case& c : {Case{2.5f, 25}, Case{0, 0}, Case{-7, 0}, Case{86400, 864000}, Case{3.4e38f, 864000},
                        Case{-3.4e38f, 0}}) {
    EXPECT_EQ(ProcedureTenths(c.seconds), c.tenths) << c.seconds;
  }
}

using LogPlaceTest = PrivateHomeTest;

TEST_F(LogPlaceTest, ALogThatCanBeWrittenNowhereIsSaidOnceOnStandardError) {
  namespace fs = std::filesystem;
  const fs::path program = home_ / "program";
  fs::create_directories(program);
  // An empty result means that a log file was found; the program's own folder is the first choice.
  EXPECT_EQ(UseLogFile(program), "");
  EXPECT_EQ(LogFilePath(), program / "Quillvane.log");

  // Folders where the log files would be: nothing can open them for appending, even root.
  const fs::path locked = home_ / "locked";
  fs::create_directories(locked / "Quillvane.log");
  const fs::path fallback = home_ / ".local/state/Quillvane/Quillvane.log";
  EXPECT_EQ(UseLogFile(locked), "") << "the user's folder takes it";
  EXPECT_EQ(LogFilePath(), fallback);
  // The call above may have left a file here, and a folder cannot be created in its place while it
  // exists.
  fs::remove(fallback);
  fs::create_directories(fallback / "kept");  // a start clears an old log, never a folder
  // With both places blocked, the message names both paths in the order in which they are tried.
  EXPECT_EQ(UseLogFile(locked), "quillvane: no log is written: neither " + (locked / "Quillvane.log").string() +
                                    " nor " + fallback.string() + " can be written");
  SetLogFilePath({});
}
