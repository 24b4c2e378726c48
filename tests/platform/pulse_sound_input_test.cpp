// SPDX-License-Identifier: GPL-3.0-or-later
// The sound server's input against a private sound server, PulseAudio or
// PipeWire: run inside `scripts/private-desktop --no-x [--sound pipewire]`,
// which provides the server, its null sink "meter" whose monitor is the
// default source, and a script ($VELTROM_PRIVATE_SOUND: scripts/private-pulse
// or scripts/private-pipewire) to take the server away and bring it back.
#include "platform/sound/pulse_sound_input.h"
#include "platform/sound/sound_input.h"
#include "measure/meter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace veltrom::platform {
namespace {

using Result = SoundInput::Result;

constexpr std::uint32_t BufferBytes = 2400;  // the meter's 12.5 ms
// Generous: the monitor's first data alone takes 1 to 2 s.
constexpr int WaitMs = 20'000;

// A 1 kHz sine at -6 dBFS: 48 samples a period, so sample 12 is the crest.
constexpr int TonePeak = 16422;

// A buffer as it was handed over, kept.
struct Received {
  std::vector<std::uint8_t> bytes;
  bool missing;
  SoundClock::time_point recordedAt;
  int following;
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

class Receiver : public SoundReceiver {
 public:
  void Receive(const SoundBuffer& buffer) noexcept override {
    done.push_back({{buffer.bytes.begin(), buffer.bytes.end()}, buffer.missing, buffer.recordedAt,
                    buffer.following});
    if (whileReceiving) whileReceiving(done.back());
  }
  std::vector<Received> done;
  // Runs inside the hand-over: holding it up holds up the loop.
  std::function<void(const Received&)> whileReceiving;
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
int Peak(const Received& buffer) {
  int peak = 0;
  const auto* samples = buffer.bytes.data();
  for (quint32 at = 0; at + 1 < buffer.Size(); at += 2) {
    peak = std::max(peak, std::abs(int{qFromLittleEndian<qint16>(samples + at)}));
  }
  return peak;
}

// Both channels' peaks, for a buffer that should hold the tone on both.
std::array<int, 2> ChannelPeaks(const Received& buffer) {
  std::array<int, 2> peaks{};
  const auto* samples = buffer.bytes.data();
  for (quint32 at = 0; at + 3 < buffer.Size(); at += 4) {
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
bool Smooth(const Received& buffer, std::array<int, 2>& last) {
  // The sine's largest step: 2 * TonePeak * sin(pi * 1000 / 48000) = 2148.
  constexpr int MaxStep = 2200;
  bool smooth = true;
  const auto* samples = buffer.bytes.data();
  for (quint32 at = 0; at + 3 < buffer.Size(); at += 4) {
    for (int channel : {0, 1}) {
      const int sample = qFromLittleEndian<qint16>(samples + at + 2 * channel);
      smooth = smooth && std::abs(sample - last[channel]) <= MaxStep;
      last[channel] = sample;
    }
  }
  return smooth;
}

class PulseSoundInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("VELTROM_PRIVATE_SOUND")) {
      GTEST_SKIP() << "needs the private sound server: run in scripts/private-desktop --no-x";
    }
  }

  void TearDown() override {
    StopTone();
    if (capturing_) CapturedStderr();
    for (pid_t pid : stoppedPids_) ::kill(pid, SIGCONT);
    // The next test gets a server, whatever this one did to it.
    if (!qEnvironmentVariableIsEmpty("VELTROM_PRIVATE_SOUND")) Server({"start"});
  }

  // The private server's script (scripts/private-pulse or
  // scripts/private-pipewire) with ARGS; its output in `output`.
  static bool Server(const QStringList& args, QByteArray* output = nullptr) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(qEnvironmentVariable("VELTROM_PRIVATE_SOUND"), args);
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

  PulseSoundInput& Input() { return *input_; }

  void OpenAndStart() {
    ASSERT_EQ(Input().Open(StereoPcm48k, 600, receiver_), Result::Ok);
    ASSERT_EQ(Input().Start(), Result::Ok);
  }

  // Each buffer handed over from now on is looked at, until `enough` says so.
  bool Record(const std::function<bool(const Received&)>& enough) {
    bool satisfied = false;
    std::size_t seen = receiver_.done.size();
    return PumpUntil([&] {
      for (; seen < receiver_.done.size() && !satisfied; ++seen) {
        EXPECT_EQ(receiver_.done[seen].Size(), BufferBytes);
        satisfied = enough(receiver_.done[seen]);
      }
      return satisfied;
    });
  }

