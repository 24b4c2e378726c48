// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound/pulse_sound_input.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace veltrom::platform {
namespace {

// What came is checked against the clock: differences within this are the
// server's own timing, and a larger one that lasts this long is audio the
// server could not keep (a backlog pouring in after a stall is gone sooner).
constexpr std::chrono::milliseconds LossMargin{500};
constexpr std::chrono::seconds LossConfirmed{1};

void Say(const char* what) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what); }

// The fragment to ask for, given the block wanted. PipeWire's pulse server
// sends a record stream whole fragments only, and runs its graph in the
// largest power of two of frames within the fragment asked for: a fragment
// of 1.75 quanta would go out every other quantum, a quantum late half the
// time. There a prompt block is asked for as that power of two, one post a
// quantum. Longer blocks (the economy's, the logger's) go beyond the graph's
// largest quantum, and are asked for as they are.
std::uint32_t FragmentBytes(std::uint32_t blockBytes, bool servedByPipeWire) {
  constexpr std::uint32_t PipeWireLargestQuantum = 2048;  // frames, its default
  const auto frame = static_cast<std::uint32_t>(StereoPcm48k.BytesPerFrame());
  const std::uint32_t quantum = std::bit_floor(blockBytes / frame);
  if (!servedByPipeWire || quantum > PipeWireLargestQuantum) return blockBytes;
  return quantum * frame;
}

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
  void OpenStream(bool servedByPipeWire);
  void Settle(Phase to, Result result);
  bool IsCurrent() const { return input_.connection_.get() == this; }

  static void OnContextState(pa_context* context, void* userdata);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* userdata);
  static void OnStreamState(pa_stream* stream, void* userdata);
  static void OnRead(pa_stream* stream, size_t size, void* userdata);
  static void OnDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                         void* userdata);

  PulseSoundInput& input_;
  bool record_;  // a stream to record from, not a probe
  pa_context* context_ = nullptr;
  pa_time_event* deadline_ = nullptr;
};

PulseSoundInput::PulseSoundInput(RecordStream stream, QObject* parent)
    : QObject(parent), stream_(std::move(stream)) {
  bytesPerSecond_ = static_cast<std::uint32_t>(StereoPcm48k.rate * StereoPcm48k.BytesPerFrame());
  outage_.setInterval(OutageTick);
  connect(&outage_, &QTimer::timeout, this, &PulseSoundInput::OutageTicked);
}

PulseSoundInput::~PulseSoundInput() {
  Shutdown();
  // The loop goes with the input: nothing is left to run it.
  if (freeRetired_ != nullptr) loop_.Api()->defer_free(freeRetired_);
  retired_.clear();
}

SoundInput::Result PulseSoundInput::Query(const SoundFormat& format) {
  if (format != StereoPcm48k) return Result::UnsupportedFormat;
  std::unique_ptr<Connection> probe = Connect(false);
  const Result result = WaitUntilSettled(*probe);
  Retire(std::move(probe));
  return result;
}

