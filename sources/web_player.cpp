// The web background: a YouTube video played muted and looping in a headless browser off
// the screen, its pictures handed on once it has played for a while. The player's thread
// owns the browser, serves it the player page from memory and speaks the DevTools protocol
// with it; the page reports to the player through a binding that only the page's own
// origin may call.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

#include "base/base.h"
#include "base/debug_switches.h"
#include "platform/browser/browser.h"
#include "platform/picture/picture.h"
#include "sources/web_internal.h"
#include "sources/window_internal.h"

namespace webbg {

namespace {

constexpr int32_t PictureWidth = 1280, PictureHeight = 720;
// Pictures are taken only once the video has played this long since it last (re)started:
// the service's own overlays and buffering are over by then.
constexpr double SettleMilliseconds = 6000;
// A browser that does not answer its first commands in this time is given up.
constexpr double BrowserAnswerMilliseconds = 30000;
// The page's own word for a video that never started playing in the player's time limit.
constexpr const char* NeverPlayedMessage = "timeout";
constexpr const char* YouTubeApiScript = "https://www.youtube.com/iframe_api";
constexpr const char* BindingName = "qvSay";

// Documents the browser may load besides the player page: only the service's embedded
// players, which the page's script puts in its frame.
bool IsEmbeddedPlayer(std::string_view url) {
  return url.starts_with("https://www.youtube.com/embed/") || url.starts_with("https://www.youtube-nocookie.com/embed/");
}

std::string Quote(std::string_view text) { return ::JsonQuote(text); }

}  // namespace

std::string ApiScriptAddress() {
  // Tests put a page of their own on the loopback interface in place of the service's.
  if (std::string address = DebugSwitchText(DebugSwitch::WebApiScript); address.starts_with("http://127.0.0.1:"))
    return address;
  return YouTubeApiScript;
}

std::string PlayerPage(const std::string& videoId, const std::string& apiScript) {
  // The id is checked before it gets here (11 letters, digits, "-" or "_"), so it cannot end
  // the script's string.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{height:100%;margin:0;"
         "background:#000;overflow:hidden}</style></head><body><div id=\"p\"></div><script src=" +
         Quote(apiScript) +
         " onerror=\"say('noapi')\"></script><script>\n"
         "function say(m){window." + std::string(BindingName) + "(String(m));}\n"
         "function onYouTubeIframeAPIReady(){new YT.Player('p',{width:'100%',height:'100%',videoId:'" + videoId +
         "',playerVars: { autoplay: 1, mute: 1, controls: 0, loop: 1, playlist: '" + videoId +
         "',playsinline:1,rel:0,disablekb:1,iv_load_policy:3,fs:0},events:{"
         "onReady:function(e){e.target.mute();e.target.playVideo();},"
         "onError:function(e){say('yt'+e.data);},"
         "onStateChange:function(e){if(e.data===1){say('playing');}else if(e.data===0){e.target.seekTo(0);"
         "e.target.playVideo();}}}});}\n"
         "</script></body></html>";
}

std::string PageMessageError(std::string_view message) {
  if (message == "yt100") return "That YouTube video is private or was removed.";
  if (message == "yt101" || message == "yt150" || message == "yt153")
    return "That video's owner doesn't let it play outside YouTube. Try another one.";
  if (message == "noapi") return "Couldn't reach YouTube to play that video.";
  return "YouTube couldn't play that video (" + std::string(message) + ").";
}

// What the player's thread shares with its callers: atomics, and the error text under the
// mutex. SetError stores the text before it publishes state 2, so whoever sees state 2
// finds the text.
class PlayerState {
 public:
  PlayerState() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~PlayerState() {
    if (wake >= 0) close(wake);
  }
  void SetError(const std::string& text) {
    {
      MutexLock lock(mutex);
      error = text;
    }
    state = 2;
  }

  std::atomic<bool> stop {false};
  std::atomic<int32_t> state {0};
  std::atomic<int32_t> pictureCount {0};
  int wake;
  mutable Mutex mutex;
  std::string error GUARDED_BY(mutex);
};

namespace {

// The player thread's conversation with its browser.
class Session {
 public:
  Session(PlayerState& shared, std::string videoId, std::filesystem::path folder, FrameCallback onPicture,
          double playLimitMilliseconds)
      : shared_(shared),
        videoId_(std::move(videoId)),
        folder_(std::move(folder)),
        onPicture_(std::move(onPicture)),
        playLimitMilliseconds_(playLimitMilliseconds) {}

  void Run() {
    if (Begin()) Loop();
    browser_.reset();  // ends the browser before its page's server
    server_.reset();
  }

 private:
  enum class Reply { None, CreateTarget, Attach, Navigate, Other };