  // Waits for the tone to have been heard, unbroken, for `buffers` buffers in a row.
  bool HearTone(int buffers, std::vector<std::array<int, 2>>* peaks = nullptr) {
    int inTone = 0;
    std::array<int, 2> last{};
    return Record([&](const Received& buffer) {
      const bool smooth = Smooth(buffer, last);
      inTone = smooth && Peak(buffer) > TonePeak / 2 ? inTone + 1 : 0;
      // The first buffers may hold the tone's start.
      if (peaks != nullptr && inTone > 4) peaks->push_back(ChannelPeaks(buffer));
      return inTone >= buffers;
    });
  }

  // Plays raw s16le stereo PCM to the null sink (or `sink`), from a file so
  // that it plays on however long the test holds its own loop up, until
  // StopTone or the end of the test.
  void Play(const QByteArray& pcm, const QString& sink = QStringLiteral("meter")) {
    StopTone();
    pcmFile_ = std::make_unique<QTemporaryFile>();
    ASSERT_TRUE(pcmFile_->open());
    ASSERT_EQ(pcmFile_->write(pcm), pcm.size());
    ASSERT_TRUE(pcmFile_->flush());
    tone_ = std::make_unique<QProcess>();
    tone_->setProcessChannelMode(QProcess::ForwardedChannels);
    tone_->start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("--format=s16le"), QStringLiteral("--raw"), pcmFile_->fileName()});
    ASSERT_TRUE(tone_->waitForStarted(WaitMs));
  }

  // The tone for 60 s.
  // 40 buffers of the tone, each at the level it was played on both channels.
  void ExpectTheToneAtItsLevel() {
    std::vector<std::array<int, 2>> peaks;
    ASSERT_TRUE(HearTone(40, &peaks));
    for (const auto& [left, right] : peaks) {
      EXPECT_NEAR(left, TonePeak, TonePeak / 100);
      EXPECT_NEAR(right, TonePeak, TonePeak / 100);
    }
  }

  void PlayTone(const QString& sink = QStringLiteral("meter")) {
    QByteArray pcm(48000 * 4 * 60, '\0');
    for (int frame = 0; frame < 48000 * 60; ++frame) {
      const double phase = 2 * M_PI * 1000 * frame / 48000;
      const auto sample = static_cast<qint16>(std::lround(TonePeak * std::sin(phase)));
      qToLittleEndian(sample, pcm.data() + frame * 4);
      qToLittleEndian(sample, pcm.data() + frame * 4 + 2);
    }
    Play(pcm, sink);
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

  // Freezes the server (SIGSTOP; PipeWire's every process) until the test
  // ends: it accepts connections and never answers them.
  void FreezeServer() {
    QByteArray pids;
    ASSERT_TRUE(Server({"pid"}, &pids));
    for (const QByteArray& line : pids.trimmed().split('\n')) {
      const auto pid = static_cast<pid_t>(line.trimmed().toInt());
      ASSERT_GT(pid, 0) << pids.toStdString();
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      stoppedPids_.push_back(pid);
    }
  }

  // Declared first, so that the input goes before the receiver.
  Receiver receiver_;
  std::unique_ptr<PulseSoundInput> input_ = std::make_unique<PulseSoundInput>();
  std::unique_ptr<QTemporaryFile> pcmFile_;
  std::unique_ptr<QProcess> tone_;
  std::vector<pid_t> stoppedPids_;
  bool capturing_ = false;
};

TEST_F(PulseSoundInputTest, CapturesTheFedToneAtItsLevel) {
  OpenAndStart();
  // One stream, as the server lists it: named, and recording the meter's format.
  const QByteArray outputs = Pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
  EXPECT_EQ(outputs.count("application.name = \"Veltrom\""), 1) << outputs.toStdString();
  EXPECT_TRUE(outputs.contains("media.name = \"Veltrom\"")) << outputs.toStdString();
  EXPECT_TRUE(outputs.contains("s16le 2ch 48000Hz")) << outputs.toStdString();

  PlayTone();
  ExpectTheToneAtItsLevel();

  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
  EXPECT_EQ(SourceOutputs(), 0);
}

// The block asked for is the one the server runs the source in: PulseAudio
// shows it as the monitor's configured latency, PipeWire as the stream's
// node latency. There a prompt block of three buffers is asked for as one
// 1024-frame quantum, the quantum it sets the graph to: 1800 frames would go
// out every other quantum. The economy's block is beyond the largest quantum.
TEST_F(PulseSoundInputTest, TheServerRunsTheSourceInTheBlockAskedFor) {
  struct Case {
    int blockBuffers;
    const char* onPulseAudio;  // in `pactl list sources`
    const char* onPipeWire;    // in `pactl list source-outputs`
  };
  const Case cases[] = {
      {3, "configured 37500 usec", "node.latency = \"1024/48000\""},
      {8, "configured 100000 usec", "node.latency = \"4800/48000\""},
  };
  const bool pipewire = qEnvironmentVariable("VELTROM_SOUND_SERVER") == QStringLiteral("pipewire");
  const QStringList listing{QStringLiteral("list"),
                            pipewire ? QStringLiteral("source-outputs") : QStringLiteral("sources")};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blockBuffers << " buffers");
    RecordStream stream;
    stream.blockBuffers = c.blockBuffers;
    input_ = std::make_unique<PulseSoundInput>(stream);
    OpenAndStart();
    const char* expected = pipewire ? c.onPipeWire : c.onPulseAudio;
    QByteArray listed;
    EXPECT_TRUE(PumpUntil([&] {
      listed = Pactl(listing);
      return listed.contains(expected);
    })) << listed.toStdString();
    ASSERT_EQ(Input().Stop(), Result::Ok);
    ASSERT_EQ(Input().Close(), Result::Ok);
  }
}

