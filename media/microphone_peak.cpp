// The default microphone's peak, polled by the engine thread once a frame.
#include "media/media.h"

#include <algorithm>

#include "platform/audio/audio.h"

struct MicrophonePeakMeter::Stream {
  std::unique_ptr<audio::CaptureStream> capture;
};

MicrophonePeakMeter::MicrophonePeakMeter() = default;

MicrophonePeakMeter::~MicrophonePeakMeter() {
  if (stream_ && stream_->capture) stream_->capture->Stop();
}

float MicrophonePeakMeter::Peak() {
  if (!tried_) {
    tried_ = true;
    // A short buffer: only the latest peak matters, and older sound is dropped unread.
    constexpr int32_t BufferMilliseconds = 100;
    auto stream = std::make_unique<Stream>();
    std::string ignored;
    bool isFloat = false;
    if (Succeeded(audio::CurrentSystem().OpenCapture("", BufferMilliseconds, stream->capture, ignored)) &&
        audio::IsUsableAudioFormat(stream->capture->StreamFormat(), isFloat) && Succeeded(stream->capture->Start()))
      stream_ = std::move(stream);
  }
  if (!stream_) return 0.0f;
  float peak = 0.0f;
  audio::Packet packet;
  HRESULT hr;
  while ((hr = stream_->capture->ReadPacket(packet)) == S_OK)
    peak = std::max(peak, audio::PacketPeak(packet, stream_->capture->StreamFormat()));
  // A broken stream (the device went away) stays silent from here on.
  if (Failed(hr)) stream_.reset();
  return peak;
}
