/*
 * Records the sound server's default source into the caller's queued buffers, and keeps them
 * filling while the server is away. OnRead, on a session's loop thread, gathers the bytes and
 * posts them to Receive on the device's thread, which writes them to the queue. A failed session
 * posts SessionLost, which starts paced silence and a retry timer; Reconnect then makes a new
 * session, whose first bytes end the silence. Posted calls may arrive late, so each carries its
 * session's id, and audio also the epoch_ that Start, Reset and Shutdown advance; stale ones are
 * dropped.
 */
#include "platform/wave_input_pulse.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace veltrom::platform {

// One connection to the server: a context and its record stream, run by a
// threaded mainloop of their own. Its callbacks run on that thread and only
// post to the device; the device makes and destroys sessions on its thread,
// so the loop is never stopped from inside itself.
struct PulseWaveIn::Session {
  enum class Phase { Connecting, Ready, Failed };

  PulseWaveIn* device;
  quint64 id;
  // False for Query's probe: its stream connects like any other but gets no read callback, so it
  // delivers no audio.
  bool record;
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* deadline = nullptr;
  bool running = false;

  // Under the mainloop's lock once it runs.
  Phase phase = Phase::Connecting;
  MMRESULT failure = MMSYSERR_NOERROR;

  void OpenStream();
  void Settle(Phase to, MMRESULT result);

  static void OnContextState(pa_context* context, void* userdata);
  static void OnStreamState(pa_stream* stream, void* userdata);
  static void OnRead(pa_stream* stream, size_t size, void* userdata);
  static void OnDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                         void* userdata);
};

PulseWaveIn::PulseWaveIn(QObject* parent)
    : WaveInDevice(parent), silence_([this](qint64 bytes) { return ProduceSilence(bytes); }) {
  reconnectTimer_.setSingleShot(true);
  connect(&reconnectTimer_, &QTimer::timeout, this, &PulseWaveIn::Reconnect);
}

PulseWaveIn::~PulseWaveIn() { Shutdown(); }

MMRESULT PulseWaveIn::Query(const WaveFormat& format) {
  if (!IsStereoPcm48k(format)) return WAVERR_BADFORMAT;
  // The probe is freed on return. What Settle posted for it is dropped later, because its id is
  // never session_'s.
  const SessionPtr probe = Connect(false);
  return WaitUntilSettled(*probe);
}

MMRESULT PulseWaveIn::Open(const WaveFormat& format, QObject* target) {
  if (state_ != State::Closed) return MMSYSERR_ALLOCATED;
  if (!IsStereoPcm48k(format)) return WAVERR_BADFORMAT;
  SessionPtr session = Connect(true);
  if (const MMRESULT result = WaitUntilSettled(*session); result != MMSYSERR_NOERROR) {
    return result;
  }
  // A loss after the wait is not missed: SessionLost is queued, so it runs after Open has set
  // session_ and state_.
  session_ = std::move(session);
  format_ = format;
  queue_.Open(target, this);
  state_ = State::Open;
  backOff_ = FirstRetry;
  return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveIn::Prepare(WaveHeader* header, quint32 /*size*/) {
  return state_ == State::Closed ? MMSYSERR_INVALHANDLE : WaveInQueue::Prepare(header);
}

MMRESULT PulseWaveIn::Add(WaveHeader* header, quint32 /*size*/) {
  return state_ == State::Closed ? MMSYSERR_INVALHANDLE : queue_.Add(header);
}

MMRESULT PulseWaveIn::Start() {
  if (state_ == State::Closed) return MMSYSERR_INVALHANDLE;
  if (started_) return MMSYSERR_NOERROR;
  started_ = true;
  // Both Start and Reset advance it, so that audio from before or during a pause is refused. Say
  // Start makes it 5: Reset makes it 6, bytes read while stopped are tagged 6, and the next Start
  // makes it 7, so that Receive turns away both 5 and 6.
  ++epoch_;
  if (state_ == State::Lost) silence_.Start(format_, queue_.HeadRemaining());
  return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveIn::Unprepare(WaveHeader* header, quint32 /*size*/) {
  return state_ == State::Closed ? MMSYSERR_INVALHANDLE : WaveInQueue::Unprepare(header);
}

MMRESULT PulseWaveIn::Reset() {
  if (state_ == State::Closed) return MMSYSERR_INVALHANDLE;
  // The session stays connected: OnRead goes on emptying the stream while stopped, and Receive
  // discards what it posts.
  started_ = false;
  ++epoch_;
  silence_.Stop();
  queue_.HandBackAll();
  return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveIn::Close() {
  if (state_ == State::Closed) return MMSYSERR_INVALHANDLE;
  if (!queue_.IsEmpty()) return WAVERR_STILLPLAYING;
  Shutdown();
  return MMSYSERR_NOERROR;
}

// Does not wait, and gives back a session even when it failed; the outcome is in its phase and
// failure, and is also posted to the device.
PulseWaveIn::SessionPtr PulseWaveIn::Connect(bool record) {
  SessionPtr session(new Session{this, ++lastSessionId_, record});
  Session& s = *session;
  s.mainloop = pa_threaded_mainloop_new();
  if (s.mainloop == nullptr) {
    s.Settle(Session::Phase::Failed, MMSYSERR_NOMEM);
    return session;
  }
  // Held until the loop has been started and the fields set: its thread needs this lock to run
  // callbacks, so none of them sees a half-made session.
  pa_threaded_mainloop_lock(s.mainloop);
  // The application name is "Veltrom" as well.
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.mainloop), "Veltrom");
  if (s.context == nullptr) {
    s.Settle(Session::Phase::Failed, MMSYSERR_NOMEM);
  } else {
    pa_context_set_state_callback(s.context, &Session::OnContextState, &s);
    // No autospawn: a meter has no business starting sound servers.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      s.Settle(Session::Phase::Failed, MMSYSERR_NODRIVER);
    } else {
      const auto timeout = static_cast<pa_usec_t>(std::chrono::microseconds(ConnectTimeout).count());
      s.deadline =
          pa_context_rttime_new(s.context, pa_rtclock_now() + timeout, &Session::OnDeadline, &s);
      s.running = pa_threaded_mainloop_start(s.mainloop) >= 0;
      if (!s.running) s.Settle(Session::Phase::Failed, MMSYSERR_ERROR);
    }
  }
  pa_threaded_mainloop_unlock(s.mainloop);
  return session;
}

