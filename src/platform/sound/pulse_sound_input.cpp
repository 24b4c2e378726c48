#include "platform/sound/pulse_sound_input.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace veltrom::platform {
namespace {

using Clock = PulseSoundInput::Clock;

constexpr std::uint64_t BytesPerSecond =
    static_cast<std::uint64_t>(StereoPcm48k.rate) * StereoPcm48k.BytesPerFrame();
constexpr std::uint32_t BufferBytes = 2400;  // 12.5 ms

constexpr std::uint64_t BytesIn(Clock::duration time) {
  return static_cast<std::uint64_t>(
             std::max<std::int64_t>(std::chrono::nanoseconds(time).count(), 0)) *
         BytesPerSecond / 1'000'000'000;
}

// What came is checked against the clock: differences within this are the
// server's own timing, and a larger one that lasts this long is audio the
// server could not keep (a backlog pouring in after a stall is gone sooner).
constexpr std::chrono::milliseconds LossMargin{500};
constexpr std::chrono::seconds LossConfirmed{1};

}  // namespace

// One connection to the server: a context and its record stream. Its
// callbacks run on the GUI thread, from the sound server's loop; they never
// free the connection they belong to, which the input does once they have
// returned.
class PulseSoundInput::Connection {
 public:
  enum class Phase { Connecting, Ready, Failed };

  Connection(PulseSoundInput& input, bool record);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Phase phase = Phase::Connecting;
  Result failure = Result::Ok;  // why it failed
  pa_stream* stream = nullptr;

 private:
  void OpenStream();
  void Settle(Phase to, Result result);
  bool IsCurrent() const { return input_.connection_.get() == this; }

  static void OnContextState(pa_context* context, void* userdata);
  static void OnStreamState(pa_stream* stream, void* userdata);
  static void OnRead(pa_stream* stream, size_t size, void* userdata);
  static void OnDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                         void* userdata);

  PulseSoundInput& input_;
  bool record_;  // a stream to record from, not a probe
  pa_context* context_ = nullptr;
  pa_time_event* deadline_ = nullptr;
};

PulseSoundInput::PulseSoundInput(QObject* parent, std::chrono::milliseconds backlog)
    : SoundInput(parent),
      backlogBytes_(static_cast<std::uint32_t>(BytesIn(backlog))),
      release_([this] { ReleaseDue(SoundBufferQueue::Delivery::Now); }),
      silence_([this](std::uint64_t bytes) { return ProduceSilence(bytes); }) {
  queue_.SetFilled([this](SoundBuffer& buffer) { Filled(buffer); });
  reconnectTimer_.setSingleShot(true);
  connect(&reconnectTimer_, &QTimer::timeout, this, &PulseSoundInput::Reconnect);
}

PulseSoundInput::~PulseSoundInput() { Shutdown(); }

SoundInput::Result PulseSoundInput::Query(const SoundFormat& format) {
  if (format != StereoPcm48k) return Result::UnsupportedFormat;
  const std::unique_ptr<Connection> probe = Connect(false);
  return WaitUntilSettled(*probe);
}

