// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/interval_recorder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "measure/level_detector.h"

namespace veltrom::logger {
namespace {

using std::chrono::duration_cast;

constexpr int Channels = 2;
// Exact in nanoseconds: 600 frames last 12.5 ms.
constexpr Clock::duration FramesLength(std::size_t frames) {
  return duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<std::int64_t>(frames) * 1'000'000'000 / measure::SampleRate));
}
constexpr Clock::duration BufferLength = FramesLength(measure::FramesPerBuffer);
// The input stamps a buffer from when its block arrived, so stamps wander
// by tens of milliseconds from block to block while the audio runs on
// without a break; while it catches up after a stall they may be off by as
// long as the stall. Within a record its buffers lie end to end, so metered
// and missing time make up its duration exactly; each record starts where
// the stamps put it on average (the mean of the first ones, then an average
// over some 13 s), which follows the drift between the sound card's clock
// and the wall clock. Stamps further off than Wander are left out of the
// average; only when they stay off for longer than a catch-up lasts, or are
// off by more than the server's backlog at once, is that a gap in the audio
// (ahead) or a step of the clock (behind).
constexpr Clock::duration Wander = std::chrono::milliseconds(250);
constexpr Clock::duration StampTolerance = std::chrono::seconds(15);
constexpr std::int64_t LastingOff = 1000;      // buffers, 12.5 s
constexpr std::int64_t SlowestFollow = 1024;  // buffers the average runs over
// A jump further ahead than this is the clock being set, not a gap to fill
// with a day of empty records (a machine without a clock that boots at 1970).
constexpr Clock::duration LongestGap = std::chrono::hours(24);

double Seconds(Clock::duration length) { return std::chrono::duration<double>(length).count(); }

}  // namespace

struct IntervalRecorder::Open {
  Open() : gated(Channels, measure::SampleRate, scan::RunningLoudness::Gated) {}

  IntervalRecord record;
  Clock::time_point intervalStart;
  Clock::time_point intervalEnd;  // where the next interval starts
  Clock::time_point end;          // of the last buffer or gap taken
  Clock::duration metered{};
  Clock::duration missing{};
  scan::RunningLoudness gated;    // the interval's own integrated loudness and range
};

IntervalRecorder::IntervalRecorder(RecorderSetup setup, RecordSink records, AudioSink audio)
    : setup_(std::move(setup)),
      records_(std::move(records)),
      audio_(std::move(audio)),
      windows_(Channels, measure::SampleRate,
               scan::RunningLoudness::Windows | scan::RunningLoudness::TruePeaks) {
  if (setup_.interval < std::chrono::seconds(1))
    throw std::invalid_argument("the interval is shorter than a second");
  meter_.BuildScaleTable();
  meter_.SetMode(measure::MeterMode{}, true);
  meter_.SetCalDivisor(setup_.calDivisor);
}

IntervalRecorder::~IntervalRecorder() = default;

void IntervalRecorder::Take(const LoggedBuffer& buffer) {
  const std::size_t frames = buffer.bytes.size() / measure::BytesPerFrame;
  const Clock::duration length = FramesLength(frames);
  if (!heard_) heard_ = buffer.capturedAt;
  const Clock::duration off = buffer.capturedAt - Heard();
  const bool wandering = off >= -Wander && off <= Wander;
  offBuffers_ = wandering ? 0 : offBuffers_ + 1;
  const bool lasting = offBuffers_ > LastingOff;
  if (off > LongestGap || off < -StampTolerance || (lasting && off < Clock::duration::zero())) {
    if (open_) Close();  // the clock was set: start afresh at the new time
    Restart(buffer.capturedAt);
  } else if (off > StampTolerance || (lasting && off > Clock::duration::zero())) {
    FillGap(open_ ? open_->end : Heard(), buffer.capturedAt);
    Restart(buffer.capturedAt);
  } else if (wandering) {
    followed_ = std::min(followed_ + 1, SlowestFollow);
    offset_ += (off.count() - offset_) / static_cast<double>(followed_);
  }
  // Where the buffer falls: on from the last one within a record, else
  // where the stamps have it.
  const Clock::time_point at = open_ ? open_->end : Heard();
  if (open_ && IntervalStart(at) != open_->intervalStart) {
    Close();
    // The record after starts where the stamps have it now, but never back
    // in the interval just written.
    Begin(std::max(Heard(), IntervalStart(at)), IntervalStart(at));
  }
  if (!open_) Begin(at, IntervalStart(at));

  // The meter takes whole buffers only; the input hands over nothing else,
  // but a short one would be audio the records could not stand behind.
  if (buffer.missing || buffer.bytes.size() != static_cast<std::size_t>(measure::BytesPerBuffer)) {
    AddMissing(length);
  } else {
    Meter(buffer.bytes);
    open_->metered += length;
  }
  open_->end += length;
  *heard_ += length;
}

void IntervalRecorder::Restart(Clock::time_point stamp) {
  heard_ = stamp;
  offset_ = 0.0;
  followed_ = 0;
  offBuffers_ = 0;
}

Clock::time_point IntervalRecorder::Heard() const {
  return *heard_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, Clock::period>(offset_));
}

