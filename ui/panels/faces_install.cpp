// The Faces tab's part of the panel services: its drawing, its operations and the messages
// its workers post.
#include "ui/panels/faces_tab.h"
#include "ui/panels/model_thumbnails.h"
#include "ui/panels/own_props.h"

namespace {

// Must differ from MsgCheckModelLimits and the own props' ids: it is tested first, so a shared
// number would never reach their handlers.
constexpr uint32_t MsgModelDownloaded = 0x8000 + 32;

// Offers the message to the tab and then to the own props; the first that takes it ends the
// search, and false means that none of them knew it.
bool HandleFacesMessage(ui::AppMessage& message) {
  if (message.id == MsgModelDownloaded) {
    OnModelDownloaded(static_cast<int32_t>(message.wParam), message.lParam != 0);
    return true;
  }
  return HandleFacesTabMessage(message) || HandleOwnPropMessage(message);
}

}  // namespace

// The slots are plainly assigned, so the last install of a slot wins. The message handler is
// chained instead, since other panels, such as the downloads, handle messages too.
void InstallFacesTab(PanelServices& services) {
  services.drawFacesTab = DrawFacesTab;
  services.drawModelLoadingCard = DrawModelLoadingCard;
  services.drawStepOutCard = DrawStepOutCard;
  services.drawFloatingHeadRow = DrawFloatingHeadRow;  // the Body tab draws them too
  services.drawHeadCutoutRows = DrawHeadCutoutRows;
  services.addOwnFace = AddOwnFace;
  services.removeOwnFace = RemoveOwnFace;
  services.pickModelFile = PickModelFile;
  services.cancelModelLoad = CancelModelLoad;
  services.wearDownload = WearDownload;
  services.deleteProp = DeleteProp;
  services.deleteAnimalFace = DeleteAnimalFace;
  services.eraseModelThumbnail = EraseModelThumbnail;
  services.pickPropFile = PickPropFile;
  services.startOwnProp = StartOwnProp;
  services.ownPropImportRunning = PropImportRunning;
  ChainMessageHandler(services, HandleFacesMessage);
}
