// SPDX-License-Identifier: GPL-3.0-or-later
// How evenly the sound server's buffers reach the window, and how late.
//
//   scripts/private-desktop --no-x build/release/bench/capture_timing [SECONDS] [--long-sink]
//
// Records SECONDS (default 30) of the default source in the meter's prompt
// blocks (3 buffers of 12.5 ms; --economy: 8), while it plays a click to the
// "meter" sink every half second. The clicks are played with a 10 ms buffer,
// which keeps the sink working in small blocks; with --long-sink they are
// played with the server's default buffer (some 2 s), so that the sink runs
// in the blocks the meter asks for. Prints, after the first 2 s (start-up):
//  - the buffers' inter-arrival times (min / median / max);
//  - each buffer's distance from its 12.5 ms slot (slots fitted to all arrivals);
//  - the delay from the click reaching the sink to the event that hands it back,
//    and from the buffer's last sample reaching the sink to that event.
// A figure to read, not a test: nothing here passes or fails.
#include "platform/sound/pulse_sound_input.h"
#include "platform/sound/sound_input.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using veltrom::platform::SoundBuffer;
using Clock = std::chrono::steady_clock;

constexpr int Rate = 48000;
constexpr double StartUpSeconds = 2;
constexpr int ClickLevel = 30000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Plays silence with a click every half second to the sink, noting when each
// click reaches it: written now, it is played after what the server still
// holds of this stream.
class Clicker {
 public:
  explicit Clicker(bool longSink) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, 2};
    // A short playback buffer, so that writes are paced close to the sink;
    // or the server's default.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = longSink ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(Rate * 4 / 100);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "capture_timing", PA_STREAM_PLAYBACK, "meter", "clicks", &spec,
                            nullptr, &attributes, &error);
    if (stream_ == nullptr) {
      std::fprintf(stderr, "capture_timing: cannot play to the sink \"meter\": %s\n",
                   pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~Clicker() {
    stop_ = true;
    thread_.join();
    pa_simple_free(stream_);
  }

  // The time the click was played that is the latest before `time`, if any
  // within the last quarter second; each click is given once.
  bool TakeClickBefore(Clock::time_point time, Clock::time_point* click) {
    std::lock_guard lock(mutex_);
    while (!clicks_.empty() && clicks_.front() < time - std::chrono::milliseconds(250)) {
      clicks_.pop_front();
    }
    if (clicks_.empty() || clicks_.front() > time) return false;
    *click = clicks_.front();
    clicks_.pop_front();
    return true;
  }

 private:
  void Run() {
    constexpr int Frames = Rate / 200;  // 5 ms
    std::vector<char> silence(Frames * 4, 0);
    std::vector<char> click(Frames * 4, 0);
    qToLittleEndian(static_cast<qint16>(ClickLevel), click.data());
    qToLittleEndian(static_cast<qint16>(ClickLevel), click.data() + 2);
    for (long chunk = 0; !stop_; ++chunk) {
      const bool clicking = chunk % 100 == 99;
      if (clicking) {
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        std::lock_guard lock(mutex_);
        clicks_.push_back(Clock::now() + std::chrono::microseconds(latency));
      }
      const std::vector<char>& data = clicking ? click : silence;
      if (pa_simple_write(stream_, data.data(), data.size(), nullptr) < 0) return;
    }
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<Clock::time_point> clicks_;
};

struct Arrival {
  Clock::time_point time;
  bool hasClick;
  double clickDelayMs;
  double lastSampleDelayMs;
};

class Recorder : public veltrom::platform::SoundReceiver {
 public:
  explicit Recorder(Clicker& clicker) : clicker_(clicker) {}

  void Receive(const SoundBuffer& buffer) noexcept override {
    const Clock::time_point now = Clock::now();
    Arrival arrival{now, false, 0, 0};
    const int frames = static_cast<int>(buffer.bytes.size() / 4);
    const auto* samples = buffer.bytes.data();
    for (int frame = 0; frame < frames; ++frame) {
      if (qFromLittleEndian<qint16>(samples + frame * 4) < ClickLevel / 2) continue;
      Clock::time_point click;
      if (clicker_.TakeClickBefore(now, &click)) {
        arrival.hasClick = true;
        arrival.clickDelayMs = Ms(now - click);
        const double afterClickMs = 1000.0 * (frames - 1 - frame) / Rate;
        arrival.lastSampleDelayMs = arrival.clickDelayMs - afterClickMs;
      }
      break;
    }
    arrivals.push_back(arrival);
  }

  std::vector<Arrival> arrivals;

 private:
  Clicker& clicker_;
};

struct Spread {
  double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {NAN, NAN, NAN};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void Report(const std::vector<Arrival>& all) {
  const auto first = all.front().time;
  std::vector<Arrival> steady;
  for (const Arrival& arrival : all) {
    if (Ms(arrival.time - first) >= StartUpSeconds * 1000) steady.push_back(arrival);
  }
  if (steady.size() < 3) {
    std::puts("too few buffers to measure");
    return;
  }

  std::vector<double> gaps;
  for (size_t i = 1; i < steady.size(); ++i) {
    gaps.push_back(Ms(steady[i].time - steady[i - 1].time));
  }

  // Slots: a least-squares line through the arrivals, so that a sink clock a
  // little off the system's does not read as jitter.
  const double n = static_cast<double>(steady.size());
  double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
  for (size_t i = 0; i < steady.size(); ++i) {
    const double t = Ms(steady[i].time - steady.front().time);
    sumI += i;
    sumT += t;
    sumII += static_cast<double>(i) * i;
    sumIT += i * t;
  }
  const double period = (n * sumIT - sumI * sumT) / (n * sumII - sumI * sumI);
  const double offset = (sumT - period * sumI) / n;
  std::vector<double> deviations;
  int outside = 0;
  for (size_t i = 0; i < steady.size(); ++i) {
    const double deviation = Ms(steady[i].time - steady.front().time) - (offset + period * i);
    deviations.push_back(deviation);
    if (std::abs(deviation) > 3) ++outside;
  }

  std::vector<double> clickDelays, lastDelays;
  for (const Arrival& arrival : steady) {
    if (!arrival.hasClick) continue;
    clickDelays.push_back(arrival.clickDelayMs);
    lastDelays.push_back(arrival.lastSampleDelayMs);
  }

  const Spread gap = SpreadOf(gaps);
  const Spread deviation = SpreadOf(deviations);
  const Spread click = SpreadOf(clickDelays);
  const Spread last = SpreadOf(lastDelays);
  std::printf("buffers after start-up: %zu (period fitted: %.4f ms)\n", steady.size(), period);
  std::printf("inter-arrival ms:        min %.2f  median %.2f  max %.2f\n", gap.min, gap.median,
              gap.max);
  std::printf("off its slot ms:         min %+.2f  median %+.2f  max %+.2f  (%d outside +-3 ms)\n",
              deviation.min, deviation.median, deviation.max, outside);
  std::printf("click -> event ms:       min %.2f  median %.2f  max %.2f  (%zu clicks)\n", click.min,
              click.median, click.max, clickDelays.size());
  std::printf("last sample -> event:    min %.2f  median %.2f  max %.2f\n", last.min, last.median,
              last.max);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const bool longSink = arguments.contains(QStringLiteral("--long-sink"));
  const int seconds =
      argc > 1 && argv[1][0] != '-' ? std::max(std::atoi(argv[1]), 3) : 30;

  veltrom::platform::RecordStream stream;
  stream.blockBuffers = arguments.contains(QStringLiteral("--economy")) ? 8 : 3;
  veltrom::platform::PulseSoundInput device(stream);
  Clicker clicker(longSink);

  Recorder recorder(clicker);
  if (device.Open(veltrom::platform::StereoPcm48k, 600, recorder) !=
      veltrom::platform::SoundInput::Result::Ok) {
    std::fputs("capture_timing: no sound input\n", stderr);
    return 1;
  }
  device.Start();

  // Counted from the first buffer: the monitor's start-up is not the meter's.
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &app, &QCoreApplication::quit);
  QTimer waitForFirst;
  QObject::connect(&waitForFirst, &QTimer::timeout, [&] {
    if (recorder.arrivals.empty()) return;
    waitForFirst.stop();
    end.start(seconds * 1000);
  });
  waitForFirst.start(5);
  app.exec();

  device.Stop();
  device.Close();
  Report(recorder.arrivals);
  std::printf("dropped bytes: %llu\n", static_cast<unsigned long long>(device.DroppedBytes()));
  return 0;
}
