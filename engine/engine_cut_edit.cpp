// The cut editor's model load asks the engine thread to search the model's face: only that
// thread runs the engine's face models.
#include "engine/engine_object.h"

void Engine::ServeHeadFind() {
  ::ServeHeadFind([this](HeadModel3D& model, const std::function<bool()>& cancelled) {
    HeadFinder finder(faceModels_);
    // The engine thread runs this search: a stop of the engine ends it too.
    finder.FindHead(model, [&] { return StopRequested() || (cancelled && cancelled()); });
  });
}

std::unique_ptr<CutEdit> EngineOpenCutEdit(const std::string& modelPath) { return OpenCutEdit(modelPath); }
