// The cut editor: a user's imported model shown uncut, the parts the worn head keeps in their
// own colours and the parts cut away dimmed and reddish; the user turns and zooms the view,
// paints which parts to keep or cut with a round brush (each mark a Dab), undoes strokes,
// places the three face dots, and saves the edits beside the model file, where the next load
// of the model reads them.
//
// Threads: OpenCutEdit starts the model's reading thread and returns at once; every CutEdit
// operation is then called on one thread (the window's). The reading thread hands the model
// to the engine thread for its face search (ServeHeadFind) and waits; the editor takes the
// model when Poll finds the load finished.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "heads3d/heads3d.h"

class CutEdit {
 public:
  // Cancels the load when it still runs and lets go of it.
  virtual ~CutEdit() = default;

  // 1 when the model is ready to edit, 0 while it is being read, -1 when it could not be read.
  virtual int Poll() = 0;
  // Whether a face was found on the model (painting is offered only then).
  virtual bool HasFace() = 0;
  // Turns the view by a pointer movement in pixels (the pitch stays within ±1.5 radians).
  virtual void Turn(float dx, float dy) = 0;
  // Zooms the view by the factor (the zoom stays within 0.3..8).
  virtual void Zoom(float factor) = 0;
  // Draws the view into `pixels`, resized to max(width, 1) × max(height, 1) × 4 bytes of opaque
  // B, G, R, A, top row first. Before the model is ready, or for a side below 8, the buffer is
  // only cleared to 0 and the last view stays as it was.
  virtual void Render(int width, int height, std::vector<uint8_t>& pixels) = 0;
  // The model point under pixel (x, y) of the last view, x from the left, y from the top.
  virtual bool PickPoint(V3& point, float x, float y) = 0;
  // Where a model point lies in the last view; false before the first view.
  virtual bool ProjectPoint(V3 point, float& x, float& y) = 0;
  // The last view's scale in pixels per model unit (1 before the first view).
  virtual float PixelsPerUnit() = 0;
  // The largest side of the kept part's box when editing began (brush radii are fractions of it).
  virtual float ModelSize() = 0;
  // The kept part's box and its centre, the point the view turns about.
  virtual void GetBounds(V3& min, V3& max, V3& centre) = 0;
  // Starts a stroke: the next Undo removes the dabs added from here on.
  virtual void BeginStroke() = 0;
  // Keeps (or cuts away) the triangles whose centres lie within `radius` of the point. True when
  // any triangle changed; a dab closer than 0.3 radius to the stroke's last one of the same kind
  // and radius is not recorded.
  virtual bool AddDab(V3 point, bool keep, float radius) = 0;
  virtual bool CanUndo() = 0;
  // Removes the last stroke (or, without strokes, the last dab).
  virtual void Undo() = 0;
  // Removes every dab: the automatic cut again.
  virtual void Reset() = 0;
  // The face dots (left eye, right eye, mouth; x, y, z each) into `out`; their count, 0 or 3.
  virtual int GetFaceDots(std::array<float, 9>& out) = 0;
  // Places three dots as first guesses, not counted as the user's change.
  virtual void SetFaceDots(const std::array<V3, 3>& dots) = 0;
  // Moves dot 0 (left eye), 1 (right eye) or 2 (mouth) to the point; any other index does nothing.
  virtual void MoveFaceDot(int index, V3 point) = 0;
  // Forgets the user's dots: the dots of the found face again, and a saved dots file goes.
  virtual void ResetFace() = 0;
  // Writes the ".cut" and ".face" files beside the model and deletes its prepared-head caches.
  // False when there was nothing to save, or when the edits could not be written (the caches
  // then stay, so the worn head stays as it was).
  virtual bool Save() = 0;
};

// The load behind one editor, shared by the current-load slot, the reading thread, the editor
// and, for one service, the engine thread. Every field is guarded by `mutex` (but `path`, set
// before the reading thread starts and never changed); the model sits in the slot while the
// engine thread searches its face, and exactly one thread uses it at a time.
struct CutLoad {
  enum State : int32_t { Reading = 0, HeadFindAsked = 1, HeadFindDone = 2, Finished = 3 };

  std::mutex mutex;
  std::condition_variable wake;  // the reading thread waits on it for the face search
  int32_t state = Reading;
  bool cancelled = false;  // the editor was closed
  bool succeeded = false;  // at Finished: the model in the slot can be edited
  std::filesystem::path path;
  std::unique_ptr<HeadModel3D> model;
};

// Starts reading the model (a new load, made the current one, on a detached thread) and returns
// its editor at once. Throws std::system_error when the thread cannot be started.
std::unique_ptr<CutEdit> OpenCutEdit(const std::filesystem::path& modelPath);

// The face search a load asks for: runs on the model, asking `cancelled` between its tries.
using CutHeadFind = std::function<void(HeadModel3D& model, const std::function<bool()>& cancelled)>;
// Serves the current load when it asks for its face search and is not cancelled: runs `find` on
// its model and marks the search done. The engine thread calls it once a frame; a search that
// fails is logged and counts as done. Returns whether it served a load.
bool ServeHeadFind(const CutHeadFind& find);

// The current load (none when no editor is open), for tests.
std::shared_ptr<CutLoad> CurrentCutLoadForTest();
