// The remote's place in the main window: its start with the window, the once-a-second
// keep-alive and push, the relay's messages, the phone page's actions and the window's end.
#include "base/base.h"
#include "remote/remote.h"
#include "ui/ui.h"

namespace {

void OnRelayEvent(ui::AppMessage& message) {
  if (message.wParam == 1) {
    HandleRelayStateChange();
    return;
  }
  if (const auto* text = dynamic_cast<const RelayText*>(message.block.get())) HandleRelayMessage(text->text);
}

}  // namespace

void InstallPhoneRemote(RemoteTestOptions options) {
  PhoneRemoteHooks hooks;
  hooks.start = [options = std::move(options)](const ui::WindowHandle& window) { StartRemote(options, window); };
  hooks.everySecond = [] {
    RemoteRelay().KeepAlive();
    PushRemoteState();
  };
  hooks.relayEvent = OnRelayEvent;
  hooks.phonePage = [](bool open) {
    if (open) {
      OpenPhonePairing();
      LogNotAvailableYet("the phone page");
    } else {
      ClosePhonePairing();
    }
  };
  hooks.forgetPhone = [](int32_t index) { ForgetPhone(index); };
  hooks.connectedPhones = [] { return static_cast<int32_t>(PhoneRemote.connections.size()); };
  hooks.windowClosing = [] {
    // The thread is joined here, while everything it posts to still exists.
    RemoteRelay().Shutdown();
    PhoneRemote.window.reset();
  };
  SetPhoneRemoteHooks(std::move(hooks));
}
