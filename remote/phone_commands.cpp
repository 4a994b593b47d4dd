// What the phones say: their greetings, who is let in, and each command, run through the
// same actions as the window's clicks so that the window, the settings and the engine follow.
#include <fcntl.h>
#include <numbers>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "engine/engine.h"
#include "library/library.h"
#include "remote/internal.h"
#include "remote/remote.h"
#include "ui/choices.h"
#include "ui/panel_services.h"

namespace {

// Carries out what the phones ask. HandleRelayMessage takes each message after ReadRelayMessage
// has parsed it; a hello goes to Greet, which must accept the connection before its other commands
// are obeyed. Commands name things by id, and the ids are looked up in the current lists before an
// action runs. PushRemoteState then tells the phones what changed. PhoneRemote holds the paired
// phones, the open connections and what was last sent, and HandleRelayStateChange empties all but
// the pairings when the link drops.
constexpr size_t MaxNameUnits = 40;
// Limits the photo after its base64 is undone; MaxPhonePhotoBase64 limits the text before that.
constexpr size_t MaxPhotoBytes = 1'499'999;

// Gives -1 for a value not in the list, so callers test the result before using it as an index.
template <typename List, typename Value>
int PositionIn(const List& list, const Value& value) {
  const auto found = std::find(list.begin(), list.end(), value);
  return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// Makes up the region a click would have brought; here kind and index alone carry a meaning.
void Act(ActionId kind, int index) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }

void SendPhoneError(std::string_view to, std::string_view message) {
  SendToPhone(RemoteRelay(), to, "{\"t\":\"error\",\"message\":" + JsonQuote(message) + "}");
}

// Lets a phone in by one of three keys: one already paired, the test key, or the pairing key while
// it has not expired. A phone with the test key gets a connection but no entry in the list, and
// nothing is saved for it. An accepted phone is sent the full state and the pictures at once.
void Greet(const std::string& from, const PhoneCommand& hello, int64_t now) {
  auto phone = FindPairedPhone(hello.key);
  const bool known = phone != PhoneRemote.phones.end();
  const bool testKey = !known && !PhoneRemote.testKey.empty() && hello.key == PhoneRemote.testKey;
  if (!known && !testKey) {
    // An empty pairing key means that no pairing is open, so it must not match an empty key from a
    // phone.
    const bool pairs = IsHexKey(hello.key) && !PhoneRemote.pairingKey.empty() && hello.key == PhoneRemote.pairingKey &&
                       now < PhoneRemote.pairingExpiry;
    if (!pairs) {
      Log("remote: refused a phone: its code is not one of the %d paired", static_cast<int>(PhoneRemote.phones.size()));
      SendToPhone(RemoteRelay(), from, R"({"t":"denied"})");
      return;
    }
    PairedPhone paired;
    paired.id = hello.key;
    paired.name = std::string(Utf16Prefix(hello.name, MaxNameUnits));
    if (paired.name.empty()) paired.name = "Phone";
    paired.paired = now;
    PhoneRemote.phones.push_back(std::move(paired));
    PhoneRemote.pairingKey.clear();  // one key pairs one phone
    Log("remote: paired %s", LogSafeText(PhoneRemote.phones.back().name).c_str());
    // Adding to the list can invalidate the iterator found earlier, so it is taken again from the
    // end.
    phone = PhoneRemote.phones.end() - 1;
  }
  // With the test key, phone still points at the end of the list and must not be followed.
  if (!testKey) {
    phone->lastHello = now;
    if (IsHexKey(hello.device)) {
      phone->device = hello.device;
      // Entries may leave the list here, so phone is not used after this call.
      RemoveDuplicatePhones(hello.key, hello.device);
    }
    SaveRemoteSettings();
  }
  PhoneRemote.connections[from] = hello.key;
  PhoneRemote.lastState = BuildRemoteState();
  SendToPhone(RemoteRelay(), from, PhoneRemote.lastState);
  for (const auto& [kind, items] : CollectPhoneThumbnails()) {
    SendThumbsMessage(from, kind, items);
    // The key has the same form as in PushRemoteState, which then skips pictures that have not
    // changed.
    for (const auto& [id, picture] : items) PhoneRemote.sentThumbnails[kind + "/" + id] = picture;
  }
}

// Takes the ids BuildRemoteState lists under "filters". Those with the prefix are looked up among
// the animal faces, the others among BuiltInFaceIds, whose position is the action's index:
// "banana" gives row 4. An unknown id does nothing.
void ChooseFilter(std::string_view id) {
  constexpr std::string_view AnimalPrefix = "animal:";
  if (id.substr(0, AnimalPrefix.size()) == AnimalPrefix) {
    const int at = PositionIn(ContentLists.animalFaces, std::string(id.substr(AnimalPrefix.size())));
    if (at >= 0) Act(ActionId::AnimalFace, at);
    return;
  }
  const int row = PositionIn(BuiltInFaceIds, id);
  if (row >= 0) Act(ActionId::BuiltInFace, row);
}

// Undoes the conversions BuildRemoteControls made for display, so the two must change together.
// The value is first held within the limits the control was offered with.
void SetSlider(const RemoteControl& control, double value) {
  const bool photo = PhotoFaceWorn();
  const float w = static_cast<float>(std::clamp(value, control.min, control.max));
  ChangeChoices([&](UiChoicesRecord& c) {
    // A mirrored preview swaps left and right. The sign is its own inverse: 0.1 from the phone is
    // stored as -0.1 and shown again as 0.1.
    const float sign = c.mirrorPreview ? -1.0f : 1.0f;
    PhotoFaceFitRecord& photoFit = c.photoFaceFit;
    if (control.id == "size") c.faceFit.scale = w;
    else if (control.id == "x") (photo ? photoFit.x : c.faceFit.x) = w * sign;
    else if (control.id == "y") (photo ? photoFit.y : c.faceFit.y) = w;
    else if (control.id == "tilt") {
      if (photo) photoFit.tilt = -sign * w;
      else c.faceFit.turn = w * sign * std::numbers::pi_v<float> / 180.0f;
    } else if (control.id == "lookStrength") c.lookStrength = w;
  }, true);
}

// The shape row's index for an option, in the order the chosen face's row shows them.
int ShapeRowIndex(std::string_view value) {
  const UiChoicesRecord& c = UiChoices;
  const FaceChoice face{c.faceKind, c.animalFace, c.wearItems};
  // The indexes follow the option order in BuildRemoteControls. "whole" is row 2 where the row has
  // three options and row 1 where it has two; "features" falls to row 0.
  if (AnimalFaceHasPlainPicture(face)) return value == "mouth" ? 1 : value == "whole" ? 2 : 0;
  if (ShapeFacesLimited(face)) return value == "whole" ? 1 : 0;
  return value == "whole" ? 2 : value == "googly" ? 1 : 0;
}

// Accepts a value only if the control offers it at this moment, so the assignments below can treat
// a value as one of a known few.
void SetChoice(const RemoteControl& control, const std::string& value) {
  const bool offered = std::any_of(control.options.begin(), control.options.end(),
                                   [&](const ControlOption& option) { return option.id == value; });
  if (!offered) return;
  if (control.id == "shapeFace") {
    // The shape goes through the same action as a click on its row; the other choices are written
    // straight into the record.
    Act(ActionId::FaceShape, ShapeRowIndex(value));
    return;
  }
  ChangeChoices([&](UiChoicesRecord& c) {
    // This one is a setting of the engine, so the choices record c is left as it is.
    if (control.id == "onMe") EngineSetWearerFaceOff(value != "on");
    else if (control.id == "eyes") c.photoFaceFit.photoEyes = value == "photo" ? 1 : 0;
    else if (control.id == "mouth") c.photoFaceFit.photoMouth = value == "photo" ? 1 : 0;
    else if (control.id == "look") c.look = PositionIn(std::array<std::string_view, 5>{"none", "natural", "glam", "bold", "glamour"}, value);
    else if (control.id == "lookStyle") c.masculine = value == "masculine";
  }, true);
}

// Builds the controls anew from the present choices, so a command for a control that no longer
// applies, such as "eyes" after the photo face was taken off, is ignored.
void HandleSetCommand(const PhoneCommand& command) {
  const std::vector<RemoteControl> controls = BuildRemoteControls();
  const auto control = std::find_if(controls.begin(), controls.end(),
                                    [&](const RemoteControl& each) { return each.id == command.id; });
  if (control == controls.end()) return;
  if (control->slider) {
    // The reader hands on only finite numbers; a text for a slider does nothing.
    if (command.number) SetSlider(*control, *command.number);
  } else {
    // A missing value becomes empty text and is checked against the options like any other.
    SetChoice(*control, command.text.value_or(""));
  }
}

// Saves a photo under a free name, proves that it decodes, then wears it. A failure after the file
// was created removes it again, and the sender is told of each failure.
void AddFaceFromPhone(const PhoneCommand& command, const std::string& from) {
  std::vector<uint8_t> bytes;
  // FF D8 are the two bytes a JPEG starts with; this cheap test comes before anything is written.
  if (!Base64Decode(command.jpeg, MaxPhotoBytes, bytes) || bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    SendPhoneError(from, "That picture couldn't be read.");
    return;
  }
  const std::filesystem::path folder = FacesFolder();
  std::string name = "Phone photo.jpg";
  // With "Phone photo.jpg" and "Phone photo 2.jpg" present, the name becomes "Phone photo 3.jpg".
  // If the names up to 999 are taken, the loop stops on a used one and the exclusive open fails.
  for (int counter = 2; !folder.empty() && std::filesystem::exists(folder / name) && counter <= 999; ++counter)
    name = "Phone photo " + std::to_string(counter) + ".jpg";
  const std::filesystem::path file = folder / name;
  // A new file only: one of that name, made meanwhile, is left alone.
  const int fd = folder.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SendPhoneError(from, "Couldn't save the picture.");
    return;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Closing can report a write error that came late, so its result counts as part of the saving.
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed) {
    std::filesystem::remove(file);
    SendPhoneError(from, "Couldn't save the picture.");
    return;
  }
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  // The pixels are not used afterwards; the call is here to find out whether the file really
  // decodes.
  if (!DecodePicture(file, 64, pixels, width, height)) {
    std::filesystem::remove(file);
    SendPhoneError(from, "That picture couldn't be read.");
    return;
  }
  RefreshOwnFaceList();
  WearOwnPhotoFace(name);
  CommitChoices(true);
  Log("remote: phone added a face");
  // This answer goes to the sender alone; other phones learn of the face from the push that
  // follows the command.
  SendToPhone(RemoteRelay(), from, "{\"t\":\"added\",\"id\":" + JsonQuote(name) + "}");
}

}  // namespace