SoundInput::Result PulseSoundInput::Open(const SoundFormat& format, QObject* window) {
  if (state_ != State::Closed) return Result::AlreadyOpen;
  if (format != StereoPcm48k) return Result::UnsupportedFormat;
  std::unique_ptr<Connection> connection = Connect(true);
  if (const Result result = WaitUntilSettled(*connection); result != Result::Ok) return result;
  connection_ = std::move(connection);
  read_ = 0;
  taken_ = 0;
  ForgetCarry();
  dropped_ = 0;
  ForgetTiming();
  queue_.Open(window);
  state_ = State::Open;
  backOff_ = FirstRetry;
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Prepare(SoundBuffer& buffer) {
  return state_ == State::Closed ? Result::NotOpen : SoundBufferQueue::Prepare(buffer);
}

SoundInput::Result PulseSoundInput::Queue(SoundBuffer& buffer) {
  if (state_ == State::Closed) return Result::NotOpen;
  const Result result = queue_.Queue(buffer);
  // What waited in the stream while no buffer was queued goes in at once.
  if (result == Result::Ok) Fill();
  return result;
}

SoundInput::Result PulseSoundInput::Start() {
  if (state_ == State::Closed) return Result::NotOpen;
  if (started_) return Result::Ok;
  started_ = true;
  ForgetTiming();
  if (state_ == State::Lost) {
    silence_.Start(StereoPcm48k, queue_.HeadRemaining());
  } else if (connection_ && connection_->stream != nullptr) {
    // Recorded while stopped: not wanted now.
    pa_operation_unref(pa_stream_flush(connection_->stream, nullptr, nullptr));
    pa_operation_unref(pa_stream_cork(connection_->stream, 0, nullptr, nullptr));
  }
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Unprepare(SoundBuffer& buffer) {
  return state_ == State::Closed ? Result::NotOpen : SoundBufferQueue::Unprepare(buffer);
}

SoundInput::Result PulseSoundInput::Reset() {
  if (state_ == State::Closed) return Result::NotOpen;
  started_ = false;
  silence_.Stop();
  if (connection_ && connection_->stream != nullptr)
    pa_operation_unref(pa_stream_cork(connection_->stream, 1, nullptr, nullptr));
  // What is left of the fragment being taken is not wanted after a stop.
  ForgetCarry();
  HandBackAll();
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Close() {
  if (state_ == State::Closed) return Result::NotOpen;
  if (!queue_.IsEmpty() || !held_.IsEmpty()) return Result::StillQueued;
  Shutdown();
  return Result::Ok;
}

std::unique_ptr<PulseSoundInput::Connection> PulseSoundInput::Connect(bool record) {
  return std::make_unique<Connection>(*this, record);
}

SoundInput::Result PulseSoundInput::WaitUntilSettled(Connection& connection) {
  if (!SoundServerLoop::RunsInsideTheEventLoop()) {
    std::fputs("veltrom: the sound input needs Qt's glib event loop (is QT_NO_GLIB set?)\n",
               stderr);
    return Result::NoServer;
  }
  // The connection's own deadline settles it; the loop's is a second guard.
  loop_.WaitUntil([&] { return connection.phase != Connection::Phase::Connecting; },
                  ConnectTimeout + std::chrono::seconds(1));
  if (connection.phase == Connection::Phase::Connecting) return Result::NoServer;
  return connection.failure;
}

void PulseSoundInput::Readable() {
  // Real audio again after an outage: no more made-up silence.
  silence_.Stop();
  const std::size_t readable = pa_stream_readable_size(connection_->stream);
  if (readable == static_cast<std::size_t>(-1)) return;
  const Arrival arrival{read_ + readable, Clock::now()};
  CountLoss(arrival);
  arrivals_.push_back(arrival);
  Fill();
}

void PulseSoundInput::Fill() {
  if (!started_ || state_ != State::Open || !connection_ || connection_->stream == nullptr) return;
  pa_stream* stream = connection_->stream;
  TakeCarry();
  while (!queue_.IsEmpty()) {
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
    // A hole (no data) is what the server lost: heard as silence, so that
    // the stream keeps its pace.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    while (at < size && !queue_.IsEmpty()) at += Take(bytes != nullptr ? bytes + at : nullptr, size - at);
    if (at < size) {
      if (bytes != nullptr)
        carry_.assign(bytes + at, bytes + size);
      else
        carry_.assign(size - at, 0);
      carryTaken_ = 0;
    }
    pa_stream_drop(stream);
    read_ += size;
  }
}

// Into the head buffer, at most what it still needs, so that each buffer
// that fills knows where in the stream it ends.
std::size_t PulseSoundInput::Take(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t part = std::min<std::size_t>(size, queue_.HeadRemaining());
  taken_ += part;
  queue_.Write(bytes, part);
  return part;
}

void PulseSoundInput::TakeCarry() {
  while (carryTaken_ < carry_.size() && !queue_.IsEmpty())
    carryTaken_ += Take(carry_.data() + carryTaken_, carry_.size() - carryTaken_);
  if (carryTaken_ == carry_.size()) ForgetCarry();
}

void PulseSoundInput::ForgetCarry() {
  carry_.clear();
  carryTaken_ = 0;
}

// The data that comes keeps step with the clock. After a stall of the GUI
// thread it falls behind until the backlog the server kept has poured in;
// if it stays behind, the server dropped what it could not hold.
void PulseSoundInput::CountLoss(const Arrival& arrival) {
  if (!inStep_) {
    inStep_ = arrival;
    return;
  }
  const std::uint64_t recorded = BytesIn(arrival.at - inStep_->at);
  const std::uint64_t came = arrival.received - inStep_->received;
  if (recorded <= came + BytesIn(LossMargin)) {
    inStep_ = arrival;
    behindSince_.reset();
  } else if (!behindSince_) {
    behindSince_ = arrival.at;
  } else if (arrival.at - *behindSince_ >= LossConfirmed) {
    dropped_ += recorded - came;
    inStep_ = arrival;
    behindSince_.reset();
  }
}

// A buffer is handed back once its data has come, on the schedule's steady
// step: the buffers of a block that came at once go one by one, as they were
// recorded. A backlog (after a stall) goes at once.
void PulseSoundInput::Filled(SoundBuffer& buffer) {
  const Clock::time_point now = Clock::now();
  const std::uint64_t end = taken_;
  while (arrivals_.size() > 1 && arrivals_.front().received < end) arrivals_.pop_front();
  const Clock::time_point came =
      !arrivals_.empty() && arrivals_.front().received >= end ? arrivals_.front().at : now;
  // What the stream held when data last came: a backlog pours in with the
  // first read after a stall. (Silence made up while the server is away has
  // no arrivals behind it.)
  const bool behind =
      !arrivals_.empty() && arrivals_.back().received > taken_ + 2 * std::uint64_t{BlockBytes};
  held_.Hold(buffer, schedule_.Due(came, now, behind), ChangesNothingShown(buffer));
  // Filled inside a read, or inside the window's own call to queue a buffer.
  ReleaseDue(SoundBufferQueue::Delivery::Posted);
}

void PulseSoundInput::ReleaseDue(SoundBufferQueue::Delivery delivery) {
  // A window that queues its buffer again from inside a hand-back fills it
  // from what has come already: the loop below takes that buffer on, and
  // sets the timer once for all.
  if (releasing_) return;
  releasing_ = true;
  const Clock::time_point now = Clock::now();
  const QPointer<PulseSoundInput> alive(this);
  while (SoundBuffer* buffer = held_.NextToGo(now)) {
    queue_.HandBack(*buffer, delivery);
    // The window may have closed the input, or destroyed it, meanwhile.
    if (alive.isNull()) return;
  }
  releasing_ = false;
  if (const std::optional<Clock::time_point> wake = held_.WakeAt())
    release_.Start(*wake);
  else
    release_.Stop();
}

void PulseSoundInput::HandBackHeld() {
  release_.Stop();
  while (SoundBuffer* buffer = held_.TakeOldest()) queue_.HandBack(*buffer);
}

void PulseSoundInput::HandBackAll() {
  HandBackHeld();
  queue_.HandBackAll();
}

void PulseSoundInput::ForgetTiming() {
  schedule_.Forget();
  arrivals_.clear();
  inStep_.reset();
  behindSince_.reset();
}

void PulseSoundInput::ConnectionReady(Connection&) {
  if (state_ != State::Lost) return;
  state_ = State::Open;
  backOff_ = FirstRetry;
  std::fputs("veltrom: sound server back\n", stderr);
}

void PulseSoundInput::ConnectionLost(Connection&) {
  // Freed once its callback has returned.
  retired_.push_back(std::move(connection_));
  QMetaObject::invokeMethod(this, [this] { retired_.clear(); }, Qt::QueuedConnection);
  ForgetCarry();
  ForgetTiming();
  if (state_ == State::Open) {
    state_ = State::Lost;
    backOff_ = FirstRetry;
    std::fputs("veltrom: sound server lost, reconnecting\n", stderr);
    if (started_ && !silence_.IsActive()) silence_.Start(StereoPcm48k, queue_.HeadRemaining());
  }
  reconnectTimer_.start(backOff_);
  backOff_ = std::min(backOff_ * 2, LastRetry);
}

void PulseSoundInput::Reconnect() {
  if (state_ != State::Lost || connection_) return;
  // Ready or lost, the answer comes through the connection's callbacks,
  // unless it failed before it was made.
  connection_ = Connect(true);
  if (connection_->phase == Connection::Phase::Failed) ConnectionLost(*connection_);
}

std::uint64_t PulseSoundInput::ProduceSilence(std::uint64_t bytes) {
  queue_.Write(nullptr, bytes);
  return queue_.HeadRemaining();
}

void PulseSoundInput::Shutdown() {
  reconnectTimer_.stop();
  silence_.Stop();
  release_.Stop();
  held_.Clear();
  connection_.reset();
  retired_.clear();
  queue_.Close();
  started_ = false;
  ForgetCarry();
  state_ = State::Closed;
}

PulseSoundInput::Connection::Connection(PulseSoundInput& input, bool record)
    : input_(input), record_(record) {
  pa_mainloop_api* api = input_.loop_.Api();
  // The application name is "Veltrom" as well.
  context_ = pa_context_new(api, "Veltrom");
  if (context_ == nullptr) {
    Settle(Phase::Failed, Result::NoServer);
    return;
  }
  pa_context_set_state_callback(context_, &OnContextState, this);
  // No autospawn: a meter has no business starting sound servers.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    Settle(Phase::Failed, Result::NoServer);
    return;
  }
  const auto timeout =
      static_cast<pa_usec_t>(std::chrono::microseconds(ConnectTimeout).count());
  deadline_ = pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &OnDeadline, this);
}

PulseSoundInput::Connection::~Connection() {
  if (deadline_ != nullptr) input_.loop_.Api()->time_free(deadline_);
  if (stream != nullptr) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
}

void PulseSoundInput::Connection::OpenStream() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(StereoPcm48k.rate),
                            static_cast<uint8_t>(StereoPcm48k.channels)};
  stream = pa_stream_new(context_, "Veltrom", &spec, nullptr);
  if (stream == nullptr) {
    Settle(Phase::Failed, Result::StreamRefused);
    return;
  }
  pa_stream_set_state_callback(stream, &OnStreamState, this);
  if (record_) pa_stream_set_read_callback(stream, &OnRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = input_.backlogBytes_;
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = BlockBytes;
  // The source records in blocks of (at most) that, so that its data comes
  // regularly: left to itself it may send seconds at once. Corked until
  // Start, unless recording has started already (a reconnection).
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY |
      (record_ && input_.started_ ? PA_STREAM_NOFLAGS : PA_STREAM_START_CORKED));
  // No device name: the default source, whichever it is (or PULSE_SOURCE).
  if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
    Settle(Phase::Failed, Result::StreamRefused);
  }
}