MMRESULT PulseWaveIn::WaitUntilSettled(Session& session) {
  if (session.mainloop == nullptr) return session.failure;
  // The wait below gives up this lock while it sleeps, so that callbacks can run and Settle can
  // signal.
  pa_threaded_mainloop_lock(session.mainloop);
  // The deadline event settles it at the latest after ConnectTimeout.
  while (session.phase == Session::Phase::Connecting) pa_threaded_mainloop_wait(session.mainloop);
  const MMRESULT result = session.failure;
  pa_threaded_mainloop_unlock(session.mainloop);
  return result;
}

void PulseWaveIn::Receive(quint64 sessionId, quint64 epoch, const QByteArray& bytes) {
  if (!session_ || session_->id != sessionId || epoch != epoch_ || !started_) return;
  // Real audio again after an outage: no more made-up silence.
  silence_.Stop();
  queue_.Write(bytes.constData(), bytes.size());
}

void PulseWaveIn::SessionReady(quint64 sessionId) {
  // The session made by Open also posts this, but finds the state Open and changes nothing. After
  // an outage the silence runs on until Receive gets real bytes.
  if (!session_ || session_->id != sessionId || state_ != State::Lost) return;
  state_ = State::Open;
  backOff_ = FirstRetry;
  std::fputs("veltrom: sound server back\n", stderr);
}

void PulseWaveIn::SessionLost(quint64 sessionId) {
  if (!session_ || session_->id != sessionId) return;
  session_.reset();
  // A failed reconnect attempt also ends here, with the state already Lost: it only arms the next
  // wait.
  if (state_ == State::Open) {
    state_ = State::Lost;
    backOff_ = FirstRetry;
    std::fputs("veltrom: sound server lost, reconnecting\n", stderr);
    // The silence is still running if the server came back and went again before any audio
    // arrived; it is then left to run on.
    if (started_ && !silence_.IsActive()) silence_.Start(format_, queue_.HeadRemaining());
  }
  reconnectTimer_.start(backOff_);
  backOff_ = std::min(backOff_ * 2, LastRetry);
}

// Connect may fail before it returns. Settle only queues SessionLost, so that call finds the new
// session in session_, its id matches and the next retry is armed.
void PulseWaveIn::Reconnect() {
  // Ready or lost, the answer comes through the event loop.
  if (state_ == State::Lost && !session_) session_ = Connect(true);
}

qint64 PulseWaveIn::ProduceSilence(qint64 bytes) {
  queue_.Write(nullptr, bytes);
  return queue_.HeadRemaining();
}

void PulseWaveIn::Shutdown() {
  reconnectTimer_.stop();
  silence_.Stop();
  // Stops and joins the loop's thread, so that from here on nothing reads epoch_ or posts to this
  // device from there; the destructor relies on it.
  session_.reset();
  queue_.Close();
  started_ = false;
  ++epoch_;
  state_ = State::Closed;
}

