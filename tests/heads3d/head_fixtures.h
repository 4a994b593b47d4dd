// Models for the tests of the head search and the model load: the built-in heads the content
// tool made, a head made from the reference face, a shell with holes and a plain ball.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "heads3d/heads3d.h"

namespace heads {

bool InCi();
// All three built-in heads are beside the program.
bool BuiltInHeadsMade();
std::unique_ptr<HeadModel3D> LoadBuiltIn(const std::string& fileName);
// The face models are in the shared models folder.
bool FaceModelsThere();

// The reference face's surface (the face mesh's triangles) extruded backward into a closed
// head, coloured like skin with darker eyes and red lips; empty without the topology file.
HeadModel3D ReferenceHead(const std::filesystem::path& modelFolder);
// A curved shell 2 wide and 2.4 tall facing +z, with round holes (centre x, centre y, radius).
HeadModel3D ShellWithHoles(const std::vector<std::array<float, 3>>& holes);
// A foreign ball of about `triangles` triangles in strongly coloured bands (a soft surface).
HeadModel3D ColouredBall(int triangles);

}  // namespace heads

// Fails the test in CI, skips it elsewhere, when the built-in heads or the face models are missing.
#define REQUIRE_HEADS_AND_MODELS()                                                          \
  do {                                                                                      \
    if (!heads::BuiltInHeadsMade() || !heads::FaceModelsThere()) {                          \
      if (heads::InCi()) FAIL() << "the face models or the built-in heads are missing";     \
      GTEST_SKIP() << "the face models or the built-in heads are missing";                  \
    }                                                                                       \
  } while (0)