  bool Begin() {
    std::string error;
    server_ = browser::PageServer::Start(error);
    if (!server_) {
      Log("background: the video player's page server: %s", error.c_str());
      shared_.SetError("Couldn't start the video player.");
      return false;
    }
    pageAddress_ = server_->Publish("__background", "text/html; charset=utf-8", PlayerPage(videoId_, ApiScriptAddress()));
    browser::LaunchOptions options;
    options.profileFolder = folder_;
    options.width = PictureWidth;
    options.height = PictureHeight;
    // Sound off, autoplay without a click, and no throttling of a page nobody looks at.
    options.extraArguments = {"--mute-audio", "--autoplay-policy=no-user-gesture-required",
                              "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
                              "--disable-renderer-backgrounding"};
    browser_ = browser::HeadlessBrowser::Launch(options, error);
    if (!browser_) {
      Log("background: the video player's browser: %s", error.c_str());
      shared_.SetError(browser::FindChromium().empty() ? "Couldn't start the video player (Chromium is missing)."
                                                       : "Couldn't start the video player.");
      return false;
    }
    startedAt_ = NowMilliseconds();
    Command("Target.createTarget", "{\"url\":\"about:blank\"}", Reply::CreateTarget,
            false);
    return true;
  }

  void Loop() {
    std::vector<std::string> messages;
    while (!shared_.stop) {
      int timeout = 500;
      if (settleAt_ > 0) timeout = std::max(0, std::min(timeout, static_cast<int>(settleAt_ - NowMilliseconds()) + 1));
      pollfd waits[2] = {{shared_.wake, POLLIN, 0}, {browser_ ? browser_->Descriptor() : -1, POLLIN, 0}};
      poll(waits, browser_ ? 2 : 1, timeout);
      if (waits[0].revents & POLLIN) {
        uint64_t count;
        (void)!read(shared_.wake, &count, sizeof count);
      }
      if (!browser_) continue;  // failed: idles until stopped
      messages.clear();
      const bool alive = browser_->Receive(messages);
      for (const std::string& message : messages) Handle(message);
      if (!alive) {
        if (shared_.state != 2) shared_.SetError("The video player stopped working.");
        browser_.reset();
        continue;
      }
      const double now = NowMilliseconds();
      if (sessionId_.empty() && now - startedAt_ > BrowserAnswerMilliseconds && shared_.state != 2) {
        Log("background: the video player's browser did not answer");
        shared_.SetError("Couldn't start the video player.");
      }
      // Offline, blocked or a page that hangs: the page never says a word, so the wait ends here.
      if (!playingSeen_ && shared_.state == 0 && now - startedAt_ > playLimitMilliseconds_) {
        Log("background: the video did not start playing within %d s; the page never reported",
            static_cast<int>(playLimitMilliseconds_ / 1000));
        shared_.SetError(PageMessageError(NeverPlayedMessage));
      }
      if (settleAt_ > 0 && now >= settleAt_) {
        settleAt_ = 0;
        int32_t starting = 0;
        if (shared_.state.compare_exchange_strong(starting, 1))
          Command("Page.startScreencast",
                  "{\"format\":\"jpeg\",\"quality\":85,\"maxWidth\":1280,\"maxHeight\":720,\"everyNthFrame\":1}",
                  Reply::Other, true);
      }
    }
  }

  void Command(const char* method, const std::string& params, Reply reply, bool inSession) {
    if (!browser_) return;
    const int id = ++lastId_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (inSession) message += ",\"sessionId\":" + Quote(sessionId_);
    message += "}";
    if (reply != Reply::Other) waiting_[id] = reply;
    browser_->Send(message);
  }

  void Handle(const std::string& text) {
    JsonValue message;
    const char* cursor = text.c_str();
    if (!ParseJson(cursor, message) || message.kind != JsonValue::Object) return;
    if (const JsonValue* id = JsonFindMember(message, "id"); id && id->kind == JsonValue::Number) {
      const auto found = waiting_.find(static_cast<int>(id->number));
      if (found == waiting_.end()) return;
      const Reply reply = found->second;
      waiting_.erase(found);
      OnReply(reply, message);
      return;
    }
    // Events of the page come only from the session of our own page.
    if (JsonString(message, "sessionId") != sessionId_ || sessionId_.empty()) return;
    const std::string method = JsonString(message, "method");
    const JsonValue* params = JsonFindMember(message, "params");
    if (!params) return;
    if (method == "Fetch.requestPaused") OnRequest(*params);
    else if (method == "Runtime.executionContextCreated") OnContext(*params);
    else if (method == "Runtime.executionContextDestroyed") OnContextGone(*params);
    else if (method == "Runtime.executionContextsCleared") origins_.clear();
    else if (method == "Runtime.bindingCalled") OnBinding(*params);
    else if (method == "Page.screencastFrame") OnScreencastFrame(*params);
    else if (method == "Inspector.targetCrashed") shared_.SetError("The video player stopped working.");
  }

