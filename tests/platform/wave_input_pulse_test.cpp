// The sound server's device against a private PulseAudio server: run inside
// `scripts/private-desktop --no-x`, which provides the server, its null sink
// "meter" whose monitor is the default source, and scripts/private-pulse to
// take the server away and bring it back.
#include "platform/message.h"
#include "platform/wave_input.h"
#include "platform/wave_input_pulse.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrom::platform {
namespace {

constexpr quint32 HeaderSize = 32;
constexpr quint32 BufferBytes = 2400;  // the meter's 12.5 ms
// Generous: the monitor's first data alone takes 1 to 2 s, and the
// reconnection back-off reaches 5 s.
constexpr int WaitMs = 20'000;

// A 1 kHz sine at -6 dBFS: 48 samples a period, so sample 12 is the crest.
constexpr int TonePeak = 16422;

class Window : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != PostedMessage::Type()) return QObject::event(event);
    const auto* message = static_cast<PostedMessage*>(event);
    EXPECT_EQ(message->message(), MM_WIM_DATA);
    done.push_back(reinterpret_cast<WaveHeader*>(message->lParam()));
    return true;
  }
  std::vector<WaveHeader*> done;
};

bool PumpUntil(const std::function<bool()>& finished, int timeoutMs = WaitMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!finished()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The larger of the two channels' sample peaks.
int Peak(const WaveHeader& header) {
  int peak = 0;
  const auto* samples = reinterpret_cast<const uchar*>(header.lpData);
  for (quint32 at = 0; at + 1 < header.dwBytesRecorded; at += 2) {
    peak = std::max(peak, std::abs(int{qFromLittleEndian<qint16>(samples + at)}));
  }
  return peak;
}

// Both channels' peaks, for a buffer that should hold the tone on both.
std::array<int, 2> ChannelPeaks(const WaveHeader& header) {
  std::array<int, 2> peaks{};
  const auto* samples = reinterpret_cast<const uchar*>(header.lpData);
  for (quint32 at = 0; at + 3 < header.dwBytesRecorded; at += 4) {
    for (int channel : {0, 1}) {
      const int sample = qFromLittleEndian<qint16>(samples + at + 2 * channel);
      peaks[channel] = std::max(peaks[channel], std::abs(sample));
    }
  }
  return peaks;
}

// Whether the buffer goes on smoothly from `last` (the frame before it), as
// the sine does from one sample to the next on both channels: a gap, a patch
// of silence or a byte out of place would jump. Leaves its last frame in `last`.
bool Smooth(const WaveHeader& header, std::array<int, 2>& last) {
  // The sine's largest step: 2 * TonePeak * sin(pi * 1000 / 48000) = 2148.
  constexpr int MaxStep = 2200;
  bool smooth = true;
  const auto* samples = reinterpret_cast<const uchar*>(header.lpData);
  for (quint32 at = 0; at + 3 < header.dwBytesRecorded; at += 4) {
    for (int channel : {0, 1}) {
      const int sample = qFromLittleEndian<qint16>(samples + at + 2 * channel);
      smooth = smooth && std::abs(sample - last[channel]) <= MaxStep;
      last[channel] = sample;
    }
  }
  return smooth;
}

class PulseWaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("VELTROM_PRIVATE_PULSE")) {
      GTEST_SKIP() << "needs the private sound server: run in scripts/private-desktop --no-x";
    }
  }

  void TearDown() override {
    StopTone();
    if (capturing_) CapturedStderr();
    if (stoppedPid_ != 0) ::kill(stoppedPid_, SIGCONT);
    // The next test gets a server, whatever this one did to it.
    if (!qEnvironmentVariableIsEmpty("VELTROM_PRIVATE_PULSE")) Pulse({"start"});
  }

  // scripts/private-pulse ARGS; its output in `output`.
  static bool Pulse(const QStringList& args, QByteArray* output = nullptr) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(qEnvironmentVariable("VELTROM_PRIVATE_PULSE"), args);
    if (!helper.waitForFinished(WaitMs)) return false;
    if (output != nullptr) *output = helper.readAllStandardOutput();
    return helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
  }

  static QByteArray Pactl(const QStringList& args) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), args);
    pactl.waitForFinished(WaitMs);
    return pactl.readAllStandardOutput();
  }

  // Recording streams on the server.
  static int SourceOutputs() {
    return static_cast<int>(
        Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
            .count('\n'));
  }

  void OpenAndStart(int buffers) {
    ASSERT_EQ(device_.Open(StereoPcm48k, &window_), MMSYSERR_NOERROR);
    for (int i = 0; i < buffers; ++i) {
      auto& bytes = data_.emplace_back(std::make_unique<char[]>(BufferBytes));
      auto& header = headers_.emplace_back(std::make_unique<WaveHeader>());
      *header = WaveHeader{bytes.get(), BufferBytes, 0, 0, 0, 0, nullptr, 0};
      ASSERT_EQ(device_.Prepare(header.get(), HeaderSize), MMSYSERR_NOERROR);
      ASSERT_EQ(device_.Add(header.get(), HeaderSize), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(device_.Start(), MMSYSERR_NOERROR);
  }

  // The program's loop: each buffer that comes back is looked at, then queued
  // again, until `enough` says so.
  bool Record(const std::function<bool(const WaveHeader&)>& enough) {
    bool satisfied = false;
    return PumpUntil([&] {
      std::vector<WaveHeader*> done;
      done.swap(window_.done);
      for (WaveHeader* header : done) {
        EXPECT_EQ(header->dwBytesRecorded, BufferBytes);
        EXPECT_EQ(header->dwFlags, WHDR_PREPARED | WHDR_DONE);
        if (!satisfied) satisfied = enough(*header);
        EXPECT_EQ(device_.Add(header, HeaderSize), MMSYSERR_NOERROR);
      }
      return satisfied;
    });
  }

  // Waits for the tone to have been heard, unbroken, for `buffers` buffers in a row.
  bool HearTone(int buffers, std::vector<std::array<int, 2>>* peaks = nullptr) {
    int inTone = 0;
    std::array<int, 2> last{};
    return Record([&](const WaveHeader& header) {
      const bool smooth = Smooth(header, last);
      inTone = smooth && Peak(header) > TonePeak / 2 ? inTone + 1 : 0;
      // The first buffers may hold the tone's start.
      if (peaks != nullptr && inTone > 4) peaks->push_back(ChannelPeaks(header));
      return inTone >= buffers;
    });
  }

  // Plays the tone to the null sink for 60 s, until StopTone or the end of the test.
  void PlayTone() {
    StopTone();
    QByteArray pcm(48000 * 4 * 60, '\0');
    for (int frame = 0; frame < 48000 * 60; ++frame) {
      const double phase = 2 * M_PI * 1000 * frame / 48000;
      const auto sample = static_cast<qint16>(std::lround(TonePeak * std::sin(phase)));
      qToLittleEndian(sample, pcm.data() + frame * 4);
      qToLittleEndian(sample, pcm.data() + frame * 4 + 2);
    }
    tone_ = std::make_unique<QProcess>();
    tone_->setProcessChannelMode(QProcess::ForwardedChannels);
    tone_->start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--device=meter"),
                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("--format=s16le"), QStringLiteral("--raw")});
    ASSERT_TRUE(tone_->waitForStarted(WaitMs));
    tone_->write(pcm);
  }

  void StopTone() {
    if (!tone_) return;
    tone_->kill();
    tone_->waitForFinished(WaitMs);
    tone_.reset();
  }

  void CaptureStderr() {
    ::testing::internal::CaptureStderr();
    capturing_ = true;
  }
  std::string CapturedStderr() {
    capturing_ = false;
    return ::testing::internal::GetCapturedStderr();
  }

  // Freezes the server (SIGSTOP) until the test ends: it accepts connections
  // and never answers them.
  void FreezeServer() {
    QByteArray pid;
    ASSERT_TRUE(Pulse({"pid"}, &pid));
    stoppedPid_ = static_cast<pid_t>(pid.trimmed().toInt());
    ASSERT_GT(stoppedPid_, 0);
    ASSERT_EQ(::kill(stoppedPid_, SIGSTOP), 0);
  }

  // Declared first, so that the device goes before the buffers it may hold.
  std::vector<std::unique_ptr<char[]>> data_;
  std::vector<std::unique_ptr<WaveHeader>> headers_;
  Window window_;
  PulseWaveIn device_;
  std::unique_ptr<QProcess> tone_;
  pid_t stoppedPid_ = 0;
  bool capturing_ = false;
};

