// The cut test run mode of the real program on a copy of the built-in textured head: the
// editor's views written as pictures, face dots clicked, one dab, and the edits saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;

TEST(CutTestRun, TheBuiltInHeadIsEditedAndItsViewsWritten) {
  const fs::path builtIn = fs::path(QV_BIN_DIR) / "model_human.glb";
  // On a developer's machine absent models only skip the test. Where CI is "true" they fail it, so
  // that a build without them does not pass unnoticed.
  if (!fs::exists(builtIn) || !fs::exists(fs::path(QV_BIN_DIR) / "face_mesh.onnx")) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "the built-in head or the face models are missing";
    GTEST_SKIP() << "the built-in head or the face models are missing";
  }
  ProgramRun run("cut-test");
  const fs::path model = run.Folder() / "mine-human.glb";
  const fs::path out = run.Folder() / "out";
  // The edits are saved beside the model, so the run works on a copy and the built-in head stays
  // as it is.
  fs::copy_file(builtIn, model);
  fs::create_directories(out);
  // A prepared copy left from before; saving the edits has to remove it, which the last check
  // looks for.
  std::ofstream(run.Folder() / "mine-human.head") << "stale";
  // Three clicks, each an x and y in the picture. The dots in cut_dots.bmp must come out at these
  // places.
  run.SetEnvironment("QV_FACE_CLICKS", "290,300;410,300;350,440");
  run.SetEnvironment("QV_CUT_DAB", "350,640,keep,0.1");  // on the neck that the cut took away
  run.SetEnvironment("QV_CUT_SAVE", "1");
  const pid_t pid = run.Start({"--headless", "--no-camera", "--cut-test", model.string(), out.string()});
  ASSERT_TRUE(run.WaitForLog("cut test: done\n", 180)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  // The log is searched only after a clean exit, when the program has finished writing.
  EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0) << run.LogText();

  const std::string log = run.LogText();
  EXPECT_NE(log.find("cut editor: " + model.string() + " read, a face found\n"), std::string::npos) << log;
  // Times and found positions vary between runs, so these lines are matched by pattern, while
  // lines with fixed content are searched for as plain text.
  EXPECT_TRUE(std::regex_search(log, std::regex("cut test: state 1 after [0-9]+ ms, face 1\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("cut test: cut_front.bmp dot 0 at [0-9]+, [0-9]+\n"))) << log;
  EXPECT_NE(log.find("cut test: face clicks, 3 of 3 on the model\n"), std::string::npos) << log;
  // The dots are where the clicks were.
  EXPECT_NE(log.find("cut test: cut_dots.bmp dot 0 at 290, 300\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cut test: cut_dots.bmp dot 2 at 350, 440\n"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("cut test: dab \\(keep\\) at -?[0-9.]+ -?[0-9.]+ -?[0-9.]+ changed 1, [0-9]+ ms\n")))
      << log;
  EXPECT_NE(log.find("cut editor: saved 1 dabs, face dots\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cut test: save 1\n"), std::string::npos) << log;
  for (const char* name : {"cut_front.bmp", "cut_dots.bmp", "cut_dab.bmp", "cut_side.bmp", "cut_back.bmp"}) {
    EXPECT_NE(log.find(std::string("cut test: ") + name + " drawn in "), std::string::npos) << name;
    ASSERT_TRUE(fs::exists(out / name)) << name;
    // 700 by 700 pixels of four bytes behind the 54 bytes of bitmap headers make 1,960,054 bytes.
    EXPECT_EQ(fs::file_size(out / name), 700u * 700 * 4 + 54) << name;
  }
  // The dab and the face dots are saved in separate files that share the model's name.
  EXPECT_TRUE(fs::exists(run.Folder() / "mine-human.cut"));
  EXPECT_TRUE(fs::exists(run.Folder() / "mine-human.face"));
  EXPECT_FALSE(fs::exists(run.Folder() / "mine-human.head")) << "the stale prepared copy goes";
}