  void OnReply(Reply reply, const JsonValue& message) {
    const JsonValue* result = JsonFindMember(message, "result");
    if (const JsonValue* error = JsonFindMember(message, "error"); error || !result) {
      Log("background: the video player's browser refused a command: %s",
          error ? JsonString(*error, "message").c_str() : "no result");
      if (shared_.state != 2) shared_.SetError("Couldn't start the video player.");
      return;
    }
    switch (reply) {
      case Reply::CreateTarget:
        targetId_ = JsonString(*result, "targetId");
        Command("Target.attachToTarget", "{\"targetId\":" + Quote(targetId_) + ",\"flatten\":true}", Reply::Attach,
                false);
        break;
      case Reply::Attach:
        sessionId_ = JsonString(*result, "sessionId");
        // Every document the page asks for passes the check in OnRequest first.
        Command("Fetch.enable", "{\"patterns\":[{\"urlPattern\":\"*\",\"resourceType\":\"Document\"}]}", Reply::Other,
                true);
        Command("Runtime.enable", "{}", Reply::Other, true);
        Command("Runtime.addBinding", "{\"name\":\"" + std::string(BindingName) + "\"}", Reply::Other, true);
        Command("Page.enable", "{}", Reply::Other, true);
        Command("Emulation.setDeviceMetricsOverride",
                "{\"width\":1280,\"height\":720,\"deviceScaleFactor\":1,\"mobile\":false}", Reply::Other, true);
        Command("Page.navigate", "{\"url\":" + Quote(pageAddress_) + "}", Reply::Navigate, true);
        break;
      case Reply::Navigate:
        if (!JsonString(*result, "errorText").empty()) {
          Log("background: the video player's page did not load: %s", JsonString(*result, "errorText").c_str());
          if (shared_.state != 2) shared_.SetError("Couldn't start the video player.");
        }
        break;
      default:
        break;
    }
  }

  // Only the player page itself and the service's embedded players are loaded: a link in a
  // video, a redirect or a script cannot take the browser anywhere else.
  void OnRequest(const JsonValue& params) {
    const std::string requestId = JsonString(params, "requestId");
    const JsonValue* request = JsonFindMember(params, "request");
    const std::string url = request ? JsonString(*request, "url") : std::string();
    const bool mainFrame = JsonString(params, "frameId") == targetId_;
    const bool allowed = mainFrame ? url == pageAddress_ : IsEmbeddedPlayer(url);
    if (allowed) {
      Command("Fetch.continueRequest", "{\"requestId\":" + Quote(requestId) + "}", Reply::Other, true);
      return;
    }
    Log("background: the video player refused to load %s", url.substr(0, 200).c_str());
    // A failed navigation would replace the player with an error page; an empty answer (204)
    // ends the navigation and leaves the player where it is.
    if (mainFrame)
      Command("Fetch.fulfillRequest", "{\"requestId\":" + Quote(requestId) + ",\"responseCode\":204}", Reply::Other,
              true);
    else
      Command("Fetch.failRequest", "{\"requestId\":" + Quote(requestId) + ",\"errorReason\":\"BlockedByClient\"}",
              Reply::Other, true);
  }

  void OnContext(const JsonValue& params) {
    const JsonValue* context = JsonFindMember(params, "context");
    if (!context) return;
    const JsonValue* id = JsonFindMember(*context, "id");
    const JsonValue* aux = JsonFindMember(*context, "auxData");
    if (!id || id->kind != JsonValue::Number) return;
    // The page's own frame and origin; the embedded players' frames have theirs.
    const bool ours = JsonString(*context, "origin") == server_->Origin() && aux &&
                      JsonString(*aux, "frameId") == targetId_;
    if (ours) origins_[static_cast<int64_t>(id->number)] = true;
  }

  void OnContextGone(const JsonValue& params) {
    if (const JsonValue* id = JsonFindMember(params, "executionContextId"); id && id->kind == JsonValue::Number)
      origins_.erase(static_cast<int64_t>(id->number));
  }

  void OnBinding(const JsonValue& params) {
    if (JsonString(params, "name") != BindingName) return;
    const JsonValue* context = JsonFindMember(params, "executionContextId");
    if (!context || context->kind != JsonValue::Number || !origins_.contains(static_cast<int64_t>(context->number)))
      return;  // said by a frame that is not our page
    const std::string payload = JsonString(params, "payload").substr(0, 200);
    if (payload == "playing") {
      playingSeen_ = true;
      // Each "playing" while no pictures are taken yet starts the wait again.
      if (shared_.state == 0) settleAt_ = NowMilliseconds() + SettleMilliseconds;
      return;
    }
    settleAt_ = 0;
    shared_.SetError(PageMessageError(payload));
  }

