// The window's action ids: what a click on a hit region, a mini-window button, a phone
// command or an internal shortcut asks RunAction to do. Each record carries one id and an
// int argument (its index).
//
// The numbers are part of the program's contract: the phone remote sends them, scenes and
// tests name them, and the window dumps write them. Keep every value; a new action takes a
// number that no other has had. Ids come from outside (the phone), so any int may arrive:
// one outside FirstAction..LastAction, or inside with no action of its own, commits and
// does nothing else.
#pragma once

#include <cstdint>

enum class ActionId : int32_t {
  NoAction = 0,  // no region: nothing under the pointer

  // Faces and looks.
  ToggleFilters = 1,
  BuiltInFace = 6,    // argument: row of the built-in faces
  OwnPhotoFace = 35,  // argument: position in the own photo faces
  AddOwnFace = 36,
  AnimalFace = 84,   // argument: position in the animal faces
  PhotoEyes = 37,    // 0 "Photo eyes", 1 "My eyes"
  PhotoMouth = 38,   // 0 "Photo mouth", 1 "My mouth"
  FaceShape = 39,    // argument: cell of the face's shape row
  TouchUpLook = 19,  // argument: cell of the Touch-up row
  Masculine = 20,    // 0 "Feminine", 1 "Masculine"
  OldAge = 21,       // 1 on, other off
  ClearPaint = 22,
  ChooseModel = 23,  // 0 none, n the n-th of the user's models
  PickModelFile = 24,
  FindModelsOnline = 25,
  DownloadModel = 26,  // argument: catalogue model
  ModelMouth = 27,     // argument: cell of the Mouth row
  ModelDetail = 28,    // argument: cell of the Detail row
  OpenCutTool = 128,
  CancelModelLoad = 136,

  // Wear and body.
  WearSection = 5,   // argument: Wear tab section 0..3
  WearItem = 7,      // argument: slot × 1000 + item
  ChooseTorso = 13,  // 0 none, n the n-th torso
  ToggleFloatingHead = 14,
  StepOutNotNow = 99,
  CaptureEmptyRoom = 16,
  ClearEmptyRoom = 17,
  ForgetLearnedRoom = 18,
  TogglePresenter = 15,
  TogglePointingArms = 117,
  Flex = 118,
  PlaceSubject = 63,   // 0 left, 1 middle, 2 right
  ChooseVisitor = 40,  // 0 nobody, n the n-th visitor
  SendVisitorNow = 41,
  ToggleGhostVisitor = 42,

  // Background and props.
  ChooseBackground = 29,  // argument: position in the background choices
  AddBackgroundFile = 30,
  QuickSwitchBackground = 33,
  StopWindowBackground = 150,
  ToggleGreenScreen = 82,
  ScreenColour = 83,  // argument: key colour 0..2
  ToggleMask = 97,
  PropGroup = 98,       // 0 General, 1 Seasonal
  AddProp = 43,         // argument: position in the props catalogue
  SelectRoomProp = 44,  // argument: position in the room's props
  RemoveRoomProp = 45,  // argument: position in the room's props
  ClearAllProps = 88,
  AddOwnProp = 89,
  DownloadPack = 46,  // argument: position in the packs catalogue
  CheckForUpdates = 53,
  AddYouTubeLink = 92,
  OpenWindowPicker = 137,
  EditWindowBackground = 144,

  // Slides.
  AddSlidesMenu = 111,
  ShowSlide = 112,  // argument: slide number
  PreviousSlide = 145,
  NextSlide = 146,
  RestartSlideVideo = 113,
  PlayPauseSlideVideo = 114,
  ToggleSlideLoop = 115,
  ToggleSlideAdvance = 116,
  ZoomSlideOut = 147,
  ZoomSlideIn = 148,
  ResetSlideZoom = 149,

  // Scenes.
  ApplyScene = 31,  // argument: position in the scenes
  SaveScene = 32,
  RemoveAllFilters = 34,

