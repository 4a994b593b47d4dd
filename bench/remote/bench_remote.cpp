// What the phone remote does on the window's thread: the QR code when the pairing offer
// opens (the largest symbol, scored for all eight masks), the once-a-second state, and the
// reading of a phone's command.
#include <benchmark/benchmark.h>

#include <string>

#include "remote/remote.h"
#include "ui/choices.h"

namespace {

void QrCodeOfTheLongestText(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) benchmark::DoNotOptimize(QrEncoder(text));
}
BENCHMARK(QrCodeOfTheLongestText)->Arg(99)->Arg(213)->Unit(benchmark::kMicrosecond);

void StateMessage(benchmark::State& state) {
  UiChoices.faceKind = Photo;
  UiChoices.ownFaceId = "me.jpg";
  UiChoices.look = Glam;
  for (auto _ : state) benchmark::DoNotOptimize(BuildRemoteState());
}
BENCHMARK(StateMessage)->Unit(benchmark::kMicrosecond);

void ReadCommand(benchmark::State& state) {
  const std::string text = R"({"t":"msg","from":"c1","data":{"t":"set","id":"size","value":1.25}})";
  for (auto _ : state) benchmark::DoNotOptimize(ReadRelayMessage(text));
}
BENCHMARK(ReadCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
