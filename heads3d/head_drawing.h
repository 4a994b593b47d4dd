// The worn 3D head of the frame: the engine poses it on the wearer's face mesh and draws it
// once a frame. Frame thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "heads3d/heads3d.h"

// ---------------------------------------------------------------------------------------
// Drawing the worn head: once a frame it is posed on the wearer's face mesh, deformed with the
// eyelids and the mouth, lit per point and drawn into a picture of the head's box, on the
// graphics card or on the processor (in row bands on the shared worker pool).

// Screen space: frame pixels with y up (screen y = −frame y), z toward the viewer.
struct HeadPose {
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
  V3 centre;
  float scale = 1;  // pixels per face unit
};

// What one frame gives the head drawing.
struct HeadFrame {
  const FaceMesh* mesh = nullptr;  // the wearer's face mesh of this frame (frame pixels)
  CameraPicture camera;            // the frame's picture: the Stretch mouth window copies from it
  double nowMs = 0;
  float faceLight = 0;  // the face's measured light, ≤ 0 while not measured
  int frameWidth = 1280;
  int frameHeight = 720;
  bool wideMargins = false;  // the source picture is zoomed or moved: the head may reach past the frame
  ModelFit fit;              // the chosen fit
  bool loading = false;      // a model load runs: the fit waits for it
};

// The head's picture of one frame, premultiplied BGRA, rows of `stride` bytes, top row first;
// its width × height part goes at frame pixel (left, top). Owned by the drawing, valid until
// its next frame.
struct HeadPicture {
  std::vector<uint8_t> pixels;
  int stride = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool hasBox = false;  // the preview's box: a rectangle in frame pixels and the pose's axes
  std::array<float, 4> box{};  // left, top, right, bottom
  std::array<float, 2> axisX{}, axisY{};
  bool onGraphicsCard = false;  // this frame's picture came from the graphics card
  double uploadMs = 0;
  double drawMs = 0;
};

// The worn head's drawing state: the smoothed face and pose, the learned rest face, the jaw,
// lids and morph amounts, the buffers and the drawing path. Frame thread only.
class HeadDrawing {
 public:
  HeadDrawing();
  ~HeadDrawing();
  HeadDrawing(const HeadDrawing&) = delete;
  HeadDrawing& operator=(const HeadDrawing&) = delete;

  // A new model is worn (or none): the face is followed afresh, the jaw, mouth and blink rest
  // and the chosen fit is applied at the next frame.
  void ModelChanged();
  // Forgets the smoothed face, the pose and the learned rest face.
  void ResetFaceFollowing();
  // Poses and draws the model for the frame. Null when nothing is drawn (no face mesh, the pose
  // fit failed, or the head's box is 3 pixels or less on a side).
  const HeadPicture* Draw(HeadModel3D& model, const HeadFrame& frame);

  // The frame x of the model's anchor in the last drawn frame, for the body under the head.
  float HeadAnchorX() const { return headAnchorX_; }
  const HeadPose& Pose() const { return pose_; }
  bool HasPose() const { return hasPose_; }
  float JawAngle() const { return jawAngle_; }
  std::array<float, 2> LidClose() const { return lidClose_; }
  // The drawing path, chosen at the first drawn frame: forced with KX_MODEL_CPU, or false here
  // before the first draw to keep the processor (tests and benchmarks compare the two).
  void UseGraphicsCard(bool use);
  bool GraphicsCardWanted() const { return graphicsCardWanted_; }
  bool OnGraphicsCard() const { return onGraphicsCard_; }
  // The drawing path is chosen (adopted, or chosen at a drawn frame).
  bool DrawingPathChosen() const { return drawingChosen_; }
  // Takes a path chosen elsewhere and logs it; ignored once a path is chosen.
  void AdoptDrawingPath(HeadDrawingPath path);
  // The milliseconds of the last drawn frame's posing, drawing and mouth windows.
  double LastDrawMs() const { return lastDrawMs_; }

 private:
  struct Work;
  void ChooseDrawingPath();
  bool FollowFace(const FaceMesh& mesh, double nowMs);
  void DrawOnProcessor(const HeadModel3D& model, int triangleCount, bool hat, bool materialsLit, float extentX,
                       float extentY);
  bool DrawOnGraphicsCard(const HeadModel3D& model, int triangleCount, bool drawAll, bool hat, bool materialsLit);

  std::unique_ptr<Work> work_;
  ModelFit appliedFit_;
  int32_t modelGeneration_ = 0;
  int32_t materialGeneration_ = 0;
  int32_t fadeGeneration_ = -1;
  std::vector<float> fade_;
  std::vector<V3> smoothFace_;
  double smoothTime_ = 0;
  bool hasPose_ = false;
  HeadPose pose_;
  std::vector<V3> bendFace_;
  std::vector<V3> neutralFace_;
  int32_t neutralCount_ = 0;
  float eyeOpenPeak_ = 0;
  float jawAngle_ = 0;
  float mouthAmount_ = 0;
  float blinkAmount_ = 0;
  std::array<float, 2> lidClose_{};
  float headAnchorX_ = 0;
  double lastDrawMs_ = 0;
  HeadPicture picture_;
  std::vector<uint8_t> bandColour_;
  std::vector<float> bandDepth_;
  std::vector<int32_t> bandTriangles_;
  std::unique_ptr<GpuHeadRenderer> gpu_;  // on the graphics card only
  bool drawingChosen_ = false;
  bool onGraphicsCard_ = false;
  bool graphicsCardWanted_ = true;
};

// The head drawing's sums between two statistics lines.
struct HeadDrawStats {
  int32_t draws = 0;
  double milliseconds = 0;  // the whole drawing, composition included
  int32_t cardDraws = 0;    // of them on the graphics card
  double cardUploadMs = 0;
  double cardDrawMs = 0;
};