  // The preview, its objects and the Adjust panel.
  SelectPreviewObject = 64,  // argument: the preview object id
  Undo = 65,
  Redo = 66,
  ResetPositions = 67,
  PreviewClick = 73,
  Untag = 74,
  ToggleAssign = 87,
  OpenAdjust = 8,  // argument: figure part 0..5
  ToggleAdjust = 151,
  CloseAdjust = 152,
  AdjustPanel = 153,  // the Adjust panel's body: takes the click, does nothing
  AdjustCard = 154,   // the Adjust card: the window procedure handles its presses
  ResetAdjust = 155,
  AdjustSection = 156,  // 0 the "3D" section, 1 the "Colour" section
  ResetSlider = 10,     // argument: slider number
  Slider = 9,           // a slider's track: the window procedure drags it
  AbsorbClick = 12,     // a card or page: clicks do not reach what lies under it
  Inert = 76,           // takes the click and commits, nothing else
  ResetEverything = 11,

  // Source and camera.
  CameraMenu = 2,
  ChooseCamera = 90,  // the only camera, or the camera menu
  PickVideoFile = 91,
  AddVideoFile = 96,
  PlayPauseFile = 93,
  SourceRow = 94,        // argument: source row, negative the camera
  RemoveSourceRow = 95,  // argument: source row
  ToggleMirror = 75,
  ShapeMenu = 109,
  CameraQualityMenu = 110,

  // Recording and live.
  ToggleRecording = 57,
  ToggleVertical = 58,
  ToggleLive = 59,
  LiveService = 60,  // argument: service
  CloseLivePanel = 61,
  GoLive = 62,  // 1 when there is a picture to stream

  // Unattended.
  ToggleUnattendedPage = 47,
  LoopLength = 48,  // argument: 0..3
  RecordLoop = 49,
  GoUnattended = 50,
  ImBack = 51,
  CancelLoop = 52,

  // Sound and voice.
  MicrophoneMenu = 71,
  VoiceMode = 77,  // argument: voice 0..4
  VoiceTest = 78,
  ClipPlayPause = 100,
  MuteMicForClip = 101,
  CloseClip = 102,
  ToggleMixer = 103,
  HearTrack = 104,  // argument: mix row 0 video file, 1 clip, 2 background video
  SendTrack = 105,  // argument: mix row
  OutputMenu = 106,
  AddClipFile = 107,

  // The teleprompter.
  PrompterCommand = 79,  // argument: command 0..10
  ChooseScript = 80,     // argument: position in the scripts
  PrompterFont = 81,     // argument: font 0..3

  // Pages, windows and the application.
  ToggleSettingsPage = 3,
  ChooseTab = 4,  // argument: side tab 0..5
  OpenDataFolder = 54,
  OpenRecordingsFolder = 55,
  CameraPrivacySettings = 56,
  MiniWindow = 68,
  FullWindow = 69,
  ToggleMiniStrip = 70,
  StartUsing = 72,
  TogglePhonePage = 85,
  ForgetPhone = 86,   // argument: phone
  ControlsTab = 108,  // 0 Video, 1 Presenter

  // The cut tool page's own ids; the page handles them while it is open.
  CutMode = 129,
  CutResetFace = 130,
  CutUndo = 131,
  CutReset = 132,
  CutCancel = 133,
  CutDone = 134,
  CutView = 135,

  // The window picker page's own ids; the page handles them while it is open.
  PickerTile = 138,
  PickerCancel = 139,
  PickerDone = 140,
  PickerHideBar = 141,
  PickerWholeWindow = 142,
  PickerFrame = 143,

  // The camera set-up page's own ids, outside the action range: the window handles them
  // before RunAction.
  CopyCommand = 201,     // argument: the command's row
  SetUpCamera = 202,     // loads the module through pkexec
  OpenCameraPage = 203,  // the Settings card's way to the set-up page
};

inline constexpr ActionId FirstAction = ActionId::ToggleFilters;
inline constexpr ActionId LastAction = ActionId::AdjustSection;

// The id's number, for a file, a peer or a log.
constexpr int32_t ActionNumber(ActionId id) { return static_cast<int32_t>(id); }
// Any number as an id; an id that names no action does nothing.
constexpr ActionId ActionFromNumber(int32_t number) { return static_cast<ActionId>(number); }