void PulseSoundInput::Connection::Settle(Phase to, Result result) {
  // A connection fails once and for good; a ready one can still fail later.
  if (phase == Phase::Failed || phase == to) return;
  const Phase was = phase;
  phase = to;
  failure = result;
  if (deadline_ != nullptr) {
    input_.loop_.Api()->time_free(deadline_);
    deadline_ = nullptr;
  }
  if (!IsCurrent()) return;
  if (to == Phase::Ready) {
    input_.ConnectionReady(*this);
  } else if (was != Phase::Connecting || input_.state_ == State::Lost) {
    input_.ConnectionLost(*this);
  }
}

void PulseSoundInput::Connection::OnContextState(pa_context* context, void* userdata) {
  auto& connection = *static_cast<Connection*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      connection.OpenStream();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      connection.Settle(Phase::Failed, Result::NoServer);
      break;
    default:
      break;
  }
}

void PulseSoundInput::Connection::OnStreamState(pa_stream* stream, void* userdata) {
  auto& connection = *static_cast<Connection*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      connection.Settle(Phase::Ready, Result::Ok);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      connection.Settle(Phase::Failed, Result::StreamRefused);
      break;
    default:
      break;
  }
}

void PulseSoundInput::Connection::OnRead(pa_stream* /*stream*/, size_t /*size*/, void* userdata) {
  auto& connection = *static_cast<Connection*>(userdata);
  if (connection.IsCurrent()) connection.input_.Readable();
}

void PulseSoundInput::Connection::OnDeadline(pa_mainloop_api* api, pa_time_event* event,
                                             const timeval* /*tv*/, void* userdata) {
  auto& connection = *static_cast<Connection*>(userdata);
  api->time_free(event);
  connection.deadline_ = nullptr;
  if (connection.phase == Phase::Connecting) connection.Settle(Phase::Failed, Result::NoServer);
}

}  // namespace veltrom::platform
