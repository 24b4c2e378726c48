// The sound server's default source (monitors included), recorded by a
// stream named "Veltrom", on the GUI thread's own event loop.
//
// The server runs the source in blocks of several buffers, which costs it a
// fraction of the work that buffer-sized blocks would; each block's buffers
// are then handed back one every 12.5 ms, as the audio in them was recorded,
// a block's length after it. Buffers that would change nothing shown go
// without a wake-up of their own (HeldBuffers).
//
// Audio is taken from the stream only while a buffer is queued; otherwise it
// waits in the server, so a GUI thread held up for seconds loses nothing and
// catches up in order. What waits is bounded: after a longer stall the server
// drops what it cannot hold, the loss is counted, and the meter carries on
// live. If the server goes away, the queued buffers keep coming back, filled
// with silence at the buffer rate so that the needles fall to rest, while the
// input reconnects on its own.
#pragma once

#include "platform/sound/deadline_timer.h"
#include "platform/sound/held_buffers.h"
#include "platform/sound/release_schedule.h"
#include "platform/sound/sound_buffer_queue.h"
#include "platform/sound/sound_input.h"
#include "platform/sound/sound_server_loop.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace veltrom::platform {

class PulseSoundInput final : public SoundInput {
 public:
  using Clock = ReleaseSchedule::Clock;

  // How long Query and Open wait for the server, and the reconnection back-off.
  static constexpr std::chrono::milliseconds ConnectTimeout{3000};
  static constexpr std::chrono::milliseconds FirstRetry{500};
  static constexpr std::chrono::milliseconds LastRetry{5000};
  // The block the server is asked to record in and send at once: eight
  // meter buffers, 100 ms.
  static constexpr std::uint32_t BlockBytes = 8 * 2400;
  // The most the server keeps for a GUI thread that does not read.
  static constexpr std::chrono::milliseconds DefaultBacklog{10'000};

  explicit PulseSoundInput(QObject* parent = nullptr,
                           std::chrono::milliseconds backlog = DefaultBacklog);
  ~PulseSoundInput() override;

  // Connects a probe stream and leaves again.
  Result Query(const SoundFormat& format) override;
  Result Open(const SoundFormat& format, QObject* window) override;
  Result Prepare(SoundBuffer& buffer) override;
  Result Queue(SoundBuffer& buffer) override;
  Result Start() override;
  Result Unprepare(SoundBuffer& buffer) override;
  Result Reset() override;
  Result Close() override;
  std::uint64_t DroppedBytes() const override { return dropped_; }
  void HandBackHeld() override;

  // Open, and not in touch with the server right now.
  bool IsReconnecting() const { return state_ == State::Lost; }

 private:
  class Connection;
  enum class State { Closed, Open, Lost };
  // Where the stream stood after data came, and when it came.
  struct Arrival {
    std::uint64_t received;  // bytes come since Open
    Clock::time_point at;
  };

  // Starts connecting: the answer comes through Connection's callbacks.
  std::unique_ptr<Connection> Connect(bool record);
  Result WaitUntilSettled(Connection& connection);

  // From the connection's callbacks.
  void Readable();
  void ConnectionReady(Connection& connection);
  void ConnectionLost(Connection& connection);

  // Takes what the queued buffers can hold from the stream.
  void Fill();
  std::size_t Take(const std::uint8_t* bytes, std::size_t size);
  void TakeCarry();
  void ForgetCarry();
  void CountLoss(const Arrival& arrival);
  void Filled(SoundBuffer& buffer);
  void ReleaseDue(SoundBufferQueue::Delivery delivery);
  void HandBackAll();
  void ForgetTiming();
  void Reconnect();
  std::uint64_t ProduceSilence(std::uint64_t bytes);
  void Shutdown();

  // Declared first, so that it is freed after every connection made on it.
  SoundServerLoop loop_;
  State state_ = State::Closed;
  bool started_ = false;
  std::unique_ptr<Connection> connection_;
  std::vector<std::unique_ptr<Connection>> retired_;  // lost, freed after their callbacks
  std::uint32_t backlogBytes_;       // asked of the server as its most for us
  std::uint64_t read_ = 0;           // bytes read off the stream since Open
  std::uint64_t taken_ = 0;          // of those, bytes put into buffers
  // What was read off the stream and no buffer could take yet: the rest of
  // one fragment. A fragment is never kept peeked, for libpulse waits for
  // peeked data before it lets go of a lost server's memory.
  std::vector<std::uint8_t> carry_;
  std::size_t carryTaken_ = 0;
  std::uint64_t dropped_ = 0;        // bytes the server could not keep for us
  std::deque<Arrival> arrivals_;     // of the data not yet in buffers
  std::optional<Arrival> inStep_;    // the last data that came in step with the clock
  std::optional<Clock::time_point> behindSince_;
  SoundBufferQueue queue_;
  HeldBuffers held_{ReleaseSchedule::Soon};
  ReleaseSchedule schedule_;
  DeadlineTimer release_;
  bool releasing_ = false;
  BufferPacer silence_;
  QTimer reconnectTimer_;
  std::chrono::milliseconds backOff_ = FirstRetry;
};

}  // namespace veltrom::platform
