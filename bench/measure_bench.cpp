// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the per-buffer work, which runs 80 times a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "measure/ballistics.h"
#include "measure/level_detector.h"
#include "measure/meter.h"

namespace {

using namespace veltrom::measure;

// Programme-like material: a 1 kHz tone with noise on top, the two channels
// differing, so that the followers climb early and then mostly hold.
std::vector<std::uint8_t> ProgrammeBuffer(double level) {
  std::vector<std::uint8_t> bytes(BytesPerBuffer);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.05);
  for (int k = 0; k < FramesPerBuffer; ++k) {
    const double s = std::sin(2 * std::numbers::pi * 1000 * k / SampleRate);
    const auto put = [&](int offset, double value) {
      const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
      bytes[4 * k + offset] = static_cast<std::uint8_t>(sample & 0xff);
      bytes[4 * k + offset + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
    };
    put(0, level * (s + noise(random)));
    put(2, level * (0.7 * s + noise(random)));
  }
  return bytes;
}

// White noise at full scale: the worst case, where the followers keep rising.
std::vector<std::uint8_t> NoiseBuffer() {
  std::vector<std::uint8_t> bytes(BytesPerBuffer);
  std::mt19937 random(11);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

constexpr Matrix Matrices[] = {Matrix::AB, Matrix::MinusSixDb, Matrix::MinusThreeDb};
constexpr const char* MatrixNames[] = {"A/B", "M/S -6 dB", "M/S -3 dB"};

void BM_MeasureBuffer(benchmark::State& state) {
  const Matrix matrix = Matrices[state.range(0)];
  const auto buffer = state.range(1) ? NoiseBuffer() : ProgrammeBuffer(0.5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(MeasureBuffer(buffer, matrix));
  }
  state.SetLabel(std::string(MatrixNames[state.range(0)]) +
                 (state.range(1) ? ", noise" : ", programme"));
}
BENCHMARK(BM_MeasureBuffer)->ArgsProduct({{0, 1, 2}, {0, 1}});

// A file meter's way: 400 buffers (5 s) followed side by side in vector
// lanes; the time is per buffer, to set beside BM_MeasureBuffer.
void BM_MeasureBuffers(benchmark::State& state) {
  constexpr std::size_t Buffers = 400;
  const Matrix matrix = Matrices[state.range(0)];
  const auto buffer = state.range(1) ? NoiseBuffer() : ProgrammeBuffer(0.5);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < Buffers; ++i) bytes.insert(bytes.end(), buffer.begin(), buffer.end());
  std::vector<Followers> followers(Buffers);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    MeasureBuffers(bytes, matrix, followers);
    benchmark::DoNotOptimize(followers.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Buffers));
  state.counters["per_buffer"] = benchmark::Counter(
      static_cast<double>(state.iterations() * Buffers),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(MatrixNames[state.range(0)]) +
                 (state.range(1) ? ", noise" : ", programme"));
}
BENCHMARK(BM_MeasureBuffers)->ArgsProduct({{0, 1, 2}, {0, 1}});

// Measure, overload and needles: what the live meter does with each buffer
// besides drawing.
void BM_WholeBufferStep(benchmark::State& state) {
  const auto buffer = ProgrammeBuffer(0.5);
  Meter meter;
  meter.BuildScaleTable();
  meter.SetMatrix(Matrices[state.range(0)]);
  meter.SetCalDivisor(ReadCalibration(" -12", '.').calDivisor);
  for (auto _ : state) benchmark::DoNotOptimize(meter.MeterBuffer(buffer));
  state.SetLabel(MatrixNames[state.range(0)]);
}
BENCHMARK(BM_WholeBufferStep)->DenseRange(0, 2);

// Reading a calibration text afresh, as on every keystroke.
void BM_ReadCalibration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadCalibration(" -12.5", '.'));
}
BENCHMARK(BM_ReadCalibration);

}  // namespace

BENCHMARK_MAIN();