// PULSE_SOURCE chooses the source for one run, as the README tells users who
// have no sound settings to move the stream with: the tone plays to a second
// sink, whose monitor is not the default source, and the meter hears it.
TEST_F(PulseSoundInputTest, RecordsTheSourceThatPulseSourceNames) {
  // The second sink and the variable, undone however the test ends.
  struct OtherSource {
    OtherSource()
        : module(Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=other"), QStringLiteral("rate=48000"),
                        QStringLiteral("format=s16le"), QStringLiteral("channels=2")})
                     .trimmed()),
          saved(qgetenv("PULSE_SOURCE")) {
      qputenv("PULSE_SOURCE", "other.monitor");
    }
    ~OtherSource() {
      if (saved.isNull()) qunsetenv("PULSE_SOURCE");
      else qputenv("PULSE_SOURCE", saved);
      if (!module.isEmpty()) Pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)});
    }
    const QByteArray module;
    const QByteArray saved;
  } other;
  ASSERT_FALSE(other.module.isEmpty());

  OpenAndStart();
  PlayTone(QStringLiteral("other"));
  ExpectTheToneAtItsLevel();
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
  StopTone();
}

// Stopped, nothing more comes until the next Start.
TEST_F(PulseSoundInputTest, StopEndsTheHandOverUntilTheNextStart) {
  OpenAndStart();
  PlayTone();
  ASSERT_TRUE(HearTone(4));
  ASSERT_EQ(Input().Stop(), Result::Ok);
  const std::size_t stopped = receiver_.done.size();
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(receiver_.done.size(), stopped);
  ASSERT_EQ(Input().Start(), Result::Ok);
  ASSERT_TRUE(HearTone(4));
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
  EXPECT_EQ(SourceOutputs(), 0);
}

// What one post of the server brings is handed over in one go: each buffer
// says how many follow it, and is stamped a buffer period after the one
// before it.
TEST_F(PulseSoundInputTest, ABunchSaysWhatFollowsAndIsStampedInStep) {
  OpenAndStart();
  PlayTone();
  ASSERT_TRUE(HearTone(40));
  std::size_t checked = 0;
  for (std::size_t i = 1; i < receiver_.done.size(); ++i) {
    const Received& before = receiver_.done[i - 1];
    if (before.following == 0) continue;
    EXPECT_EQ(receiver_.done[i].following, before.following - 1);
    const auto step = receiver_.done[i].recordedAt - before.recordedAt;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(step).count(), 12'500);
    ++checked;
  }
  // The prompt fragment is three buffers: posts bring more than one.
  EXPECT_GT(checked, 0u);
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
}

