// Saved scenes and the user's choices: what a scene takes of them and gives back.
#include <algorithm>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

// Copies the part of the user's choices that belongs to a scene into a SceneChoices and back
// again. Saving writes that copy to the scenes file; applying starts from the current choices,
// lets ApplyScene change them, and takes the result over whole. A new field has to be added to
// both copying functions, or it is lost one way.
SceneChoices CurrentSceneChoices() {
  const UiChoicesRecord& c = UiChoices;
  SceneChoices s;
  s.faceKind = c.faceKind;
  s.ownFaceId = c.ownFaceId;
  s.animalFaceId = c.animalFace;
  s.faceFit = c.faceFit;
  s.wornItems = c.wearItems;
  s.wornFits = c.wearFits;
  s.torso = c.torso;
  s.torsoFit = c.torsoFit;
  s.floatingHead = c.floatingHead;
  s.headSize = c.headSize;
  s.backgroundId = c.backgroundId;
  s.props = c.placedProps;
  s.subjectFit = c.subjectFit;
  s.look = c.look;
  s.masculine = c.masculine;
  s.lookStrength = c.lookStrength;
  return s;
}

void TakeSceneChoices(const SceneChoices& s) {
  UiChoicesRecord& c = UiChoices;
  c.faceKind = s.faceKind;
  c.ownFaceId = s.ownFaceId;
  c.animalFace = s.animalFaceId;
  c.faceFit = s.faceFit;
  c.wearItems = s.wornItems;
  c.wearFits = s.wornFits;
  c.torso = s.torso;
  c.torsoFit = s.torsoFit;
  c.floatingHead = s.floatingHead;
  c.headSize = s.headSize;
  c.backgroundId = s.backgroundId;
  c.placedProps = s.props;
  c.subjectFit = s.subjectFit;
  c.look = s.look;
  c.masculine = s.masculine;
  c.lookStrength = s.lookStrength;
  // A photo face sits as settings.ini keeps it for that photo.
  if (c.faceKind == Photo) LoadFaceFit();
  // The scene brought its own props, so a selection numbered 100 or more could now mean a
  // different object; a lower one, such as 6, stays.
  if (c.selectedPreviewObject >= 100) c.selectedPreviewObject = -1;
}

}  // namespace

void WriteCurrentScene(const std::string& id) { WriteSceneSection(ScenesFilePath(), id, CurrentSceneChoices()); }

void SaveSceneThumbnail(const std::string& id) {
  const std::filesystem::path folder = ScenesFolder();
  // The id becomes part of a path, so one that is not a plain file name gets no thumbnail.
  if (folder.empty() || !IsPlainFileName(id + ".bmp")) return;
  (void)WriteSceneThumbnail(folder / (id + ".bmp"), PreviewBuffer);
}

void ApplySavedScene(const SceneEntry& scene) {
  EngineStartFade();
  // Filled with the current choices first, so what ApplyScene does not set stays as the user has
  // it.
  SceneChoices s = CurrentSceneChoices();
  const std::vector<std::string> missing =
      ApplyScene(ScenesFilePath(), scene.id, s,
                 SceneLookups{ContentLists.animalFaces, OwnFaceList(), TorsoList(), BackgroundList(), ContentLists.props});
  TakeSceneChoices(s);
  UiChoices.currentSceneId = scene.id;
  UiStatusText = "Scene \u201C" + scene.name + "\u201D" +
                 (missing.empty() ? "." : ", without " + JoinTexts(missing) + " (deleted since it was saved).");
}