// Decides whether photoFaceFit or faceFit is shown and changed. SetSlider and BuildRemoteControls
// both ask it, so they agree on the record.
bool PhotoFaceWorn() { return UiChoices.faceKind == Photo && !UiChoices.ownFaceId.empty(); }

void HandleRelayMessage(std::string_view text) {
  const RelayMessage message = ReadRelayMessage(text);
  if (message.kind == RelayMessage::PhoneClosed) {
    PhoneRemote.connections.erase(message.connection);
    return;
  }
  if (message.kind != RelayMessage::FromPhone) return;
  const PhoneCommand& command = message.command;
  if (command.type == PhoneCommandType::Hello) {
    Greet(message.connection, command, RemoteClock());
    return;
  }
  // A connection that has not been through Greet is ignored without an answer.
  if (!PhoneRemote.connections.count(message.connection)) return;
  // The type name is the phone's own text, so it is escaped before it reaches the log.
  Log("remote: phone: %s", LogSafeText(command.typeName).c_str());
  switch (command.type) {
    case PhoneCommandType::Scene: {
      const auto& scenes = ContentLists.scenes;
      const auto found = std::find_if(scenes.begin(), scenes.end(), [&](const SceneEntry& s) { return s.id == command.id; });
      if (found != scenes.end()) Act(ActionId::ApplyScene, static_cast<int>(found - scenes.begin()));
      break;
    }
    case PhoneCommandType::Face:
      if (const int at = PositionIn(OwnFaceList(), command.id); at >= 0) Act(ActionId::OwnPhotoFace, at);
      break;
    case PhoneCommandType::Filter: ChooseFilter(command.id); break;
    case PhoneCommandType::Toggle:
      // The action flips the setting, so it runs only when the wanted state differs; a repeated
      // "on" would otherwise switch it off.
      if (command.name == "bodyless" && command.on && *command.on != UiChoices.floatingHead)
        Act(ActionId::ToggleFloatingHead, 0);
      break;
    case PhoneCommandType::Clear: Act(ActionId::RemoveAllFilters, 0); break;
    case PhoneCommandType::Set: HandleSetCommand(command); break;
    case PhoneCommandType::AddFace: AddFaceFromPhone(command, message.connection); break;
    case PhoneCommandType::RemoveFace:
      // Only a face in the list can be removed, and the panel gets its index, not the phone's
      // text.
      if (const int at = PositionIn(OwnFaceList(), command.id); at >= 0) {
        CallPanel(Panels().removeOwnFace, "RemoveOwnFace", at);
        CommitChoices(true);
        Log("remote: phone removed a face");
      }
      break;
    default: break;
  }
  // Runs even after a command that changed nothing, since PushRemoteState itself compares with
  // what was sent.
  PushRemoteState();
}

// Once the link is lost, phones have to greet again, and with the sent state and pictures
// forgotten the next push starts from nothing.
void HandleRelayStateChange() {
  if (RemoteRelay().State() == RelayLink::Connected) return;
  PhoneRemote.connections.clear();
  PhoneRemote.lastState.clear();
  PhoneRemote.sentThumbnails.clear();
}