SoundInput::Result PulseSoundInput::Open(const SoundFormat& format, int bufferFrames,
                                         SoundReceiver& receiver) {
  if (state_ != State::Closed) return Result::AlreadyOpen;
  if (format != StereoPcm48k || bufferFrames <= 0) return Result::UnsupportedFormat;
  bufferBytes_ = static_cast<std::uint32_t>(bufferFrames * format.BytesPerFrame());
  std::unique_ptr<Connection> connection = Connect(true);
  if (const Result result = WaitUntilSettled(*connection); result != Result::Ok) {
    Retire(std::move(connection));
    return result;
  }
  connection_ = std::move(connection);
  receiver_ = &receiver;
  filling_.assign(bufferBytes_, 0);
  filled_ = 0;
  handed_ = 0;
  stampedEnd_ = 0;
  origin_.reset();
  fillingMissing_ = false;
  read_ = 0;
  dropped_ = 0;
  inStep_.reset();
  behindSince_.reset();
  state_ = State::Open;
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Start() {
  if (state_ == State::Closed) return Result::NotOpen;
  if (started_) return Result::Ok;
  started_ = true;
  inStep_.reset();
  behindSince_.reset();
  // What was recorded while stopped is dropped: the stream's place in time
  // is found afresh.
  origin_.reset();
  if (state_ == State::Lost) {
    missingUntil_ = SoundClock::now();
    outage_.start();
  } else if (connection_ && connection_->stream != nullptr) {
    // Recorded while stopped: not wanted now.
    pa_operation_unref(pa_stream_flush(connection_->stream, nullptr, nullptr));
    pa_operation_unref(pa_stream_cork(connection_->stream, 0, nullptr, nullptr));
  }
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Stop() {
  if (state_ == State::Closed) return Result::NotOpen;
  if (!started_) return Result::Ok;
  if (state_ == State::Open && connection_ && connection_->stream != nullptr) {
    ReadAll(SoundClock::now());
    pa_operation_unref(pa_stream_cork(connection_->stream, 1, nullptr, nullptr));
  }
  started_ = false;
  outage_.stop();
  filled_ = 0;
  fillingMissing_ = false;
  return Result::Ok;
}

SoundInput::Result PulseSoundInput::Close() {
  if (state_ == State::Closed) return Result::NotOpen;
  Shutdown();
  return Result::Ok;
}

std::unique_ptr<PulseSoundInput::Connection> PulseSoundInput::Connect(bool record) {
  return std::make_unique<Connection>(*this, record);
}

// libpulse's glib source takes itself off the loop for good when it is
// dispatched with nothing to do, which happens when an event it found ready
// is freed before its turn comes; freeing a live connection from a timer or
// a posted event does just that, and the server would never be heard from
// again. So connections are freed from inside the server's own loop.
void PulseSoundInput::Retire(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  retired_.push_back(std::move(connection));
  if (freeRetired_ == nullptr)
    freeRetired_ = loop_.Api()->defer_new(loop_.Api(), &PulseSoundInput::FreeRetired, this);
}

void PulseSoundInput::FreeRetired(pa_mainloop_api* api, pa_defer_event* event, void* userdata) {
  auto& input = *static_cast<PulseSoundInput*>(userdata);
  api->defer_free(event);
  input.freeRetired_ = nullptr;
  input.retired_.clear();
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
  if (started_ && state_ == State::Open) ReadAll(SoundClock::now());
}

// Everything readable, at once: what came in one post is handed over in
// one go, each buffer told how many more follow it.
void PulseSoundInput::ReadAll(SoundClock::time_point now) {
  pa_stream* stream = connection_->stream;
  const std::size_t readable = pa_stream_readable_size(stream);
  if (readable == static_cast<std::size_t>(-1) || readable == 0) return;
  CountLoss(read_ + readable, now);
  if (std::exchange(reconnected_, false)) {
    // A server back from away may take a while to send its first data (a
    // null sink takes about two seconds): that time was not heard either.
    const SoundClock::time_point firstRecorded = now - Duration(readable);
    const SoundClock::time_point expected = *origin_ + Duration(handed_ + filled_);
    if (firstRecorded - expected > Duration(bufferBytes_))
      HandOverMissing(static_cast<std::uint64_t>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(firstRecorded - expected)
                              .count()) *
                          bytesPerSecond_ / 1'000'000'000,
                      firstRecorded);
  }
  Stamp(handed_ + filled_ + readable, now);
  const std::uint64_t end = read_ + readable;
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
    read_ += size;
    // A hole (no data) is what the server lost: it stands in as missing.
    Append(static_cast<const std::uint8_t*>(data), size, end > read_ ? end - read_ : 0, now);
    pa_stream_drop(stream);
  }
}

