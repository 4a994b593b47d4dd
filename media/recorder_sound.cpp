// The recorder's sound: the microphone and the sound mix.
#include "base/base.h"
#include "media/recorder.h"

namespace recorder {

HRESULT Movie::OpenMicrophone(const std::string&) {
  static std::once_flag logged;
  std::call_once(logged, [] { Log("not available yet: microphone capture"); });
  return E_NOTIMPL;
}

void Movie::CloseMicrophone() {}

bool Movie::MixHasTrack() { return false; }

}  // namespace recorder