// The meter's loop held up for 2.5 s, as a busy desktop or a stopped process
// would hold it, while a burst plays: the audio waits in the server, and
// once the loop goes on every frame is metered, in order, the burst with it.
// Channel B carries two clicks exactly StallSignalFrames apart, around the
// stall; channel A a 100 ms burst at -1 dBFS inside it.
TEST_F(PulseSoundInputTest, AStalledLoopLosesNothingAndCatchesUpInOrder) {
  constexpr int Rate = 48000;
  constexpr int FirstClick = Rate / 2;
  constexpr int BurstStart = FirstClick + 2 * Rate;  // 2 s into the 2.5 s stall
  constexpr int BurstFrames = Rate / 10;
  constexpr int ClickDistance = 4 * Rate;
  QByteArray pcm(4 * (FirstClick + ClickDistance + Rate), '\0');
  const auto put = [&](int frame, int channel, int sample) {
    qToLittleEndian(static_cast<qint16>(sample), pcm.data() + 4 * frame + 2 * channel);
  };
  put(FirstClick, 1, 20000);
  put(FirstClick + ClickDistance, 1, 20000);
  for (int frame = 0; frame < BurstFrames; ++frame)
    put(BurstStart + frame, 0, std::lround(29205 * std::sin(2 * M_PI * 1000 * frame / Rate)));

  // The meter as the live one takes each buffer, calibrated to -12 dBFS, and
  // as the live one tells the input which buffers will change nothing.
  measure::Meter meter;
  meter.BuildScaleTable();
  meter.SetCalDivisor(measure::ReadCalibration("-12", '.').calDivisor);
  OpenAndStart();
  // Recording runs before the signal starts: the first click must not come
  // before the stream's first data.
  ASSERT_TRUE(Record([n = 0](const Received&) mutable { return ++n >= 20; }));
  std::vector<int> clicks;      // frames of the clicks in the metered stream
  std::vector<int> needleA;     // after each buffer
  std::int64_t framesMetered = 0;
  bool stalled = false;
  int stallEndsAt = -1;         // buffers metered when the loop went on
  Play(pcm);
  ASSERT_TRUE(Record([&](const Received& buffer) {
    for (std::uint32_t frame = 0; frame < buffer.Size() / 4; ++frame) {
      if (qFromLittleEndian<qint16>(buffer.bytes.data() + 4 * frame + 2) > 10000)
        clicks.push_back(static_cast<int>(framesMetered + frame));
    }
    framesMetered += buffer.Size() / 4;
    meter.Take(meter.Measure(buffer.bytes));
    needleA.push_back(meter.NeedleA());
    if (!clicks.empty() && !stalled) {
      stalled = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      stallEndsAt = static_cast<int>(needleA.size());
    }
    return clicks.size() == 2;
  }));

  // Nothing lost, nothing twice, nothing out of order.
  EXPECT_EQ(clicks[1] - clicks[0], ClickDistance);
  EXPECT_EQ(Input().DroppedBytes(), 0u);
  // The burst reached the needle: -1 dBFS at -12 dBFS calibration reads
  // near position 225. It ended 0.4 s before the loop went on, so when the
  // backlog was metered the needle stood some 32 positions below that peak,
  // far from rest.
  const auto peak = std::max_element(needleA.begin(), needleA.end());
  EXPECT_NEAR(*peak, 225, 3);
  EXPECT_GT(peak - needleA.begin(), stallEndsAt);  // in the backlog
  const int burstEndBuffer = static_cast<int>(peak - needleA.begin()) + BurstFrames / 600;
  ASSERT_LT(burstEndBuffer, static_cast<int>(needleA.size()));
  EXPECT_GT(needleA[burstEndBuffer + 30], 150);
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
}

