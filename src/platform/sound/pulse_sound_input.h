// SPDX-License-Identifier: GPL-3.0-or-later
// A source of the sound server (the default one, monitors included, or one
// named), recorded by a stream of its own name on the GUI thread's own event
// loop.
//
// Everything the server has sent is read at once and handed over buffer by
// buffer, in order; pacing what is shown is the receiver's business. The
// fragment asked for sets how often the server sends (and on PipeWire the
// graph's quantum): `blockBuffers` buffers' worth.
//
// Audio waits in the server while the GUI thread is busy, so a stall of
// seconds loses nothing and is caught up in order. What waits is bounded:
// after a longer stall the server drops what it cannot hold, and the loss is
// counted and handed over as missing buffers. If the server goes away, the
// time it is away is handed over as missing buffers a few times a second,
// and the input connects again on the same ticks, until the server is back.
#pragma once

#include "platform/sound/sound_input.h"
#include "platform/sound/sound_server_loop.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_defer_event;
struct pa_mainloop_api;

namespace veltrom::platform {

struct RecordStream {
  // Servers remember the source chosen for a stream by its name.
  std::string name = "Veltrom";
  // Empty: the server's default source (or PULSE_SOURCE). A source named
  // here is held: if it goes away, that is an outage, never a silent switch
  // to another source.
  std::string source;
  // The block asked for, in buffers: the fragment on PulseAudio; on
  // PipeWire a prompt block is asked for as the quantum it sets the graph
  // to (see FragmentBytes).
  int blockBuffers = 3;
  // The most the server keeps for a reader that does not read.
  std::chrono::milliseconds backlog{10'000};
};

class PulseSoundInput final : public QObject, public SoundInput {
 public:
  // How long Query and Open wait for the server.
  static constexpr std::chrono::milliseconds ConnectTimeout{3000};
  // While the server is away: how often the missing time is handed over and
  // a connection tried, and how long to wait after a server refused us.
  static constexpr std::chrono::milliseconds OutageTick{200};
  static constexpr std::chrono::milliseconds RefusedRetry{1000};

  explicit PulseSoundInput(RecordStream stream = {}, QObject* parent = nullptr);
  ~PulseSoundInput() override;

  // Connects a probe stream and leaves again.
  Result Query(const SoundFormat& format) override;
  Result Open(const SoundFormat& format, int bufferFrames, SoundReceiver& receiver) override;
  Result Start() override;
  Result Stop() override;
  Result Close() override;
  std::uint64_t DroppedBytes() const override { return dropped_; }

  // Open, and not in touch with the server right now.
  bool IsReconnecting() const { return state_ == State::Lost; }
  const RecordStream& Stream() const { return stream_; }

 private:
  class Connection;
  enum class State { Closed, Open, Lost };

  std::unique_ptr<Connection> Connect(bool record);
  // Frees a connection from inside the sound server's loop, where libpulse
  // expects its events to go (see Retire in the .cpp).
  void Retire(std::unique_ptr<Connection> connection);
  static void FreeRetired(pa_mainloop_api* api, pa_defer_event* event, void* userdata);
  Result WaitUntilSettled(Connection& connection);

  // From the connection's callbacks.
  void Readable();
  void ConnectionReady(Connection& connection);
  void ConnectionLost(Connection& connection);

  void ReadAll(SoundClock::time_point now);
  void Append(const std::uint8_t* bytes, std::size_t size, std::uint64_t after,
              SoundClock::time_point now);
  void HandOver(bool missing, SoundClock::time_point recordedAt, int following);
  void HandOverMissing(std::uint64_t bytes, SoundClock::time_point from);
  void CountLoss(std::uint64_t received, SoundClock::time_point now);
  void Stamp(std::uint64_t bytesEnd, SoundClock::time_point now);
  SoundClock::duration Duration(std::uint64_t bytes) const;
  void OutageTicked();
  void Shutdown();

  // Declared first, so that it is freed after every connection made on it.
  SoundServerLoop loop_;
  RecordStream stream_;
  State state_ = State::Closed;
  bool started_ = false;
  SoundReceiver* receiver_ = nullptr;
  std::uint32_t bufferBytes_ = 0;
  std::uint32_t bytesPerSecond_ = 0;
  std::unique_ptr<Connection> connection_;
  std::vector<std::unique_ptr<Connection>> retired_;  // done with, freed from the loop
  pa_defer_event* freeRetired_ = nullptr;
  std::vector<std::uint8_t> filling_;                 // the buffer being filled
  std::size_t filled_ = 0;
  bool fillingMissing_ = false;                       // part of it stands for a hole
  std::uint64_t read_ = 0;                            // bytes read off the stream since connected
  std::uint64_t handed_ = 0;                          // bytes handed over since Open, missing too
  // When the first byte handed over was recorded, as the data in hand allows.
  std::optional<SoundClock::time_point> origin_;
  std::uint64_t stampedEnd_ = 0;
  bool reconnected_ = false;  // no data yet from the stream connected again
  std::uint64_t dropped_ = 0;
  // The clock against what came: the last time the data kept step with it.
  struct Mark {
    std::uint64_t received;
    SoundClock::time_point at;
  };
  std::optional<Mark> inStep_;
  std::optional<SoundClock::time_point> behindSince_;
  // While away: how far the missing time has been handed over.
  SoundClock::time_point missingUntil_{};
  SoundClock::time_point nextAttempt_{};
  QTimer outage_;
};

}  // namespace veltrom::platform
