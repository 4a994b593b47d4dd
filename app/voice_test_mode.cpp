// The voice test run mode: a file of raw 32-bit float samples through a built-in voice.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/startup.h"
#include "media/media.h"

namespace {

// Loads the whole sample file into memory, changes it in place block by block with one voice
// changer, and writes the result beside the input; the return value is 0 on success and 1 when a
// file cannot be read or written.
constexpr size_t ReadBlockSamples = 4096;
// Samples per call to the changer: of 1000 samples, two calls change 960 and the last 40 are
// written unchanged.
constexpr int ProcessBlock = 480;

int VoiceOfTest(const std::string& name) {
  if (name == "monster") return 1;
  if (name == "chipmunk") return 2;
  // Any other name, even a misspelt one, lands here, while the output file still carries the name
  // as given.
  return 3;
}

}  // namespace

int RunVoiceTestMode(const std::string& file, const std::string& voice) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Log("voice test: cannot read %s: %s", file.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<float> samples;
  std::vector<float> block(ReadBlockSamples);
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
    // The last read is usually short, so only the whole floats it delivered are kept: 10 bytes
    // give 2 samples.
    samples.insert(samples.end(), block.begin(), block.begin() + in.gcount() / std::streamsize(sizeof(float)));
  }
  const VoiceParams params = VoicePreset(VoiceOfTest(voice));
  VoiceChanger changer;
  // A remainder shorter than one block stays as it was.
  for (size_t at = 0; at + ProcessBlock <= samples.size(); at += ProcessBlock)
    changer.Process(samples.data() + at, ProcessBlock, params);
  const std::string output = file + "." + voice + ".f32";
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  out.close();
  // Checked after the close, which flushes the buffered bytes, so a failed open, write or flush
  // all end here.
  if (!out) {
    Log("voice test: cannot write %s: %s", output.c_str(), std::strerror(errno));
    return 1;
  }
  Log("voice test: %zu samples through the %s voice into %s", samples.size(), voice.c_str(), output.c_str());
  return 0;
}