TEST_F(PulseWaveInTest, CapturesTheFedToneAtItsLevel) {
  OpenAndStart(8);
  // One stream, as the server lists it: named, and recording the meter's format.
  const QByteArray outputs = Pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
  EXPECT_EQ(outputs.count("application.name = \"Veltrom\""), 1) << outputs.toStdString();
  EXPECT_TRUE(outputs.contains("media.name = \"Veltrom\"")) << outputs.toStdString();
  EXPECT_TRUE(outputs.contains("s16le 2ch 48000Hz")) << outputs.toStdString();

  PlayTone();
  std::vector<std::array<int, 2>> peaks;
  ASSERT_TRUE(HearTone(40, &peaks));
  for (const auto& [left, right] : peaks) {
    EXPECT_NEAR(left, TonePeak, TonePeak / 100);
    EXPECT_NEAR(right, TonePeak, TonePeak / 100);
  }

  ASSERT_EQ(device_.Reset(), MMSYSERR_NOERROR);
  EXPECT_EQ(device_.Close(), MMSYSERR_NOERROR);
  EXPECT_EQ(SourceOutputs(), 0);
}

TEST_F(PulseWaveInTest, ResetHandsBackEveryQueuedBufferAndStopsRecording) {
  OpenAndStart(4);
  ASSERT_TRUE(PumpUntil([&] { return !window_.done.empty(); }));
  window_.done.clear();  // three remain queued: 1, 2, 3
  ASSERT_EQ(device_.Close(), WAVERR_STILLPLAYING);

  ASSERT_EQ(device_.Reset(), MMSYSERR_NOERROR);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_.done, (std::vector{headers_[1].get(), headers_[2].get(), headers_[3].get()}));
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(headers_[i]->dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_LE(headers_[i]->dwBytesRecorded, BufferBytes);
  }

  // Stopped: a buffer queued now stays queued until the next Start.
  window_.done.clear();
  ASSERT_EQ(device_.Add(headers_[0].get(), HeaderSize), MMSYSERR_NOERROR);
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(window_.done.empty());
  ASSERT_EQ(device_.Start(), MMSYSERR_NOERROR);
  ASSERT_TRUE(PumpUntil([&] { return !window_.done.empty(); }));
  EXPECT_EQ(window_.done.front(), headers_[0].get());
  EXPECT_EQ(headers_[0]->dwBytesRecorded, BufferBytes);
  EXPECT_EQ(device_.Close(), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInTest, AudioWithNoBufferQueuedIsDroppedAndCounted) {
  OpenAndStart(0);
  ASSERT_TRUE(PumpUntil([&] { return device_.DroppedBytes() > 0; }));
  EXPECT_EQ(device_.DroppedBytes() % 4, 0u);  // whole frames
  EXPECT_EQ(device_.Reset(), MMSYSERR_NOERROR);
  EXPECT_EQ(device_.Close(), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInTest, NoServerMeansNoDevice) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  const char* const servers[] = {"unix:/nonexistent/pulse/native", "tcp:127.0.0.1:1",
                                 "no such server"};
  for (const char* server : servers) {
    SCOPED_TRACE(server);
    qputenv("PULSE_SERVER", server);
    const MMRESULT query = device_.Query(StereoPcm48k);
    EXPECT_NE(query, MMSYSERR_NOERROR);
    EXPECT_NE(query, WAVERR_BADFORMAT);
    HWAVEIN handle = nullptr;
    SetWaveInDevice(&device_);
    const MMRESULT open = waveInOpen(&handle, 0, &StereoPcm48k, &window_, 0, CALLBACK_WINDOW);
    SetWaveInDevice(nullptr);
    EXPECT_NE(open, MMSYSERR_NOERROR);
    EXPECT_NE(open, WAVERR_BADFORMAT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(device_.Close(), MMSYSERR_INVALHANDLE);
  }
  qputenv("PULSE_SERVER", saved);
  EXPECT_EQ(device_.Query(StereoPcm48k), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInTest, ServerThatNeverAnswersMeansNoDevice) {
  FreezeServer();
  const MMRESULT query = device_.Query(StereoPcm48k);
  EXPECT_NE(query, MMSYSERR_NOERROR);
  EXPECT_NE(query, WAVERR_BADFORMAT);
  EXPECT_NE(device_.Open(StereoPcm48k, &window_), MMSYSERR_NOERROR);
  EXPECT_EQ(device_.Close(), MMSYSERR_INVALHANDLE);
}

TEST_F(PulseWaveInTest, ServerLostMidRunGivesSilenceUntilItIsBack) {
  OpenAndStart(8);
  PlayTone();
  ASSERT_TRUE(HearTone(10));

  CaptureStderr();
  ASSERT_TRUE(Pulse({"kill"}));
  // The buffers keep coming, silent: the needles fall to rest.
  int silent = 0;
  ASSERT_TRUE(Record([&](const WaveHeader& header) {
    silent = Peak(header) == 0 ? silent + 1 : 0;
    return silent >= 80;  // a second
  }));
  EXPECT_TRUE(device_.IsReconnecting());

  ASSERT_TRUE(Pulse({"start"}));
  PlayTone();
  ASSERT_TRUE(HearTone(10));
  EXPECT_FALSE(device_.IsReconnecting());
  const std::string said = CapturedStderr();
  EXPECT_EQ(said,
            "veltrom: sound server lost, reconnecting\n"
            "veltrom: sound server back\n");
  // One stream again, not one per attempt.
  EXPECT_EQ(SourceOutputs(), 1);

  ASSERT_EQ(device_.Reset(), MMSYSERR_NOERROR);
  EXPECT_EQ(device_.Close(), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInTest, ClosesCleanlyWhileTheServerIsGone) {
  OpenAndStart(4);
  ASSERT_TRUE(Record([](const WaveHeader&) { return true; }));
  CaptureStderr();
  ASSERT_TRUE(Pulse({"kill"}));
  ASSERT_TRUE(PumpUntil([&] { return device_.IsReconnecting(); }));
  // Long enough for a reconnection attempt or two to fail.
  ASSERT_TRUE(Record([n = 0](const WaveHeader&) mutable { return ++n >= 100; }));
  ASSERT_EQ(device_.Reset(), MMSYSERR_NOERROR);
  EXPECT_EQ(device_.Close(), MMSYSERR_NOERROR);
  EXPECT_EQ(CapturedStderr(), "veltrom: sound server lost, reconnecting\n");
  // Nothing comes after Close (but what Reset handed back), even once the
  // server is back.
  QCoreApplication::sendPostedEvents();
  window_.done.clear();
  ASSERT_TRUE(Pulse({"start"}));
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(window_.done.empty());
}

TEST_F(PulseWaveInTest, DestroyedOpenAndRecordingWithoutClosing) {
  auto device = std::make_unique<PulseWaveIn>();
  ASSERT_EQ(device->Open(StereoPcm48k, &window_), MMSYSERR_NOERROR);
  char data[BufferBytes];
  WaveHeader header{data, BufferBytes, 0, 0, 0, 0, nullptr, 0};
  ASSERT_EQ(device->Prepare(&header, HeaderSize), MMSYSERR_NOERROR);
  ASSERT_EQ(device->Add(&header, HeaderSize), MMSYSERR_NOERROR);
  ASSERT_EQ(device->Start(), MMSYSERR_NOERROR);
  ASSERT_TRUE(Pulse({"kill"}));
  ASSERT_TRUE(PumpUntil([&] { return device->IsReconnecting(); }));
  device.reset();
  QCoreApplication::sendPostedEvents();
}

}  // namespace
}  // namespace veltrom::platform