// A stall longer than the server is asked to keep for us (1 s here): what it
// cannot hold is lost, and counted as lost, and the meter goes on live with
// nothing else missing. Channel B counts the frames, so every gap shows.
TEST_F(PulseSoundInputTest, AStallBeyondTheBacklogLosesWhatTheServerCannotHoldAndCountsIt) {
  constexpr int Rate = 48000;
  constexpr int Seconds = 12;
  QByteArray pcm(4 * Rate * Seconds, '\0');
  for (int frame = 0; frame < Rate * Seconds; ++frame) {
    qToLittleEndian(static_cast<qint16>(frame / 30000 + 1), pcm.data() + 4 * frame);
    qToLittleEndian(static_cast<qint16>(frame % 30000 + 1), pcm.data() + 4 * frame + 2);
  }
  RecordStream shortBacklog;
  shortBacklog.backlog = std::chrono::milliseconds(1000);
  input_ = std::make_unique<PulseSoundInput>(shortBacklog);
  OpenAndStart();
  ASSERT_TRUE(Record([n = 0](const Received&) mutable { return ++n >= 20; }));
  Play(pcm);

  int last = 0;      // the last frame number heard
  int heard = 0;     // frames of the signal heard
  int missing = 0;   // frames of it that never came
  int afterStall = -1;  // frames heard since the loop went on
  int missingHandedOver = 0;  // frames of the buffers flagged missing
  int lastGap = -1;     // where the last gap was, in those
  ASSERT_TRUE(Record([&](const Received& buffer) {
    if (buffer.missing) missingHandedOver += static_cast<int>(buffer.Size() / 4);
    for (std::uint32_t at = 0; at + 3 < buffer.Size(); at += 4) {
      const int high = qFromLittleEndian<qint16>(buffer.bytes.data() + at);
      const int low = qFromLittleEndian<qint16>(buffer.bytes.data() + at + 2);
      if (low <= 0) continue;  // before the signal
      const int frame = (high - 1) * 30000 + low - 1;
      if (heard > 0 && frame != last + 1) {
        missing += frame - last - 1;
        lastGap = afterStall;
      }
      last = frame;
      ++heard;
      if (afterStall >= 0) ++afterStall;
    }
    if (heard > Rate && afterStall < 0) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      afterStall = 0;
    }
    return afterStall > 3 * Rate;
  }));

  // Some 2 s did not fit; whatever the server dropped (PulseAudio keeps the
  // oldest it can, PipeWire the newest), what is missing is what is counted.
  EXPECT_GT(missing, Rate * 3 / 2);
  EXPECT_NEAR(static_cast<double>(Input().DroppedBytes()) / 4, missing, Rate / 4.0);
  // And it was handed over as missing buffers, give or take the two buffers
  // where the gap begins and ends.
  EXPECT_NEAR(missingHandedOver, static_cast<double>(Input().DroppedBytes()) / 4, 1200);
  // Live again: nothing missing after the kept second (and a block or so),
  // and the next buffer comes within a block's time.
  EXPECT_GE(lastGap, 0);
  EXPECT_LT(lastGap, Rate * 3 / 2);
  const std::size_t before = receiver_.done.size();
  ASSERT_TRUE(PumpUntil([&] { return receiver_.done.size() > before; }));
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
}

TEST_F(PulseSoundInputTest, NoServerMeansNoInput) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  const char* const servers[] = {"unix:/nonexistent/pulse/native", "tcp:127.0.0.1:1",
                                 "no such server"};
  for (const char* server : servers) {
    SCOPED_TRACE(server);
    qputenv("PULSE_SERVER", server);
    EXPECT_EQ(Input().Query(StereoPcm48k), Result::NoServer);
    EXPECT_EQ(Input().Open(StereoPcm48k, 600, receiver_), Result::NoServer);
    EXPECT_EQ(Input().Close(), Result::NotOpen);
  }
  qputenv("PULSE_SERVER", saved);
  EXPECT_EQ(Input().Query(StereoPcm48k), Result::Ok);
}

TEST_F(PulseSoundInputTest, ServerThatNeverAnswersMeansNoInput) {
  FreezeServer();
  EXPECT_EQ(Input().Query(StereoPcm48k), Result::NoServer);
  EXPECT_EQ(Input().Open(StereoPcm48k, 600, receiver_), Result::NoServer);
  EXPECT_EQ(Input().Close(), Result::NotOpen);
}

// The server away for a while, however long: the time it is away comes as
// missing buffers of silence, so the needles fall to rest, and once it is
// back the tone is heard again through one stream.
class ServerAway : public PulseSoundInputTest,
                   public ::testing::WithParamInterface<std::chrono::seconds> {};