void PulseWaveIn::SessionDeleter::operator()(Session* session) const {
  if (pa_threaded_mainloop* mainloop = session->mainloop) {
    if (session->running) pa_threaded_mainloop_lock(mainloop);
    if (session->deadline != nullptr) {
      pa_threaded_mainloop_get_api(mainloop)->time_free(session->deadline);
    }
    if (pa_stream* stream = session->stream) {
      // Taken off before disconnecting, which changes the state and would otherwise have Settle
      // post a SessionLost for a session being destroyed.
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (pa_context* context = session->context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (session->running) {
      pa_threaded_mainloop_unlock(mainloop);
      // Only after the unlock: stopping waits for the loop's thread, which needs the lock to
      // finish.
      pa_threaded_mainloop_stop(mainloop);
    }
    pa_threaded_mainloop_free(mainloop);
  }
  delete session;
}

void PulseWaveIn::Session::OpenStream() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, StereoPcm48k.nSamplesPerSec,
                            static_cast<uint8_t>(StereoPcm48k.nChannels)};
  stream = pa_stream_new(context, "Veltrom", &spec, nullptr);
  if (stream == nullptr) {
    Settle(Phase::Failed, MMSYSERR_NOMEM);
    return;
  }
  pa_stream_set_state_callback(stream, &OnStreamState, this);
  if (record) pa_stream_set_read_callback(stream, &OnRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = FragmentBytes;
  // No device name: the default source, whichever it is.
  if (pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    Settle(Phase::Failed, MMSYSERR_ERROR);
  }
}

void PulseWaveIn::Session::Settle(Phase to, MMRESULT result) {
  // A session fails once and for good; a ready one can still fail later.
  if (phase == Phase::Failed || phase == to) return;
  phase = to;
  failure = result;
  if (deadline != nullptr) {
    pa_threaded_mainloop_get_api(mainloop)->time_free(deadline);
    deadline = nullptr;
  }
  if (mainloop != nullptr) pa_threaded_mainloop_signal(mainloop, 0);
  // The device outlives the session; a call queued for it is dropped if it
  // is destroyed first.
  PulseWaveIn* const target = device;
  // Copied because the session may be gone by the time the queued call runs.
  const quint64 sessionId = id;
  if (to == Phase::Ready) {
    QMetaObject::invokeMethod(
        target, [target, sessionId] { target->SessionReady(sessionId); }, Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(
        target, [target, sessionId] { target->SessionLost(sessionId); }, Qt::QueuedConnection);
  }
}

void PulseWaveIn::Session::OnContextState(pa_context* context, void* userdata) {
  auto* session = static_cast<Session*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // The phase stays Connecting until the stream is ready too, so one deadline covers both
      // steps.
      session->OpenStream();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      session->Settle(Phase::Failed, MMSYSERR_NODRIVER);
      break;
    default:
      break;
  }
}

void PulseWaveIn::Session::OnStreamState(pa_stream* stream, void* userdata) {
  auto* session = static_cast<Session*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      session->Settle(Phase::Ready, MMSYSERR_NOERROR);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      session->Settle(Phase::Failed, MMSYSERR_ERROR);
      break;
    default:
      break;
  }
}

void PulseWaveIn::Session::OnRead(pa_stream* stream, size_t /*size*/, void* userdata) {
  auto* session = static_cast<Session*>(userdata);
  QByteArray bytes;
  const void* data = nullptr;
  size_t size = 0;
  while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
    if (data != nullptr) {
      bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    } else {
      // A hole: what the server lost is heard as silence, so that the
      // stream keeps its pace.
      bytes.append(static_cast<qsizetype>(size), '\0');
    }
    // Due for a hole too, or the next peek would return the same piece; the bytes were copied
    // above because dropping ends their life.
    pa_stream_drop(stream);
  }
  if (bytes.isEmpty()) return;
  PulseWaveIn* const target = session->device;
  const quint64 sessionId = session->id;
  // Read here, not in Receive: it must tell when the bytes were taken from the stream, not when
  // they are delivered.
  const quint64 epoch = target->epoch_.load();
  QMetaObject::invokeMethod(
      target,
      [target, sessionId, epoch, bytes = std::move(bytes)] {
        target->Receive(sessionId, epoch, bytes);
      },
      Qt::QueuedConnection);
}

void PulseWaveIn::Session::OnDeadline(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                                      const timeval* /*tv*/, void* userdata) {
  auto* session = static_cast<Session*>(userdata);
  // Settle would let a Ready session fail, so the test keeps a late deadline from ending a working
  // one.
  if (session->phase == Phase::Connecting) session->Settle(Phase::Failed, MMSYSERR_NODRIVER);
}

}  // namespace veltrom::platform
