// Device 0 over the PulseAudio sound server: its default source, monitors
// included, recorded by a stream named "Veltrom". If the server goes away the
// queued buffers keep coming back, filled with silence at the buffer rate, so
// that the needles fall to rest, while the device reconnects on its own.
#pragma once

#include "platform/wave_input.h"
#include "platform/wave_input_queue.h"

#include <QByteArray>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

namespace veltrom::platform {

class PulseWaveIn final : public WaveInDevice {
 public:
  // How long Open and Query wait for the server, and the reconnection back-off.
  static constexpr std::chrono::milliseconds ConnectTimeout{3000};
  static constexpr std::chrono::milliseconds FirstRetry{500};
  static constexpr std::chrono::milliseconds LastRetry{5000};
  // Asked of the server: one meter buffer, 12.5 ms of audio, per read.
  static constexpr quint32 FragmentBytes = 2400;

  explicit PulseWaveIn(QObject* parent = nullptr);
  ~PulseWaveIn() override;

  // Connects a probe stream and leaves again.
  MMRESULT Query(const WaveFormat& format) override;
  MMRESULT Open(const WaveFormat& format, QObject* target) override;
  MMRESULT Prepare(WaveHeader* header, quint32 size) override;
  MMRESULT Add(WaveHeader* header, quint32 size) override;
  MMRESULT Start() override;
  MMRESULT Unprepare(WaveHeader* header, quint32 size) override;
  MMRESULT Reset() override;
  MMRESULT Close() override;
  quint64 DroppedBytes() const override { return queue_.DroppedBytes(); }

  // Open, and not in touch with the server right now.
  bool IsReconnecting() const { return state_ == State::Lost; }

 private:
  struct Session;
  struct SessionDeleter {
    void operator()(Session* session) const;
  };
  using SessionPtr = std::unique_ptr<Session, SessionDeleter>;
  enum class State { Closed, Open, Lost };

  // Starts connecting on the session's own thread; `record` makes it hand
  // the audio over.
  SessionPtr Connect(bool record);
  // Until the session is ready, failed, or ConnectTimeout has passed.
  static MMRESULT WaitUntilSettled(Session& session);

  // From the session's thread, through the event loop.
  void Receive(quint64 sessionId, quint64 epoch, const QByteArray& bytes);
  void SessionReady(quint64 sessionId);
  void SessionLost(quint64 sessionId);

  void Reconnect();
  qint64 ProduceSilence(qint64 bytes);
  void Shutdown();

  State state_ = State::Closed;
  WaveFormat format_ = StereoPcm48k;
  bool started_ = false;
  SessionPtr session_;
  quint64 lastSessionId_ = 0;
  // Bumped by Start, Reset and Close: audio read before is not wanted after.
  std::atomic<quint64> epoch_{0};
  WaveInQueue queue_;
  WaveInPacer silence_;
  QTimer reconnectTimer_;
  std::chrono::milliseconds backOff_ = FirstRetry;
};

}  // namespace veltrom::platform
