// Speech recognition for voice following: PocketSphinx with its US English model, fed the
// chosen microphone's sound as 16 kHz mono on a thread of its own. Each phrase in progress
// gives hypothesis events, its end a final one; the UI thread takes them from a queue.
#include <pocketsphinx.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "base/base.h"
#include "platform/audio/audio.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

constexpr int32_t RecognitionRate = 16000;
// A hypothesis of the phrase in progress is asked for after every this much sound.
constexpr int32_t HypothesisEverySamples = RecognitionRate / 4;
constexpr char ModelFolder[] = "/usr/share/pocketsphinx/model/en-us";

struct SpeechEvent {
  bool finalPhrase = false;
  std::string text;
};

class Recognizer {
 public:
  ~Recognizer() { Stop(); }

  // Empty on success, else the text for the user.
  std::string Start(const std::string& microphoneId, std::function<void()> notify) {
    std::string errorText;
    const HRESULT opened = audio::CurrentSystem().OpenCapture(microphoneId, 200, capture_, errorText);
    if (opened == audio::E_NO_DEVICE) return "No microphone found.";
    bool isFloat = false;
    if (Failed(opened) || !audio::IsUsableAudioFormat(capture_->StreamFormat(), isFloat)) {
      if (!errorText.empty()) Log("prompter: speech: the microphone failed: %s", errorText.c_str());
      capture_.reset();
      return "Couldn't open the microphone.";
    }
    decoder_ = SharedDecoder();
    if (!decoder_) {
      capture_.reset();
      return "Speech recognition isn't available on this computer. Install its English model (pocketsphinx-en-us).";
    }
    if (ps_start_utt(decoder_) < 0) {
      capture_.reset();
      return "Speech recognition isn't available right now.";
    }
    if (Failed(capture_->Start())) {
      ps_end_utt(decoder_);
      capture_.reset();
      return "Couldn't open the microphone.";
    }
    notify_ = std::move(notify);
    stop_ = false;
    thread_ = std::thread([this] { Listen(); });
    return {};
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Release();
  }

  bool TakeEvent(SpeechEvent& event) {
    std::lock_guard lock(queueMutex_);
    if (queue_.empty()) return false;
    event = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

 private:
  void Release() { capture_.reset(); }

  // The recogniser with its model, loaded on the first start (about a second) and kept for
  // the next ones; null when the model cannot be loaded. One recognition runs at a time.
  static ps_decoder_t* SharedDecoder() {
    static ps_decoder_t* decoder = [] {
      const std::string folder = ModelFolder;
      cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (folder + "/en-us").c_str(), "-lm",
                                     (folder + "/en-us.lm.bin").c_str(), "-dict",
                                     (folder + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
      if (!config) return static_cast<ps_decoder_t*>(nullptr);
      ps_decoder_t* made = ps_init(config);
      cmd_ln_free_r(config);  // the decoder keeps its own reference
      if (!made) Log("prompter: speech: the model in %s cannot be loaded", ModelFolder);
      return made;
    }();
    return decoder;
  }

  void Post(bool finalPhrase, std::string text) {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back({finalPhrase, std::move(text)});
    }
    if (notify_) notify_();
  }

  // The microphone's frames as 16 kHz mono: each output sample is the mean of the input
  // frames it stands for, which also keeps higher tones from folding down.
  void Resample(const audio::Packet& packet, const audio::Format& format, std::vector<int16_t>& out) {
    const double step = static_cast<double>(format.rate) / RecognitionRate;
    for (int32_t k = 0; k < packet.frames; ++k) {
      sum_ += packet.silent ? 0.0f : audio::PacketMonoFrame(packet, format, k);
      ++summed_;
      position_ += 1;
      if (position_ >= step) {
        position_ -= step;
        const double value = std::clamp(sum_ / summed_, -1.0, 1.0);
        out.push_back(static_cast<int16_t>(std::lrint(value * 32767)));
        sum_ = 0;
        summed_ = 0;
      }
    }
  }

  void Listen() {
    const audio::Format format = capture_->StreamFormat();
    std::vector<int16_t> samples;
    bool inSpeech = false;
    int32_t sinceHypothesis = 0;
    std::string lastHypothesis;
    while (!stop_) {
      audio::Packet packet;
      const HRESULT hr = capture_->ReadPacket(packet);
      if (Failed(hr)) {
        Log("prompter: speech: the microphone stopped: %s", HresultText(hr).c_str());
        break;
      }
      if (hr == S_FALSE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      samples.clear();
      Resample(packet, format, samples);
      if (samples.empty()) continue;
      ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
      sinceHypothesis += static_cast<int32_t>(samples.size());
      const bool speaking = ps_get_in_speech(decoder_) != 0;
      if (speaking && sinceHypothesis >= HypothesisEverySamples) {
        sinceHypothesis = 0;
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder_, &score);
        if (hypothesis && *hypothesis && lastHypothesis != hypothesis) {
          lastHypothesis = hypothesis;
          Post(false, hypothesis);
        }
      }
      if (inSpeech && !speaking) {
        // The phrase has ended: its final words, then a fresh phrase.
        ps_end_utt(decoder_);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder_, &score);
        if (hypothesis && *hypothesis) Post(true, hypothesis);
        lastHypothesis.clear();
        ps_start_utt(decoder_);
      }
      inSpeech = speaking;
    }
    ps_end_utt(decoder_);
  }

  ps_decoder_t* decoder_ = nullptr;
  std::unique_ptr<audio::CaptureStream> capture_;
  std::function<void()> notify_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  double sum_ = 0, position_ = 0;
  int32_t summed_ = 0;
  std::mutex queueMutex_;  // the queue of events, between the listening thread and the UI thread
  std::deque<SpeechEvent> queue_;
};

std::unique_ptr<Recognizer>& ActiveRecognizer() {
  static std::unique_ptr<Recognizer> recognizer;
  return recognizer;
}

}  // namespace

std::string StartSpeechRecognition(const std::string& microphoneId, std::function<void()> notify) {
  StopSpeechRecognition();
  auto recognizer = std::make_unique<Recognizer>();
  const std::string error = recognizer->Start(microphoneId, std::move(notify));
  if (error.empty()) ActiveRecognizer() = std::move(recognizer);
  return error;
}

void StopSpeechRecognition() { ActiveRecognizer().reset(); }

bool SpeechRecognitionRunning() { return ActiveRecognizer() != nullptr; }

void HandleSpeechEvents(double now) {
  SpeechEvent event;
  while (ActiveRecognizer() && ActiveRecognizer()->TakeEvent(event)) FollowHeardPhrase(event.finalPhrase, event.text, now);
}

void ToggleFollowVoice(const std::string& microphoneId, std::function<void()> notify) {
  PrompterState& p = Prompter();
  if (p.following) {
    p.following = false;
    StopSpeechRecognition();
    p.lastMatchTime = 0;
    return;
  }
  p.playing = false;
  const std::string error = StartSpeechRecognition(microphoneId, std::move(notify));
  if (!error.empty()) {
    PrompterStatus() = error;
    return;
  }
  PrompterStatus().clear();
  p.following = true;
  ResetHeardWords();
  if (p.lastMatchTime <= 0) p.matchedWord = static_cast<int32_t>(std::floor(p.wordPosition)) - 1;
}

}  // namespace prompter
