// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/recording.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iostream>
#include <memory>

#include "log/day_files.h"
#include "log/saved_audio.h"
#include "measure/level_detector.h"
#include "platform/sound/pulse_sound_input.h"

namespace veltrom::logger {
namespace {

// 100 ms blocks: the server wakes ten times a second for the logger, and
// leaves the on-air sink's latency and PipeWire's quantum alone.
constexpr int BlockBuffers = 8;

void Complain(const std::string& message) { std::cerr << "veltrom-log: " << message << '\n'; }

// Takes the input's buffers, as the GUI thread's loop hands them over, and
// writes each record as it is made. A disk that stalls holds up the loop,
// not the audio: the server keeps it meanwhile.
class LiveReceiver final : public platform::SoundReceiver {
 public:
  LiveReceiver(const RecorderSetup& setup, DayFiles& files, SavedAudio* audio)
      : files_(files),
        audio_(audio),
        recorder_(setup, [this](const IntervalRecord& record) { Write(record); },
                  audio == nullptr ? IntervalRecorder::AudioSink{}
                                   : [this](std::span<const std::uint8_t> bytes) { Save(bytes); }) {}

  // Called by the input for every buffer, in order.
  void Receive(const platform::SoundBuffer& buffer) noexcept override {
    if (failed_) return;
    // The input stamps with the steady clock, the records are in UTC: the
    // buffer's age now, taken from the wall clock now, follows the wall
    // clock's steps and a suspend.
    const auto age = platform::SoundClock::now() - buffer.recordedAt;
    const LoggedBuffer logged{buffer.bytes, buffer.missing,
                              Clock::now() - std::chrono::duration_cast<Clock::duration>(age)};
    try {
      recorder_.Take(logged);
    } catch (const std::exception& error) {
      failed_ = true;
      Complain(error.what());
      QCoreApplication::exit(1);
    }
  }

  // Once the input has stopped: the interval so far.
  void Finish() {
    if (!failed_) recorder_.Finish();
  }

 private:
  void Write(const IntervalRecord& record) {
    if (audio_ != nullptr) audio_->Sync();
    files_.Write(record);
  }
  void Save(std::span<const std::uint8_t> bytes) {
    if (!audio_->Append(bytes) && !audioFailed_) {
      audioFailed_ = true;
      Complain("cannot write the saved audio any more; the records go on");
    }
  }

  DayFiles& files_;
  SavedAudio* audio_;
  bool audioFailed_ = false;
  bool failed_ = false;  // the recorder gave up: nothing more is taken
  IntervalRecorder recorder_;
};

std::string InputFailure(platform::SoundInput::Result result) {
  using Result = platform::SoundInput::Result;
  switch (result) {
    case Result::NoServer:
      return "no sound server answered";
    case Result::StreamRefused:
      return "the sound server would not record for us";
    case Result::UnsupportedFormat:
      return "the sound server cannot record 16-bit stereo at 48000 Hz";
    default:
      return "the sound input would not open";
  }
}

}  // namespace

int RunRecording(const CommandLine& commandLine, const RecordingPlan& plan, int argc, char** argv) {
  // Blocked before any thread starts, so that every thread leaves them to the signalfd.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  const int signalFd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

  QCoreApplication app(argc, argv);
  std::unique_ptr<SavedAudio> audio;
  try {
    if (commandLine.saveAudio) audio = std::make_unique<SavedAudio>(*commandLine.saveAudio);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return 1;
  }
  DayFiles files(commandLine.output, Complain);
  LiveReceiver receiver(plan.setup, files, audio.get());

  platform::RecordStream stream;
  stream.name = "Veltrom logger";
  stream.source = plan.namedSource.value_or("");
  stream.blockBuffers = BlockBuffers;
  platform::PulseSoundInput input(stream);
  using Result = platform::SoundInput::Result;
  if (const Result opened = input.Open(platform::StereoPcm48k, measure::FramesPerBuffer, receiver);
      opened != Result::Ok) {
    Complain("cannot record: " + InputFailure(opened));
    return 1;
  }
  input.Start();

  QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGHUP) continue;  // every line opens its file by name
      // Every whole buffer received is handed over before Stop returns.
      input.Stop();
      receiver.Finish();
      QCoreApplication::exit(0);
    }
  });
  const int status = app.exec();
  input.Stop();
  input.Close();
  return status;
}

}  // namespace veltrom::logger
