#include "log/recording.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <iostream>
#include <mutex>
#include <vector>

#include "log/day_files.h"
#include "log/saved_audio.h"
#include "measure/level_detector.h"
#include "platform/sound/pulse_sound_input.h"
#include "platform/sound/sound_input.h"

namespace veltrom::logger {
namespace {

void Complain(const std::string& message) { std::cerr << "veltrom-log: " << message << '\n'; }

// What the sound input hands over for audio that was not there may hold no
// bytes; its length is still a buffer's.
const std::array<std::uint8_t, measure::BytesPerBuffer> NoAudio{};

// Takes the input's buffers on its thread and hands each record on to
// `records`, which passes it to the main thread to be written: a disk that
// stalls must not hold up the audio.
class LiveReceiver final : public platform::SoundReceiver {
 public:
  LiveReceiver(const RecorderSetup& setup, SavedAudio* audio, IntervalRecorder::RecordSink records)
      : audio_(audio),
        records_(std::move(records)),
        recorder_(setup, [this](const IntervalRecord& record) { Hand(record); },
                  audio == nullptr ? IntervalRecorder::AudioSink{}
                                   : [this](std::span<const std::uint8_t> bytes) { Save(bytes); }) {}

  // Called by the sound input's thread for every buffer, in order.
  void Receive(const platform::SoundBuffer& buffer) noexcept override {
    // The input stamps with the steady clock; the records are in UTC. The
    // conversion at hand-over follows the wall clock's steps and a suspend.
    const auto age = std::chrono::steady_clock::now() - buffer.recordedAt;
    LoggedBuffer logged{buffer.bytes, buffer.missing,
                        Clock::now() - std::chrono::duration_cast<Clock::duration>(age)};
    if (buffer.missing && logged.bytes.empty()) logged.bytes = NoAudio;
    std::lock_guard lock(mutex_);
    if (failed_) return;
    try {
      recorder_.Take(logged);
    } catch (const std::exception& error) {
      failed_ = true;
      Complain(error.what());
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                                Qt::QueuedConnection);
    }
  }

  // After the input has stopped: the interval so far.
  void Finish() {
    std::lock_guard lock(mutex_);
    if (!failed_) recorder_.Finish();
  }

 private:
  // Called with mutex_ held, on the input's thread or (from Finish) the main one.
  void Hand(const IntervalRecord& record) {
    if (audio_ != nullptr) audio_->Sync();
    records_(record);
  }
  void Save(std::span<const std::uint8_t> bytes) {
    if (!audio_->Append(bytes) && !audioFailed_) {
      audioFailed_ = true;
      Complain("cannot write the saved audio any more; the records go on");
    }
  }

  SavedAudio* audio_;
  IntervalRecorder::RecordSink records_;
  bool audioFailed_ = false;
  std::mutex mutex_;  // the recorder is driven by the input's thread and, at the end, by the main one
  bool failed_ = false;
  IntervalRecorder recorder_;
};

}  // namespace

int RunRecording(const CommandLine& commandLine, const RecordingPlan& plan, int argc, char** argv) {
  // Blocked before any thread starts, so that every thread leaves them to the signalfd.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  QCoreApplication app(argc, argv);
  std::unique_ptr<SavedAudio> audio;
  try {
    if (commandLine.saveAudio) audio = std::make_unique<SavedAudio>(*commandLine.saveAudio);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return 1;
  }
  DayFiles files(commandLine.output, Complain);
  std::mutex handedMutex;
  std::vector<IntervalRecord> handed;  // by the input's thread, not yet written
  const auto writeRecords = [&] {
    std::vector<IntervalRecord> taken;
    {
      std::lock_guard lock(handedMutex);
      taken.swap(handed);
    }
    for (const IntervalRecord& record : taken) files.Write(record);
  };
  LiveReceiver receiver(plan.setup, audio.get(), [&](const IntervalRecord& record) {
    {
      std::lock_guard lock(handedMutex);
      handed.push_back(record);
    }
    QMetaObject::invokeMethod(&app, writeRecords, Qt::QueuedConnection);
  });

  // SEAM (issue 25): the push-model input's constructor as announced; adjust
  // here once it lands.
  platform::PulseSoundInput input(platform::RecordStream{
      "Veltrom logger", plan.namedSource.value_or(""), std::chrono::milliseconds(100)});
  const platform::SoundFormat format = platform::StereoPcm48k;
  if (input.Open(format, measure::FramesPerBuffer, receiver) != platform::SoundInput::Result::Ok ||
      input.Start() != platform::SoundInput::Result::Ok) {
    Complain("cannot record from the sound server");
    return 1;
  }

  QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGHUP) continue;  // every line opens its file by name
      input.Stop();
      receiver.Finish();
      QCoreApplication::exit(0);
    }
  });
  const int status = app.exec();
  input.Stop();
  input.Close();
  writeRecords();
  return status;
}

}  // namespace veltrom::logger