void IntervalRecorder::Finish() {
  if (open_) Close();
}

void IntervalRecorder::Begin(Clock::time_point start, Clock::time_point intervalStart) {
  open_ = std::make_unique<Open>();
  open_->record.start = start;
  open_->record.source = setup_.source;
  open_->record.host = setup_.host;
  open_->record.calibrationLevel = setup_.calibrationLevel;
  open_->intervalStart = intervalStart;
  open_->intervalEnd = intervalStart + setup_.interval;
  open_->end = start;
  const Clock::time_point hour = HourStart(start);
  if (!hour_ || hour != hourStart_) {
    hour_ = std::make_unique<scan::RunningLoudness>(Channels, measure::SampleRate,
                                                   scan::RunningLoudness::Gated);
    hourStart_ = hour;
    // A first buffer a little past the hour still starts it: the hour's
    // boundary falls inside the buffer before.
    hourPartial_ = start - hour > BufferLength;
  }
  open_->record.hourStart = hourStart_;
}

void IntervalRecorder::Close() {
  IntervalRecord& record = open_->record;
  record.durationSeconds = Seconds(open_->end - record.start);
  record.meteredSeconds = Seconds(open_->metered);
  record.missingSeconds = Seconds(open_->missing);
  scan::RunningLoudness::Maxima maxima = windows_.TakeMaxima();
  record.maxMomentary = maxima.momentary;
  record.maxShortTerm = maxima.shortTerm;
  record.truePeaks = std::move(maxima.truePeaks);
  record.integrated = open_->gated.Integrated();
  record.range = open_->gated.Range();
  record.hourIntegrated = hour_->Integrated();
  record.hourRange = hour_->Range();
  record.hourPartial = hourPartial_;
  records_(record);
  open_.reset();
}

void IntervalRecorder::AddMissing(Clock::duration length) {
  open_->missing += length;
  hourPartial_ = true;
}

// Missing time from `from` to `to`, cut at the interval boundaries it crosses.
void IntervalRecorder::FillGap(Clock::time_point from, Clock::time_point to) {
  while (from < to) {
    if (!open_) Begin(from, IntervalStart(from));
    const Clock::time_point until = std::min(to, open_->intervalEnd);
    AddMissing(until - from);
    open_->end = until;
    from = until;
    if (from < to) Close();
  }
}

// Called for every recorded buffer: needles and lamp, then loudness.
void IntervalRecorder::Meter(std::span<const std::uint8_t> bytes) {
  const measure::LampCommand lamp = meter_.MeterBuffer(bytes);
  IntervalRecord& record = open_->record;
  record.highestA = std::max(record.highestA.value_or(0), meter_.NeedleA());
  record.highestB = std::max(record.highestB.value_or(0), meter_.NeedleB());
  if (lamp == measure::LampCommand::On) ++record.overloadedBuffers;

  // The bytes come as the input has them, with no promise of alignment.
  std::array<std::int16_t, measure::FramesPerBuffer * Channels> samples;
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  windows_.Add(samples);
  open_->gated.Add(samples);
  hour_->Add(samples);
  if (audio_) audio_(bytes);
}

Clock::time_point IntervalRecorder::IntervalStart(Clock::time_point time) const {
  return std::chrono::floor<std::chrono::seconds>(time) -
         std::chrono::floor<std::chrono::seconds>(time).time_since_epoch() % setup_.interval;
}

Clock::time_point IntervalRecorder::HourStart(Clock::time_point time) {
  return std::chrono::floor<std::chrono::hours>(time);
}

}  // namespace veltrom::logger
