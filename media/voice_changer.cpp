// The voice changer: a pitch shifter (time stretching by overlap-add of windowed grains that
// are placed where they best continue the last one, then resampling) and the four effects.
#include <algorithm>
#include <cmath>
#include <mutex>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "media/media.h"

namespace {

constexpr int64_t GrainLength = 1536;
constexpr int64_t GrainHop = 768;       // the stretched signal grows by this per grain
constexpr int64_t SearchReach = 640;    // a grain may move this far from its nominal place
constexpr int64_t ScoreProducts = 384;  // every second sample over one hop
constexpr int64_t TrimSlack = 8192;     // input and stretched samples are dropped only in bigger steps
constexpr int64_t OutputTrim = 65536;
constexpr int64_t OutputDelay = 5120;  // the queue starts with this many zeros (about 107 ms)
constexpr int64_t EchoLength = 13441;  // 0.28 s
constexpr int64_t PreDelayLength = 1421;
constexpr double TwoPi = 6.283185307179586;

// Comb filters ring down to values that the processor handles very slowly (denormals);
// flushing them to zero changes nothing audible. The caller's mode is put back afterwards.
class FlushDenormals {
 public:
#if defined(__SSE__)
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// A value held to its range; one that is no number counts as 0, since it would reach every sample.
double Held(double value, double low, double high) { return std::isfinite(value) ? std::clamp(value, low, high) : 0.0; }

std::mutex g_sharedVoiceMutex;  // SharedVoiceMutex: the UI and start-up write, the audio threads read
VoiceParams g_sharedVoice;      // SharedVoice

}  // namespace

VoiceParams VoicePreset(int voice) {
  switch (voice) {
    case 1: return {-9, 37, 0, 33, 0};  // Monster
    case 2: return {7, 0, 0, 0, 0};     // Chipmunk
    case 3: return {3, 0, 56, 0, 0};    // Alien
    default: return {};
  }
}

bool IsNeutralVoice(const VoiceParams& v) {
  return v.pitch == 0 && v.growl <= 0 && v.warble <= 0 && v.reverb <= 0 && v.echo <= 0;
}

void SetVoiceParams(const VoiceParams& params) {
  std::lock_guard lock(g_sharedVoiceMutex);
  g_sharedVoice = params;
}

VoiceParams GetVoiceParams() {
  std::lock_guard lock(g_sharedVoiceMutex);
  return g_sharedVoice;
}

VoiceChanger::VoiceChanger()
    : accum_(GrainLength, 0.0f),
      out_(OutputDelay, 0.0f),
      echoLine_(EchoLength, 0.0f),
      preDelay_(PreDelayLength, 0.0f) {
  for (int64_t i = 0; i < GrainLength; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(double(i) * 6.28318530717958 / double(GrainLength)));
  const int shortLengths[] = {1117, 1289, 1423, 1559, 1693, 1811};
  const int longLengths[] = {1559, 1759, 1933, 2113, 2293, 2467, 2647, 2801};
  const int allPassLengths[] = {225, 341, 441, 556};
  // 60 dB of decay over 24 000 samples (short) and 134 400 samples (long).
  for (size_t i = 0; i < shortCombs_.size(); ++i) {
    shortCombs_[i].line.assign(shortLengths[i], 0.0f);
    shortCombs_[i].feedback = static_cast<float>(std::pow(10.0, -3.0 * shortLengths[i] / 24000.0));
  }
  for (size_t i = 0; i < longCombs_.size(); ++i) {
    longCombs_[i].line.assign(longLengths[i], 0.0f);
    longCombs_[i].feedback = static_cast<float>(std::pow(10.0, -3.0 * longLengths[i] / 134400.0));
  }
  for (size_t i = 0; i < allPasses_.size(); ++i) allPasses_[i].line.assign(allPassLengths[i], 0.0f);
}

float VoiceChanger::InputAt(int64_t index) const {
  const int64_t at = index - inputStart_;
  return at >= 0 && at < static_cast<int64_t>(input_.size()) ? input_[at] : 0.0f;
}

float VoiceChanger::StretchedAt(int64_t index) const {
  const int64_t at = index - stretchedStart_;
  return index >= 0 && at >= 0 && at < static_cast<int64_t>(stretched_.size()) ? stretched_[at] : 0.0f;
}

void VoiceChanger::Process(float* samples, int n, const VoiceParams& params) {
  if (n < 0) n = 0;
  FlushDenormals flush;
  const double ratio = std::pow(2.0, Held(params.pitch, -24.0, 24.0) / 12.0);
  input_.insert(input_.end(), samples, samples + n);
  inputEnd_ += n;
  const bool changed = ratio != ratio_;
  if (changed) StartRegime(ratio);
  if (ratio_ == 1.0) {
    if (!changed) out_.insert(out_.end(), samples, samples + n);
    outCount_ = 0;
    regimeStart_ = inputEnd_;
    input_.clear();
    inputStart_ = inputEnd_;
  } else {
    MakeGrains();
    Resample();
  }
  TakeOutput(samples, n);
  if (n > 0) ApplyEffects(samples, n, params);
}

void VoiceChanger::StartRegime(double ratio) {
  // What the old regime has not turned into output yet passes on unchanged, so the stream
  // stays continuous.
  for (int64_t i = regimeStart_ + outCount_; i < inputEnd_; ++i) out_.push_back(InputAt(i));
  regimeStart_ = inputEnd_;
  grainCount_ = 0;
  ratio_ = ratio;
  lastGrain_ = -1;
  outCount_ = 0;
  std::fill(accum_.begin(), accum_.end(), 0.0f);
  stretched_.clear();
  stretchedStart_ = stretchedEnd_ = 0;
  input_.clear();
  inputStart_ = regimeStart_;
}

int64_t VoiceChanger::BestGrainPlace(int64_t nominal, int64_t ref) const {
  const int64_t first = std::max(nominal - SearchReach, regimeStart_);
  const int64_t last = nominal + SearchReach;
  // The score of candidate c compares every second sample over one hop after c with the same
  // after ref: S / sqrt(E), S the sum of products, E the candidate's energy.
  std::array<double, ScoreProducts> reference;
  for (int64_t k = 0; k < ScoreProducts; ++k) reference[k] = InputAt(ref + 2 * k);
  // Every second sample from `first` on, in two rows by parity, so each candidate reads one
  // contiguous row.
  const int64_t rowLength = (last - first) / 2 + ScoreProducts + 1;
  std::vector<double>& rows = searchRows_;
  rows.resize(static_cast<size_t>(2 * rowLength));
  for (int64_t parity = 0; parity < 2; ++parity)
    for (int64_t j = 0; j < rowLength; ++j) rows[parity * rowLength + j] = InputAt(first + parity + 2 * j);

  double best = -1e30;
  int64_t place = nominal;
  double energy[2] = {0, 0};  // sliding: the energy of the candidate before, per parity
  for (int64_t c = first; c <= last; ++c) {
    const int64_t parity = (c - first) & 1;
    const double* x = rows.data() + parity * rowLength + (c - first) / 2;
    if (c - first < 2) {
      double sum = 0;
      for (int64_t k = 0; k < ScoreProducts; ++k) sum += x[k] * x[k];
      energy[parity] = sum;
    } else {
      energy[parity] += x[ScoreProducts - 1] * x[ScoreProducts - 1] - x[-1] * x[-1];
    }
    // Four partial sums, so the products run side by side.
    double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    for (int64_t k = 0; k < ScoreProducts; k += 4) {
      p0 += reference[k] * x[k];
      p1 += reference[k + 1] * x[k + 1];
      p2 += reference[k + 2] * x[k + 2];
      p3 += reference[k + 3] * x[k + 3];
    }
    const double score = ((p0 + p1) + (p2 + p3)) / std::sqrt(1e-9 + std::max(energy[parity], 0.0));
    if (score > best) {  // the first best wins
      best = score;
      place = c;
    }
  }
  return place;
}

void VoiceChanger::MakeGrains() {
  const double hop = double(GrainHop) / ratio_;
  for (;;) {
    const int64_t nominal = regimeStart_ + std::llround(double(grainCount_) * hop);
    const int64_t ref = lastGrain_ >= 0 ? lastGrain_ + GrainHop : nominal;
    if (std::max(nominal + SearchReach, ref) + GrainLength > inputEnd_) break;
    const int64_t place = lastGrain_ >= 0 ? BestGrainPlace(nominal, ref) : nominal;
    for (int64_t i = 0; i < GrainLength; ++i) accum_[i] += window_[i] * InputAt(place + i);
    stretched_.insert(stretched_.end(), accum_.begin(), accum_.begin() + GrainHop);
    stretchedEnd_ += GrainHop;
    std::copy(accum_.begin() + GrainHop, accum_.end(), accum_.begin());
    std::fill(accum_.begin() + GrainHop, accum_.end(), 0.0f);
    ++grainCount_;
    lastGrain_ = place;
    const int64_t keep = std::min(place + 764, regimeStart_ + static_cast<int64_t>(double(grainCount_) * hop) - 644);
    if (keep > inputStart_ + TrimSlack) {
      input_.erase(input_.begin(), input_.begin() + (keep - inputStart_));
      inputStart_ = keep;
    }
  }
}

void VoiceChanger::Resample() {
  for (;;) {
    const double t = double(outCount_) * ratio_;
    const auto e = static_cast<int64_t>(t);
    if (e + 2 >= stretchedEnd_) break;
    const double f = t - double(e);
    const float y0 = StretchedAt(e - 1), y1 = StretchedAt(e), y2 = StretchedAt(e + 1), y3 = StretchedAt(e + 2);
    const float rise = y2 - y0;  // these two differences are taken in float
    const float fall = y1 - y2;
    const double y = y1 + 0.5 * f *
                              (double(rise) + f * ((2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3) +
                                                   f * (3.0 * double(fall) + y3 - y0)));  // Catmull-Rom
    out_.push_back(static_cast<float>(y) * 0.84f);
    ++outCount_;
  }
  const int64_t keep = static_cast<int64_t>(double(outCount_) * ratio_) - 2;
  if (keep > stretchedStart_ + TrimSlack) {
    stretched_.erase(stretched_.begin(), stretched_.begin() + (keep - stretchedStart_));
    stretchedStart_ = keep;
  }
}

void VoiceChanger::TakeOutput(float* samples, int n) {
  const int64_t queued = static_cast<int64_t>(out_.size()) - outRead_;
  const int64_t k = std::min<int64_t>(n, queued);
  std::copy(out_.begin() + outRead_, out_.begin() + outRead_ + k, samples);
  std::fill(samples + k, samples + n, 0.0f);  // the shifter has fallen behind
  outRead_ += k;
  if (outRead_ > OutputTrim) {
    out_.erase(out_.begin(), out_.begin() + outRead_);
    outRead_ = 0;
  }
}

namespace {

template <typename Line>
float& Tap(Line& line) {
  return line.line[static_cast<size_t>(line.pos)];
}

template <typename Line>
void Advance(Line& line) {
  if (++line.pos == static_cast<int64_t>(line.line.size())) line.pos = 0;
}

float Amount(double value, double scale) { return static_cast<float>(Held(value, 0.0, 100.0) * scale); }

}  // namespace

void VoiceChanger::ApplyEffects(float* samples, int n, const VoiceParams& params) {
  const float growl = Amount(params.growl, 0.006);
  const float warble = Amount(params.warble, 0.008);
  const float echo = Amount(params.echo, 0.005);
  const float reverb = Amount(params.reverb, 0.006);
  const float growlWet = std::sqrt(growl), growlDry = std::sqrt(1.0f - growl);
  const float warbleWet = std::sqrt(warble), warbleDry = std::sqrt(1.0f - warble);
  const float echoWet = std::sqrt(echo), echoDry = std::sqrt(1.0f - echo);
  const float reverbWet = std::sqrt(reverb), reverbDry = std::sqrt(1.0f - reverb);
  for (int i = 0; i < n; ++i) {
    float x = samples[i];
    if (growl > 0) {
      const float d = ((x * 10.0f) * x) * x;  // a soft-clipped cubic
      x = d / (std::fabs(d) + 1.0f) * growlWet + x * growlDry;
    }
    if (warble > 0) {
      // Ring modulation by a 300 Hz and a 3400 Hz oscillator.
      const auto m = static_cast<float>(std::sin(warblePhase1_) * 0.939 + std::sin(warblePhase2_) * 0.061);
      const float d = m * (x * 0.5f);
      x = d / (std::fabs(d) + 1.0f) * warbleWet + warbleDry * x;
      warblePhase1_ += 0.03926990816987237;
      warblePhase2_ += 0.4450589592585536;
      if (warblePhase1_ > TwoPi) warblePhase1_ -= TwoPi;
      if (warblePhase2_ > TwoPi) warblePhase2_ -= TwoPi;
    }
    const float returned = echoLine_[static_cast<size_t>(echoPos_)];
    echoLine_[static_cast<size_t>(echoPos_)] = (echo > 0 ? x : 0.0f) + returned * 0.35f;
    if (++echoPos_ == EchoLength) echoPos_ = 0;
    if (echo > 0) x = echoDry * x + echoWet * returned;

    // The reverb network always runs; with the reverb off it is fed zeros and rings out.
    const float delayed = preDelay_[static_cast<size_t>(preDelayPos_)];
    preDelay_[static_cast<size_t>(preDelayPos_)] = reverb > 0 ? x : 0.0f;
    if (++preDelayPos_ == PreDelayLength) preDelayPos_ = 0;
    float shortSum = 0.0f, longSum = 0.0f;
    for (Comb& comb : shortCombs_) {
      comb.state = comb.state * 0.25f + Tap(comb) * 0.75f;
      const float v = comb.feedback * comb.state + delayed;
      Tap(comb) = v;
      Advance(comb);
      shortSum += v;
    }
    for (Comb& comb : longCombs_) {
      comb.state = comb.state * 0.35f + Tap(comb) * 0.65f;
      const float v = comb.feedback * comb.state + delayed;
      Tap(comb) = v;
      Advance(comb);
      longSum += v;
    }
    float y = shortSum * 0.05f + longSum * 0.058f;
    for (AllPass& pass : allPasses_) {
      const float u = Tap(pass);
      const float v = u * 0.5f + y;
      Tap(pass) = v;
      Advance(pass);
      y = u - v * 0.5f;
    }
    if (reverb > 0) x = y * reverbWet + x * reverbDry;
    samples[i] = std::clamp(x, -1.0f, 1.0f);
  }
}