TEST_P(ServerAway, GivesMissingSilenceUntilItIsBack) {
  OpenAndStart();
  PlayTone();
  ASSERT_TRUE(HearTone(10));

  CaptureStderr();
  ASSERT_TRUE(Server({"kill"}));
  int missing = 0;
  ASSERT_TRUE(Record([&](const Received& buffer) {
    // The first may hold the tone up to where the server went.
    if (missing > 0) {
      EXPECT_EQ(Peak(buffer), 0);
    }
    missing = buffer.missing ? missing + 1 : 0;
    return missing >= 80 * static_cast<int>(GetParam().count());
  }));
  EXPECT_TRUE(Input().IsReconnecting());

  ASSERT_TRUE(Server({"start"}));
  PlayTone();
  ASSERT_TRUE(HearTone(10));
  EXPECT_FALSE(Input().IsReconnecting());
  const std::string name = program_invocation_short_name;
  EXPECT_EQ(CapturedStderr(), name + ": sound server lost, reconnecting\n" + name +
                                  ": sound server back\n");
  // One stream again, not one per attempt.
  EXPECT_EQ(SourceOutputs(), 1);

  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
}

INSTANTIATE_TEST_SUITE_P(Absences, ServerAway,
                         ::testing::Values(std::chrono::seconds(1), std::chrono::seconds(12)),
                         [](const auto& info) { return std::to_string(info.param.count()) + "s"; });

// A source named for the stream is held: when it goes, that is an outage
// (missing buffers), never a switch to another source; when it comes back,
// it is recorded again.
TEST_F(PulseSoundInputTest, ANamedSourceIsHeldThroughItsAbsence) {
  const auto loadOther = [] {
    return Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=other"), QStringLiteral("rate=48000"),
                  QStringLiteral("format=s16le"), QStringLiteral("channels=2")})
        .trimmed();
  };
  QByteArray module = loadOther();
  ASSERT_FALSE(module.isEmpty());
  RecordStream held;
  held.name = "Veltrom logger";
  held.source = "other.monitor";
  input_ = std::make_unique<PulseSoundInput>(held);
  OpenAndStart();
  PlayTone(QStringLiteral("other"));
  ASSERT_TRUE(HearTone(10));

  CaptureStderr();
  StopTone();
  Pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)});
  PlayTone();  // on the default sink, which must not be heard
  // What the sink still held of the tone may come first; once the source is
  // gone, nothing is heard, however long it stays away.
  int missing = 0;
  bool gone = false;
  ASSERT_TRUE(Record([&](const Received& buffer) {
    // (The first missing buffer may begin with the last of the tone.)
    if (gone) {
      EXPECT_EQ(Peak(buffer), 0);
    }
    gone = gone || buffer.missing;
    missing = buffer.missing ? missing + 1 : 0;
    return missing >= 80;
  }));
  module = loadOther();
  ASSERT_FALSE(module.isEmpty());
  PlayTone(QStringLiteral("other"));
  ASSERT_TRUE(HearTone(10));
  CapturedStderr();
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
  StopTone();
  Pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)});
}

TEST_F(PulseSoundInputTest, ClosesCleanlyWhileTheServerIsGone) {
  OpenAndStart();
  ASSERT_TRUE(Record([](const Received&) { return true; }));
  CaptureStderr();
  ASSERT_TRUE(Server({"kill"}));
  ASSERT_TRUE(PumpUntil([&] { return Input().IsReconnecting(); }));
  // Long enough for a reconnection attempt or two to fail.
  ASSERT_TRUE(Record([n = 0](const Received&) mutable { return ++n >= 100; }));
  ASSERT_EQ(Input().Stop(), Result::Ok);
  EXPECT_EQ(Input().Close(), Result::Ok);
  EXPECT_EQ(CapturedStderr(), std::string(program_invocation_short_name) +
                                  ": sound server lost, reconnecting\n");
  // Nothing comes after Close, even once the server is back.
  const std::size_t closed = receiver_.done.size();
  ASSERT_TRUE(Server({"start"}));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(receiver_.done.size(), closed);
}

TEST_F(PulseSoundInputTest, DestroyedOpenAndRecordingWithoutClosing) {
  auto device = std::make_unique<PulseSoundInput>();
  ASSERT_EQ(device->Open(StereoPcm48k, 600, receiver_), Result::Ok);
  ASSERT_EQ(device->Start(), Result::Ok);
  ASSERT_TRUE(Server({"kill"}));
  ASSERT_TRUE(PumpUntil([&] { return device->IsReconnecting(); }));
  device.reset();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace veltrom::platform