  void OnScreencastFrame(const JsonValue& params) {
    if (const JsonValue* session = JsonFindMember(params, "sessionId"); session && session->kind == JsonValue::Number)
      Command("Page.screencastFrameAck", "{\"sessionId\":" + std::to_string(static_cast<int64_t>(session->number)) + "}",
              Reply::Other, true);
    if (shared_.state != 1) return;  // a failure stops the pictures
    std::vector<uint8_t> bytes;
    if (!browser::DecodeBase64(JsonString(params, "data"), bytes)) return;
    std::unique_ptr<picture::Decoder> decoder;
    picture::BgraPicture decoded;
    if (Failed(picture::Decoder::Open(std::move(bytes), decoder)) || Failed(decoder->DecodeFrame(0, decoded))) return;
    if (!FitPicture(decoded.pixels.data(), decoded.width, decoded.height, static_cast<size_t>(decoded.stride), frame_))
      return;
    if (onPicture_) onPicture_(frame_.data(), PictureWidth, PictureHeight);
    shared_.pictureCount.fetch_add(1);
  }

  PlayerState& shared_;
  const std::string videoId_;
  const std::filesystem::path folder_;
  const FrameCallback onPicture_;
  const double playLimitMilliseconds_;
  bool playingSeen_ = false;
  std::unique_ptr<browser::PageServer> server_;
  std::unique_ptr<browser::HeadlessBrowser> browser_;
  std::string pageAddress_, targetId_, sessionId_;
  int lastId_ = 0;
  std::map<int, Reply> waiting_;
  std::map<int64_t, bool> origins_;  // execution contexts of the player page itself
  double startedAt_ = 0;
  double settleAt_ = 0;  // when pictures may begin; 0 while not waiting
  std::vector<uint8_t> frame_;
};

}  // namespace

bool FitPicture(const uint8_t* source, int32_t width, int32_t height, size_t stride, std::vector<uint8_t>& out) {
  if (!source || width < 1 || height < 1) return false;
  out.resize(static_cast<size_t>(PictureWidth) * PictureHeight * 4);
  for (int32_t y = 0; y < PictureHeight; ++y) {
    const int32_t sourceRow = static_cast<int32_t>(int64_t{y} * height / PictureHeight);
    const uint32_t* from = reinterpret_cast<const uint32_t*>(source + sourceRow * stride);
    uint32_t* to = reinterpret_cast<uint32_t*>(out.data()) + static_cast<size_t>(y) * PictureWidth;
    if (width == PictureWidth) {
      std::copy(from, from + PictureWidth, to);
    } else {
      for (int32_t x = 0; x < PictureWidth; ++x) to[x] = from[int64_t{x} * width / PictureWidth];
    }
  }
  return true;
}

Player::Player() : state_(std::make_unique<PlayerState>()) {}

Player::~Player() { Stop(); }

void Player::Start(const std::string& videoId, const std::filesystem::path& dataFolder, FrameCallback onPicture,
                   double playLimitSeconds) {
  Stop();
  state_->state = 0;
  state_->pictureCount = 0;
  {
    MutexLock lock(state_->mutex);
    state_->error.clear();
  }
  state_->stop = false;
  uint64_t count;
  (void)!read(state_->wake, &count, sizeof count);
  if (CutVideoId(videoId) != videoId || videoId.empty()) {
    // Only an id that VideoIdFromLink gives reaches the page.
    state_->SetError("That isn't a YouTube video link.");
    return;
  }
  try {
    thread_ = std::thread([state = state_.get(), videoId, dataFolder, onPicture = std::move(onPicture),
                           playLimitSeconds] {
      Session(*state, videoId, dataFolder, onPicture, playLimitSeconds * 1000).Run();
    });
  } catch (const std::system_error& failure) {
    RaiseFailure(HresultFromErrno(EAGAIN), __FILE__, __LINE__, std::string("web player: ") + failure.what());
  }
}

void Player::Stop() {
  if (!thread_.joinable()) return;
  state_->stop = true;
  const uint64_t one = 1;
  (void)!write(state_->wake, &one, sizeof one);
  thread_.join();
}

int32_t Player::State() const { return state_->state.load(); }

int32_t Player::PictureCount() const { return state_->pictureCount.load(); }

std::string Player::Error() const {
  MutexLock lock(state_->mutex);
  return state_->error;
}

}  // namespace webbg
