// The remote's place in the main window: its start with the window, the once-a-second
// keep-alive and push, the relay's messages, the phone page's actions and the window's end.
#include <algorithm>

#include "base/base.h"
#include "remote/remote.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace {

constexpr float PageWidth = 320, Inset = 16, ContentWidth = PageWidth - 2 * Inset;
// The code's white square and the light margin inside it.
constexpr float CodeSide = 220, CodeMargin = 10;
constexpr float PhoneRowHeight = 48;
constexpr int PhoneNameLength = 22;
constexpr char PageText[] =
    "Switch faces and scenes from your phone. Scan this with your phone's camera. You only do it once per phone.";

// The QR code on its white square. The code is drawn as a picture of one pixel a module,
// sampled to the nearest pixel, so modules stay crisp at any scale with no seams between
// them; the picture is made again only when the code changes.
void DrawPairingCode(const QrCode& code, float left, float top) {
  static std::vector<uint8_t> drawnModules;
  static gfx::Bitmap picture;
  if (drawnModules != code.modules || !picture) {
    std::vector<uint8_t> pixels(code.modules.size() * 4);
    for (size_t i = 0; i < code.modules.size(); ++i) {
      const uint8_t shade = code.modules[i] ? 0 : 255;
      pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = shade;
      pixels[i * 4 + 3] = 255;
    }
    picture = gfx::Bitmap::FromMemory(pixels.data(), code.size * 4, code.size, code.size, gfx::AlphaMode::Premultiplied);
    drawnModules = code.modules;
  }
  FillRect(MakeRect(left, top, CodeSide, CodeSide), gfx::Colour{1, 1, 1, 1});
  if (UiGraphics.canvas && picture)
    UiGraphics.canvas->DrawBitmap(picture, MakeRect(left + CodeMargin, top + CodeMargin, CodeSide - 2 * CodeMargin,
                                                    CodeSide - 2 * CodeMargin),
                                  1, gfx::Interpolation::Nearest);
}

// The relay link's state as the page was measured: the link's thread may change it before
// the page is drawn, and a status of another length would no longer fit the card.
int laidOutRelayState = RelayLink::Idle;

// Lays the page out from the card's top; draws it too when `draw`. The height it took.
float LayOutPhonePage(const gfx::Rect& card, bool draw) {
  const float x = card.left + Inset;
  float y = card.top + Inset;
  if (draw) DrawTextInRect("Phone remote", HeadingFormat, MakeRect(x, y, ContentWidth, 22), TextColour, 0, false);
  y += 30;
  y += draw ? DrawLabel(PageText, TextColour, x, y, ContentWidth)
            : MeasureText(PageText, BodyFormat, true, ContentWidth).height;
  y += 12;
  const QrCode& code = PhoneRemote.pairingCode;
  if (code.size > 0 && code.modules.size() == static_cast<size_t>(code.size) * static_cast<size_t>(code.size)) {
    if (draw) DrawPairingCode(code, card.left + (PageWidth - CodeSide) / 2, y);
    y += CodeSide + 12;
  }
  const bool ready = laidOutRelayState == RelayLink::Connected;
  const std::string status = PhoneStatusText(laidOutRelayState);
  if (draw) FillCircle({x + 5, y + 11}, 4.5f, ready ? GreenColour : DimTextColour);
  // The longest status wraps under itself, beside the dot.
  y += std::max(22.0f, draw ? DrawLabel(status, TextColour, x + 16, y, ContentWidth - 16)
                            : MeasureText(status, BodyFormat, true, ContentWidth - 16).height) +
       8;
  if (const std::string notice = PhoneKeysNotice(); !notice.empty())
    y += (draw ? DrawLabel(notice, DimTextColour, x, y, ContentWidth)
               : MeasureText(notice, BodyFormat, true, ContentWidth).height) +
         8;
  if (!PhoneRemote.phones.empty()) {
    if (draw) {
      FillRect(MakeRect(x, y, ContentWidth, 1), SeparatorColour);
      DrawTextInRect("Paired phones", BodySemiboldFormat, MakeRect(x, y + 8, ContentWidth, 22), TextColour, 0, false);
    }
    y += 34;
    const int64_t now = RemoteClock();
    for (size_t i = 0; i < PhoneRemote.phones.size(); ++i) {
      if (draw) {
        const PairedPhone& phone = PhoneRemote.phones[i];
        const float forgetWidth = MeasureText("Forget", BodyFormat, false, 200).width + 24;
        const float textWidth = ContentWidth - forgetWidth - 8;
        DrawTextInRect(ShortenText(phone.name, PhoneNameLength), BodyFormat, MakeRect(x, y, textWidth, 22), TextColour,
                       0, false);
        const int64_t seen = phone.lastHello != 0 ? phone.lastHello : phone.paired;
        const std::string when = IsPhoneConnected(phone) ? "Connected now" : "Last used " + PhoneAgeText(now - seen);
        DrawTextInRect(when, SmallFormat, MakeRect(x, y + 22, textWidth, 18), DimTextColour, 0, false);
        DrawButton("", "Forget", ActionId::ForgetPhone, static_cast<int32_t>(i), x + ContentWidth - forgetWidth, y + 6,
                   30, forgetWidth);
      }
      y += PhoneRowHeight;
    }
  }
  return y + Inset - 14 - card.top;
}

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
    if (open) OpenPhonePairing();
    else ClosePhonePairing();
  };
  hooks.phonePageHeight = [] {
    laidOutRelayState = RemoteRelay().State();
    return LayOutPhonePage(MakeRect(0, 0, PageWidth, 0), false);
  };
  hooks.drawPhonePage = [](const gfx::Rect& card) { LayOutPhonePage(card, true); };
  hooks.forgetPhone = [](int32_t index) { ForgetPhone(index); };
  hooks.connectedPhones = [] { return static_cast<int32_t>(PhoneRemote.connections.size()); };
  hooks.windowClosing = [] {
    // The thread is joined here, while everything it posts to still exists.
    RemoteRelay().Shutdown();
    PhoneRemote.window.reset();
  };
  SetPhoneRemoteHooks(std::move(hooks));
}