// `after` bytes follow these in what is handed over now, the last of them
// recorded at about `now`.
void PulseSoundInput::Append(const std::uint8_t* bytes, std::size_t size, std::uint64_t after,
                             SoundClock::time_point now) {
  std::size_t at = 0;
  while (at < size) {
    const std::size_t part = std::min<std::size_t>(size - at, bufferBytes_ - filled_);
    if (bytes != nullptr) {
      std::memcpy(filling_.data() + filled_, bytes + at, part);
    } else {
      std::memset(filling_.data() + filled_, 0, part);
      fillingMissing_ = true;
    }
    filled_ += part;
    at += part;
    if (filled_ < bufferBytes_) break;
    const std::uint64_t behind = (size - at) + after;
    // Before the first data, nothing tells when the stream began: the
    // buffer ends about now.
    const SoundClock::time_point recordedAt =
        origin_ ? *origin_ + Duration(handed_) : now - Duration(behind + bufferBytes_);
    HandOver(fillingMissing_, recordedAt, static_cast<int>(behind / bufferBytes_));
  }
}

void PulseSoundInput::HandOver(bool missing, SoundClock::time_point recordedAt, int following) {
  handed_ += filled_;
  filled_ = 0;
  fillingMissing_ = false;
  receiver_->Receive(SoundBuffer{{filling_.data(), filling_.size()}, missing, recordedAt, following});
}

void PulseSoundInput::HandOverMissing(std::uint64_t bytes, SoundClock::time_point until) {
  const std::uint64_t frame = static_cast<std::uint64_t>(StereoPcm48k.BytesPerFrame());
  Append(nullptr, static_cast<std::size_t>(bytes / frame * frame), 0, until);
}

SoundClock::duration PulseSoundInput::Duration(std::uint64_t bytes) const {
  return std::chrono::nanoseconds(bytes * 1'000'000'000 / bytesPerSecond_);
}

// When the stream's first byte was recorded. Data comes after it is
// recorded, never before, so the earliest that the data in hand allows is
// the best guess: a post that comes late, a backlog after a stall, a busy
// thread all only make it later. It may creep later by a hundredth of the
// time gone by, so that a guess too early (or a sound card clock a little
// slower than the system's) mends itself.
void PulseSoundInput::Stamp(std::uint64_t bytesEnd, SoundClock::time_point now) {
  const SoundClock::time_point candidate = now - Duration(bytesEnd);
  if (!origin_) {
    origin_ = candidate;
  } else {
    const SoundClock::duration creep = Duration(bytesEnd - std::min(bytesEnd, stampedEnd_)) / 100;
    origin_ = std::min(candidate, *origin_ + creep);
  }
  stampedEnd_ = bytesEnd;
}

// The data that comes keeps step with the clock. After a stall of the GUI
// thread it falls behind until the backlog the server kept has poured in;
// if it stays behind, the server dropped what it could not hold.
void PulseSoundInput::CountLoss(std::uint64_t received, SoundClock::time_point now) {
  const auto bytesIn = [this](SoundClock::duration time) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::nanoseconds(time).count(), 0) *
        static_cast<std::int64_t>(bytesPerSecond_) / 1'000'000'000);
  };
  if (!inStep_) {
    inStep_ = Mark{received, now};
    return;
  }
  const std::uint64_t recorded = bytesIn(now - inStep_->at);
  const std::uint64_t came = received - inStep_->received;
  if (recorded <= came + bytesIn(LossMargin)) {
    inStep_ = Mark{received, now};
    behindSince_.reset();
  } else if (!behindSince_) {
    behindSince_ = now;
  } else if (now - *behindSince_ >= LossConfirmed) {
    // Handed over where it was found: the receiver learns the time is
    // missing, a moment after the stretch it belongs before.
    dropped_ += recorded - came;
    HandOverMissing(recorded - came, now);
    inStep_ = Mark{received, now};
    behindSince_.reset();
  }
}

void PulseSoundInput::ConnectionReady(Connection&) {
  if (state_ != State::Lost) return;
  if (started_) OutageTicked();  // the missing time up to now
  outage_.stop();
  state_ = State::Open;
  read_ = 0;
  // The new stream begins now, after all that was handed over.
  origin_ = SoundClock::now() - Duration(handed_ + filled_);
  stampedEnd_ = handed_ + filled_;
  reconnected_ = true;
  inStep_.reset();
  behindSince_.reset();
  Say("sound server back");
}

void PulseSoundInput::ConnectionLost(Connection& connection) {
  const Result why = connection.failure;
  // Freed once its callback has returned.
  Retire(std::move(connection_));
  const SoundClock::time_point now = SoundClock::now();
  nextAttempt_ = now + (why == Result::StreamRefused ? RefusedRetry : OutageTick);
  if (state_ == State::Open) {
    state_ = State::Lost;
    // What the server had recorded and not yet sent went with it: the gap
    // begins where the audio received ends, not where the loss was seen.
    missingUntil_ = origin_ ? std::min(now, *origin_ + Duration(handed_ + filled_)) : now;
    Say("sound server lost, reconnecting");
  }
  if (!outage_.isActive()) outage_.start();
}

// While away: the missing time so far goes to the receiver, so that the
// needles fall and a logger counts the gap, and a connection is tried.
void PulseSoundInput::OutageTicked() {
  const SoundClock::time_point now = SoundClock::now();
  if (started_ && now > missingUntil_) {
    const std::uint64_t frame = static_cast<std::uint64_t>(StereoPcm48k.BytesPerFrame());
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - missingUntil_);
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(elapsed.count()) * bytesPerSecond_ / 1'000'000'000 / frame * frame;
    missingUntil_ += std::chrono::nanoseconds(bytes * 1'000'000'000 / bytesPerSecond_);
    HandOverMissing(bytes, missingUntil_);
  }
  if (state_ != State::Lost || connection_ || now < nextAttempt_) return;
  // Ready or lost, the answer comes through the connection's callbacks,
  // unless it failed before it was made.
  connection_ = Connect(true);
  if (connection_->phase == Connection::Phase::Failed) ConnectionLost(*connection_);
}

void PulseSoundInput::Shutdown() {
  outage_.stop();
  connection_.reset();
  retired_.clear();
  started_ = false;
  receiver_ = nullptr;
  filled_ = 0;
  state_ = State::Closed;
}

PulseSoundInput::Connection::Connection(PulseSoundInput& input, bool record)
    : input_(input), record_(record) {
  pa_mainloop_api* api = input_.loop_.Api();
  // The application is named as its stream.
  context_ = pa_context_new(api, input_.stream_.name.c_str());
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

void PulseSoundInput::Connection::OpenStream(bool servedByPipeWire) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(StereoPcm48k.rate),
                            static_cast<uint8_t>(StereoPcm48k.channels)};
  stream = pa_stream_new(context_, input_.stream_.name.c_str(), &spec, nullptr);
  if (stream == nullptr) {
    Settle(Phase::Failed, Result::StreamRefused);
    return;
  }
  pa_stream_set_state_callback(stream, &OnStreamState, this);
  if (record_) pa_stream_set_read_callback(stream, &OnRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(input_.stream_.backlog).count() *
      input_.bytesPerSecond_ / 1000);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = FragmentBytes(
      static_cast<uint32_t>(input_.stream_.blockBuffers) * input_.bufferBytes_, servedByPipeWire);
  // The source posts in blocks of (at most) that, so that its data comes
  // regularly: left to itself it may send seconds at once. Corked until
  // Start, unless recording has started already (a reconnection). A source
  // named by the user is held to.
  const std::string& source = input_.stream_.source;
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | (source.empty() ? PA_STREAM_NOFLAGS : PA_STREAM_DONT_MOVE) |
      (record_ && input_.started_ ? PA_STREAM_NOFLAGS : PA_STREAM_START_CORKED));
  // No source: the default one, whichever it is (or PULSE_SOURCE).
  if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attributes,
                               flags) < 0) {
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
      // The fragment to ask for depends on the server behind the protocol.
      if (pa_operation* asked = pa_context_get_server_info(context, &OnServerInfo, &connection)) {
        pa_operation_unref(asked);
      } else {
        connection.OpenStream(false);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      connection.Settle(Phase::Failed, Result::NoServer);
      break;
    default:
      break;
  }
}

void PulseSoundInput::Connection::OnServerInfo(pa_context* /*context*/, const pa_server_info* info,
                                               void* userdata) {
  auto& connection = *static_cast<Connection*>(userdata);
  connection.OpenStream(info != nullptr && info->server_name != nullptr &&
                        std::strstr(info->server_name, "PipeWire") != nullptr);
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
