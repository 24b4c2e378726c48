// The wave-input calls as the program makes them, over the scripted device:
// the buffer queue's rules, the messages and their order, the call log and
// the failures it is told to give.
#include "platform/message.h"
#include "platform/wave_input.h"
#include "platform/wave_input_pulse.h"
#include "platform/wave_input_scripted.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace veltrom::platform {

// Drives the wave-input calls against a scripted device and checks what they return, which
// messages arrive, what the buffers hold and what the call log says. Most tests build a rig, which
// makes its device the current one, then open it, queue buffers and let the test decide when audio
// arrives, through CompleteNext or Feed. Finished buffers are announced by posted events, so a
// test has to pump the event queue before it looks at the window's messages. The order is open,
// prepare, add, start, and at the end reset before unprepare or close, because a queued buffer
// blocks both. The last test covers how the current device is chosen.
void PrintTo(const ScriptedWaveIn::Call& call, std::ostream* os) {
  *os << ScriptedWaveIn::Name(call.operation) << '(' << call.header << ")=" << call.result;
}

namespace {

using Operation = ScriptedWaveIn::Operation;
using Call = ScriptedWaveIn::Call;

// The program passes the header size of its 32-bit origins.
constexpr quint32 HeaderSize = 32;

// wParam holds the device handle and lParam the address of the finished header, both as integers.
struct Message {
  quintptr wParam;
  quintptr lParam;
};

// Stands for the form: keeps the MM_WIM_DATA it is sent.
class Window : public QObject {
 public:
  bool event(QEvent* event) override {
    // The type is tested before the cast because static_cast checks nothing at run time; other
    // events keep their usual handling.
    if (event->type() != PostedMessage::Type()) return QObject::event(event);
    const auto* message = static_cast<PostedMessage*>(event);
    EXPECT_EQ(message->message(), MM_WIM_DATA);
    messages.push_back({message->wParam(), message->lParam()});
    return true;
  }

  // Turns each lParam back into its header, in order of arrival, so that a test can compare the
  // whole sequence at once, order and count included.
  std::vector<WaveHeader*> Done() const {
    std::vector<WaveHeader*> headers;
    for (const Message& message : messages) {
      headers.push_back(reinterpret_cast<WaveHeader*>(message.lParam));
    }
    return headers;
  }

  std::vector<Message> messages;
};

// Runs the event loop until `done` holds; false after 10 s.
bool PumpUntil(const std::function<bool()>& done) {
  // The limit turns a condition that stays false into a failed test instead of a hang.
  QDeadlineTimer deadline(10'000);
  // The condition is tried before the clock and once per turn, so it may do work of its own, as
  // the requeueing test does. If it already holds, no event is processed.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // The 10 ms is an upper bound on one round of events. With nothing pending the call returns at
    // once, so the loop polls rather than sleeps.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Delivers only what has already been posted and doesn't wait for timers, which is enough where
// the test itself completes the buffers.
void PumpPosted() { QCoreApplication::sendPostedEvents(); }

// Bytes 1, 2, 3, ... (mod 256): every byte tells where in the PCM it came from.
QByteArray Counting(int size) {
  QByteArray bytes(size, '\0');
  // Index 0 gives 1, index 254 gives 255, index 255 gives 0 and index 256 gives 1 again. A
  // 256-byte block therefore joins onto its own repeat without a break in the count.
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + 1) & 0xFF);
  return bytes;
}

constexpr quint32 Length = 16;  // four stereo frames

// A window and its buffers on a scripted device, which waveInOpen uses while
// the rig lives.
struct Rig {
  Rig() { SetWaveInDevice(&device); }
  // The body of a destructor runs before the members are destroyed, so the device is withdrawn
  // while it still exists.
  ~Rig() { SetWaveInDevice(nullptr); }
  // The registered pointer is the address of this rig's own device, so a copy would hold a device
  // that nobody registered.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Opens the device for the rig's window and queues the given number of empty buffers; 0 only
  // opens it. It doesn't start recording, so the test chooses that moment. An ASSERT that fails
  // here leaves this method, not the test that called it.
  void OpenAndQueue(int buffers, quint32 length = Length) {
    ASSERT_EQ(waveInOpen(&handle, 0, &StereoPcm48k, &window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    for (int i = 0; i < buffers; ++i) {
      // Data and headers are allocated one by one, so their addresses hold while the vectors grow.
      // The device and the messages identify a buffer by its header's address.
      auto& bytes = data.emplace_back(std::make_unique<char[]>(length));
      auto& header = headers.emplace_back(std::make_unique<WaveHeader>());
      *header = WaveHeader{bytes.get(), length, 0, 0, 0, 0, nullptr, 0};
      // Preparing comes first: adding a buffer without the prepared flag is refused with
      // WAVERR_UNPREPARED.
      ASSERT_EQ(waveInPrepareHeader(handle, header.get(), HeaderSize), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(handle, header.get(), HeaderSize), MMSYSERR_NOERROR);
    }
  }

  WaveHeader* Header(int i) { return headers[static_cast<size_t>(i)].get(); }
  // Copies only as many bytes as the device says it recorded, so a partly filled buffer gives a
  // short array and an empty one gives none.
  QByteArray Recorded(int i) {
    return QByteArray(Header(i)->lpData, static_cast<qsizetype>(Header(i)->dwBytesRecorded));
  }

  // Declared first and so destroyed last, after the window and the buffers.
  ScriptedWaveIn device;
  Window window;
  HWAVEIN handle = nullptr;
  std::vector<std::unique_ptr<char[]>> data;
  std::vector<std::unique_ptr<WaveHeader>> headers;
};

TEST(ScriptedWaveIn, BuffersComeBackFullInQueueOrderWithOneMessageEach) {
  Rig r;
  // The 64 bytes are more than the three buffers hold together (48), so the end of the PCM plays
  // no part here.
  r.device.Play(Counting(64));
  r.OpenAndQueue(3);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);

  EXPECT_EQ(r.device.CompleteNext(), r.Header(0));
  EXPECT_EQ(r.device.CompleteNext(), r.Header(1));
  // The headers are already filled at this point, but the messages reach the window only now.
  PumpPosted();

  ASSERT_EQ(r.window.messages.size(), 2u);
  EXPECT_EQ(r.window.Done(), (std::vector{r.Header(0), r.Header(1)}));
  EXPECT_EQ(r.window.messages[0].wParam, reinterpret_cast<quintptr>(r.handle));
  for (int i : {0, 1}) {
    EXPECT_EQ(r.Header(i)->dwBytesRecorded, Length);
    // An exact comparison: the done flag has been added and the in-queue flag taken away, while
    // the buffer stays prepared and can be added again.
    EXPECT_EQ(r.Header(i)->dwFlags, WHDR_PREPARED | WHDR_DONE);
  }
  // The first buffer holds bytes 1 to 16 and the second 17 to 32, so nothing is lost or repeated
  // between them.
  EXPECT_EQ(r.Recorded(0), Counting(64).left(16));
  EXPECT_EQ(r.Recorded(1), Counting(64).mid(16, 16));
  // The third buffer was not completed, so it still belongs to the queue.
  EXPECT_EQ(r.Header(2)->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
}

TEST(ScriptedWaveIn, LogsEveryCallInOrderWithItsHeaderAndResult) {
  Rig r;
  WaveFormat mono = StereoPcm48k;
  mono.nChannels = 1;
  // A query opens nothing and so needs neither a handle nor a window. The log lists it as Query,
  // not Open, and keeps refused calls too.
  EXPECT_EQ(waveInOpen(nullptr, 0, &mono, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  r.OpenAndQueue(1);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  // The reset has to come before the unprepare, which is refused while the buffer is queued.
  ASSERT_EQ(waveInReset(r.handle), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInUnprepareHeader(r.handle, r.Header(0), HeaderSize), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(r.handle), MMSYSERR_NOERROR);

  // The whole log is compared, so an extra, missing or swapped call fails the test. Calls that
  // concern no single buffer are logged with a null header.
  EXPECT_EQ(r.device.Calls(), (std::vector<Call>{
                                 {Operation::Query, nullptr, WAVERR_BADFORMAT},
                                 {Operation::Open, nullptr, MMSYSERR_NOERROR},
                                 {Operation::Prepare, r.Header(0), MMSYSERR_NOERROR},
                                 {Operation::Add, r.Header(0), MMSYSERR_NOERROR},
                                 {Operation::Start, nullptr, MMSYSERR_NOERROR},
                                 {Operation::Reset, nullptr, MMSYSERR_NOERROR},
                                 {Operation::Unprepare, r.Header(0), MMSYSERR_NOERROR},
                                 {Operation::Close, nullptr, MMSYSERR_NOERROR},
                             }));
}

TEST(ScriptedWaveIn, ResetHandsBackEveryQueuedBufferAtOnceHeadPartlyFilled) {
  Rig r;
  r.device.Play(Counting(64));
  r.OpenAndQueue(3);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  // Of these 24 bytes, 16 fill the first buffer and 8 go into the second, which stays queued
  // because it is not full.
  r.device.Feed(Length + 8);  // the first buffer and half of the second

  ASSERT_EQ(waveInReset(r.handle), MMSYSERR_NOERROR);
  PumpPosted();

  EXPECT_EQ(r.window.Done(), (std::vector{r.Header(0), r.Header(1), r.Header(2)}));
  EXPECT_EQ(r.Header(0)->dwBytesRecorded, Length);
  // The 8 bytes from offset 16 on, that is 17 to 24: the reset keeps what was already recorded.
  EXPECT_EQ(r.Recorded(1), Counting(64).mid(16, 8));
  // A buffer that got no audio still comes back as done and with its own message, so a done buffer
  // may hold 0 bytes.
  EXPECT_EQ(r.Header(2)->dwBytesRecorded, 0u);
  for (int i : {0, 1, 2}) EXPECT_EQ(r.Header(i)->dwFlags, WHDR_PREPARED | WHDR_DONE) << i;

  // Recording stopped: nothing fills until the next start, and the buffers
  // are the program's again.
  ASSERT_EQ(waveInAddBuffer(r.handle, r.Header(0), HeaderSize), MMSYSERR_NOERROR);
  // The buffer is queued, so the null result comes from the stopped recording and not from an
  // empty queue.
  EXPECT_EQ(r.device.CompleteNext(), nullptr);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  EXPECT_EQ(r.device.CompleteNext(), r.Header(0));
  // A buffer handed back by the reset can be unprepared even though recording has started again.
  EXPECT_EQ(waveInUnprepareHeader(r.handle, r.Header(1), HeaderSize), MMSYSERR_NOERROR);
}

TEST(ScriptedWaveIn, ResetWithNothingQueuedPostsNothing) {
  Rig r;
  r.OpenAndQueue(0);
  // Started without any buffer: both the start and the reset succeed, and the close is not
  // blocked.
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(r.handle), MMSYSERR_NOERROR);
  PumpPosted();
  EXPECT_TRUE(r.window.messages.empty());
  EXPECT_EQ(waveInClose(r.handle), MMSYSERR_NOERROR);
}

// With 24 bytes of PCM the first 16-byte buffer takes bytes 1 to 16 and the second takes 17 to 24.
// The other 8 bytes of the second are 1 to 8 again when looping, or zeros.
TEST(ScriptedWaveIn, PcmLoopsOrEndsInSilence) {
  struct Case {
    ScriptedWaveIn::AtEnd atEnd;
    QByteArray second;  // what the second buffer holds of 24 bytes of PCM
  };
  const QByteArray pcm = Counting(24);
  for (const Case& c : {Case{ScriptedWaveIn::AtEnd::Loop, pcm.mid(16) + pcm.left(8)},
                        Case{ScriptedWaveIn::AtEnd::Silence, pcm.mid(16) + QByteArray(8, '\0')}}) {
    // Each case has its own device, so both play from the start of the PCM. It is called directly,
    // without being made the current device.
    ScriptedWaveIn device;
    Window window;
    device.Play(pcm, c.atEnd);
    char first[Length];
    char second[Length];
    WaveHeader headers[2] = {{first, Length, 0, 0, 0, 0, nullptr, 0},
                             {second, Length, 0, 0, 0, 0, nullptr, 0}};
    ASSERT_EQ(device.Open(StereoPcm48k, &window), MMSYSERR_NOERROR);
    for (WaveHeader& header : headers) {
      ASSERT_EQ(device.Prepare(&header, HeaderSize), MMSYSERR_NOERROR);
      ASSERT_EQ(device.Add(&header, HeaderSize), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(device.Start(), MMSYSERR_NOERROR);
    device.CompleteNext();
    device.CompleteNext();
    EXPECT_EQ(QByteArray(second, Length), c.second);
  }
}

TEST(ScriptedWaveIn, NoPcmRecordsSilence) {
  Rig r;
  r.OpenAndQueue(1);
  // The rig's buffers start out as zeros, so without this fill a device that wrote nothing would
  // pass as silence.
  std::fill_n(r.Header(0)->lpData, Length, 'x');
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  r.device.CompleteNext();
  EXPECT_EQ(r.Recorded(0), QByteArray(Length, '\0'));
}

TEST(ScriptedWaveIn, AudioWithNoBufferQueuedIsDroppedAndCountedOnlyOnceStarted) {
  Rig r;
  r.OpenAndQueue(1);
  r.device.Feed(100);  // before start: not recorded at all
  EXPECT_EQ(r.device.DroppedBytes(), 0u);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  // The one queued buffer takes 16 of the 56 bytes and the other 40 are counted as dropped. The
  // earlier 100 bytes are in neither figure.
  r.device.Feed(Length + 40);
  EXPECT_EQ(r.Header(0)->dwBytesRecorded, Length);
  EXPECT_EQ(r.device.DroppedBytes(), 40u);
  // The only buffer was already filled by Feed, so there is none left to complete.
  EXPECT_EQ(r.device.CompleteNext(), nullptr);
}

TEST(ScriptedWaveIn, AtBufferRateBuffersFillByThemselvesAsTheyAreRequeued) {
  Rig r;
  // At 48000 frames of 4 bytes a second, 192000 bytes make a second and 2400 bytes make 12.5 ms.
  constexpr quint32 Meter = 2400;  // 12.5 ms
  r.device.Play(Counting(256));
  r.device.SetPacing(ScriptedWaveIn::Pacing::BufferRate);
  r.OpenAndQueue(4, Meter);
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  // The program's loop: every buffer that comes back goes to the end of the queue.
  QByteArray heard;
  // The condition does the program's work on each turn: it takes what has arrived, puts the
  // buffers back and then says whether enough was heard.
  ASSERT_TRUE(PumpUntil([&] {
    for (const Message& message : r.window.messages) {
      auto* header = reinterpret_cast<WaveHeader*>(message.lParam);
      EXPECT_EQ(header->dwBytesRecorded, Meter);
      // The bytes are copied before the buffer is queued again, since from then on the device may
      // overwrite them.
      heard.append(header->lpData, header->dwBytesRecorded);
      EXPECT_EQ(waveInAddBuffer(r.handle, header, HeaderSize), MMSYSERR_NOERROR);
    }
    // Messages already dealt with must go, or the next turn would add the same buffers a second
    // time and be refused.
    r.window.messages.clear();
    // Eight buffers' worth is 19200 bytes, or 100 ms. With only four buffers, that much can be
    // heard only if requeued ones are filled again.
    return heard.size() >= 8 * qsizetype{Meter};
  }));
  // The PCM plays on, looping; only a stall of the event loop longer than the
  // queue (50 ms) could have dropped some.
  if (r.device.DroppedBytes() == 0) {
    // Repeats the 256-byte block until it is at least as long as what was heard, then cuts it to
    // that length, so the comparison runs across each loop point.
    QByteArray expected;
    while (expected.size() < heard.size()) expected += Counting(256);
    EXPECT_EQ(heard, expected.left(heard.size()));
  }
  ASSERT_EQ(waveInReset(r.handle), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(r.handle), MMSYSERR_NOERROR);
}

// Each call told to fail gives the chosen result, is logged with it, and has
// no effect; the same call made again then works.
TEST(ScriptedWaveIn, FailNextFailsThatCallOnceWithoutEffect) {
  // One operation, the call that performs it, and a check of the state that the call would have
  // changed had it worked.
  struct Case {
    Operation operation;
    std::function<MMRESULT(Rig&)> call;
    std::function<void(Rig&)> expectNoEffect;
  };
  // Open is missing because the rig has already opened the device; it has a test of its own below.
  // Query has nothing to check afterwards.
  const std::vector<Case> cases{
      {Operation::Query,
       [](auto&) { return waveInOpen(nullptr, 0, &StereoPcm48k, nullptr, 0, WAVE_FORMAT_QUERY); },
       [](auto&) {}},
      {Operation::Prepare,
       [](auto& t) { return waveInPrepareHeader(t.handle, t.Header(0), HeaderSize); },
       [](auto& t) { EXPECT_EQ(t.Header(0)->dwFlags & WHDR_PREPARED, 0u); }},
      {Operation::Add, [](auto& t) { return waveInAddBuffer(t.handle, t.Header(0), HeaderSize); },
       [](auto& t) { EXPECT_EQ(t.device.CompleteNext(), nullptr); }},
      {Operation::Start, [](auto& t) { return waveInStart(t.handle); },
       [](auto& t) { EXPECT_FALSE(t.device.IsStarted()); }},
      {Operation::Reset, [](auto& t) { return waveInReset(t.handle); },
       [](auto& t) { EXPECT_TRUE(t.window.messages.empty()); }},
      {Operation::Unprepare,
       [](auto& t) { return waveInUnprepareHeader(t.handle, t.Header(0), HeaderSize); },
       [](auto& t) { EXPECT_NE(t.Header(0)->dwFlags & WHDR_PREPARED, 0u); }},
      {Operation::Close, [](auto& t) { return waveInClose(t.handle); },
       [](auto& t) { EXPECT_TRUE(t.device.IsOpen()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScriptedWaveIn::Name(c.operation));
    Rig test;
    test.OpenAndQueue(1);
    // Each operation where it would otherwise work: the buffer queued for
    // Start and Reset, out of the queue for the others, and unprepared too
    // for Prepare.
    const bool queued = c.operation == Operation::Start || c.operation == Operation::Reset;
    const bool prepared = c.operation != Operation::Prepare;
    // The reset takes the buffer out of the queue but leaves it prepared, which is what Add,
    // Unprepare and Close need here.
    if (!queued) {
      ASSERT_EQ(test.device.Reset(), MMSYSERR_NOERROR);
    }
    if (!prepared) {
      ASSERT_EQ(test.device.Unprepare(test.Header(0), HeaderSize), MMSYSERR_NOERROR);
    }
    // Started so that a buffer queued by mistake would be completed. On a stopped device
    // CompleteNext gives null either way and would prove nothing.
    if (c.operation == Operation::Add) test.device.Start();
    // Delivers and then forgets the messages of the setup, and its logged calls with them, so that
    // what is found below comes from the failing call alone.
    PumpPosted();
    test.window.messages.clear();
    test.device.ClearCalls();

    test.device.FailNext(c.operation, MMSYSERR_NOMEM);
    EXPECT_EQ(c.call(test), MMSYSERR_NOMEM);
    // A message wrongly posted by the failed call would stay unseen without this.
    PumpPosted();
    c.expectNoEffect(test);
    ASSERT_EQ(test.device.Calls().size(), 1u);
    EXPECT_EQ(test.device.Calls()[0].operation, c.operation);
    EXPECT_EQ(test.device.Calls()[0].result, MMSYSERR_NOMEM);
    // The same call is made with no further setup, which shows both that the failure was used up
    // and that it left the state as it was.
    EXPECT_EQ(c.call(test), MMSYSERR_NOERROR);
  }
}

TEST(ScriptedWaveIn, FailedOpenLeavesTheDeviceClosed) {
  Rig r;
  r.device.FailNext(Operation::Open, MMSYSERR_ALLOCATED);
  // Starts out non-null so that the null below shows that the failed open cleared it.
  HWAVEIN handle = &r.device;
  EXPECT_EQ(waveInOpen(&handle, 0, &StereoPcm48k, &r.window, 0, CALLBACK_WINDOW),
            MMSYSERR_ALLOCATED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(r.device.IsOpen());
  EXPECT_EQ(waveInOpen(&handle, 0, &StereoPcm48k, &r.window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // The handle of an open device is the address of the device object itself.
  EXPECT_EQ(handle, &r.device);
}

TEST(ScriptedWaveIn, FailCallFailsOnlyTheNthCallOfThatOperation) {
  Rig r;
  r.OpenAndQueue(0);
  // The rig was opened with no buffers and has made no Add call yet, so the second one is the call
  // for headers[1] below.
  r.device.FailCall(Operation::Add, 2, WAVERR_STILLPLAYING);
  char data[3][Length];
  WaveHeader headers[3];
  std::vector<MMRESULT> results;
  for (int i = 0; i < 3; ++i) {
    headers[i] = WaveHeader{data[i], Length, 0, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(waveInPrepareHeader(r.handle, &headers[i], HeaderSize), MMSYSERR_NOERROR);
    results.push_back(waveInAddBuffer(r.handle, &headers[i], HeaderSize));
  }
  EXPECT_EQ(results,
            (std::vector<MMRESULT>{MMSYSERR_NOERROR, WAVERR_STILLPLAYING, MMSYSERR_NOERROR}));
  // The refused buffer was not queued and leaves no gap: headers[0] is followed by headers[2], and
  // then the queue is empty.
  ASSERT_EQ(waveInStart(r.handle), MMSYSERR_NOERROR);
  EXPECT_EQ(r.device.CompleteNext(), &headers[0]);
  EXPECT_EQ(r.device.CompleteNext(), &headers[2]);
  EXPECT_EQ(r.device.CompleteNext(), nullptr);
}

// The rules every device keeps, whatever the program gets wrong.
TEST(ScriptedWaveIn, RefusesCallsOutOfTurn) {
  struct Case {
    const char* what;
    std::function<MMRESULT(Rig&)> call;
    MMRESULT expected;
  };
  // The cases rely on the setup in the loop: buffer 0 is prepared but out of the queue, and buffer
  // 1 is queued.
  const std::vector<Case> cases{
      {"add of an unprepared buffer",
       [](auto& t) {
         // Clearing the flags by hand is enough to make the buffer count as unprepared, because
         // the header itself carries that state.
         t.Header(0)->dwFlags = 0;
         return waveInAddBuffer(t.handle, t.Header(0), HeaderSize);
       },
       WAVERR_UNPREPARED},
      {"add of a queued buffer",
       [](auto& t) { return waveInAddBuffer(t.handle, t.Header(1), HeaderSize); },
       WAVERR_STILLPLAYING},
      {"unprepare of a queued buffer",
       [](auto& t) { return waveInUnprepareHeader(t.handle, t.Header(1), HeaderSize); },
       WAVERR_STILLPLAYING},
      {"close with buffers queued", [](auto& t) { return waveInClose(t.handle); },
       WAVERR_STILLPLAYING},
      {"second open",
       [](auto& t) {
         HWAVEIN other;
         return waveInOpen(&other, 0, &StereoPcm48k, &t.window, 0, CALLBACK_WINDOW);
       },
       MMSYSERR_ALLOCATED},
      {"prepare without data",
       [](auto& t) {
         // All zeros, so it has neither a data pointer nor a length.
         WaveHeader empty{};
         return waveInPrepareHeader(t.handle, &empty, HeaderSize);
       },
       MMSYSERR_INVALPARAM},
      {"prepare of no header",
       [](auto& t) { return waveInPrepareHeader(t.handle, nullptr, HeaderSize); },
       MMSYSERR_INVALPARAM},
      {"null handle", [](auto&) { return waveInStart(nullptr); }, MMSYSERR_INVALHANDLE},
      {"device 1",
       [](auto& t) {
         // The device is already open, yet the answer is the bad id and not MMSYSERR_ALLOCATED:
         // the id is judged first.
         HWAVEIN other;
         return waveInOpen(&other, 1, &StereoPcm48k, &t.window, 0, CALLBACK_WINDOW);
       },
       MMSYSERR_BADDEVICEID},
      {"query without a format",
       [](auto&) { return waveInOpen(nullptr, 0, nullptr, nullptr, 0, WAVE_FORMAT_QUERY); },
       MMSYSERR_INVALPARAM},
  };
  for (const Case& c : cases) {
    // A new rig for each case, since some of them change the headers.
    Rig test;
    test.OpenAndQueue(2);
    test.device.Reset();  // the first buffer out of the queue, the second in
    ASSERT_EQ(test.device.Add(test.Header(1), HeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(c.call(test), c.expected) << c.what;
  }
}

TEST(ScriptedWaveIn, ClosedDeviceRefusesEveryCall) {
  Rig r;
  r.OpenAndQueue(1);
  // Without the reset the queued buffer would block the close, and the calls below would meet an
  // open device.
  ASSERT_EQ(waveInReset(r.handle), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(r.handle), MMSYSERR_NOERROR);
  // This header is still prepared and out of the queue, so the refusals below are due to the
  // closed device and not to the buffer.
  WaveHeader* header = r.Header(0);
  EXPECT_EQ(waveInPrepareHeader(r.handle, header, HeaderSize), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInAddBuffer(r.handle, header, HeaderSize), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(r.handle), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInUnprepareHeader(r.handle, header, HeaderSize), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInReset(r.handle), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(r.handle), MMSYSERR_INVALHANDLE);
}

TEST(ScriptedWaveIn, OnlyStereo16BitPcmAt48kIsTaken) {
  Rig r;
  struct Case {
    const char* what;
    void (*change)(WaveFormat&);
  };
  // Each case changes one field and leaves the rest, so the fields are checked one by one and
  // against each other. With 4-byte frames at 48000 Hz the byte rate has to be 192000, not 96000.
  const Case cases[] = {
      {"mono", [](WaveFormat& f) { f.nChannels = 1; }},
      {"44100 Hz", [](WaveFormat& f) { f.nSamplesPerSec = 44100; }},
      {"24 bits", [](WaveFormat& f) { f.wBitsPerSample = 24; }},
      {"not PCM", [](WaveFormat& f) { f.wFormatTag = 3; }},
      {"wrong byte rate", [](WaveFormat& f) { f.nAvgBytesPerSec = 96000; }},
      {"wrong block align", [](WaveFormat& f) { f.nBlockAlign = 2; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes don't add up.
    WaveFormat format = StereoPcm48k;
    c.change(format);
    HWAVEIN handle;
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &format, nullptr, 0, WAVE_FORMAT_QUERY),
              WAVERR_BADFORMAT)
        << c.what;
    // The rig has not opened its device, so a refusal here can only be about the format.
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &format, &r.window, 0, CALLBACK_WINDOW),
              WAVERR_BADFORMAT)
        << c.what;
    // The sound server's device must refuse the same formats, so that tests on the scripted one
    // also hold for it.
    EXPECT_EQ(PulseWaveIn().Query(format), WAVERR_BADFORMAT) << c.what;
  }
  // The counterpart: the unchanged format passes, so the refusals above come from the changed
  // field.
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &StereoPcm48k, nullptr, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);
  WaveFormat withExtra = StereoPcm48k;
  withExtra.cbSize = 22;  // extra bytes announced but none needed for PCM
  EXPECT_EQ(waveInOpen(nullptr, 0, &withExtra, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

TEST(ScriptedWaveIn, WindowGoneBeforeItsBufferIsDoneGetsNothing) {
  Rig r;
  auto window = std::make_unique<Window>();
  // Opened with a window of the test's own, which can be destroyed before the rig.
  ASSERT_EQ(r.device.Open(StereoPcm48k, window.get()), MMSYSERR_NOERROR);
  char data[Length];
  WaveHeader header{data, Length, 0, 0, 0, 0, nullptr, 0};
  ASSERT_EQ(r.device.Prepare(&header, HeaderSize), MMSYSERR_NOERROR);
  ASSERT_EQ(r.device.Add(&header, HeaderSize), MMSYSERR_NOERROR);
  ASSERT_EQ(r.device.Start(), MMSYSERR_NOERROR);
  // The buffer is still queued here, so the device is left with a receiver that no longer exists.
  window.reset();
  // The buffer is completed all the same; only its message has nowhere to go. Pumping afterwards
  // would bring out an event sent to the destroyed window.
  EXPECT_EQ(r.device.CompleteNext(), &header);
  PumpPosted();
  EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
}

TEST(WaveInDeviceChoice, GivenDeviceUntilTakenBackThenTheSoundServers) {
  WaveInDevice* const soundServer = CurrentWaveInDevice();
  ASSERT_NE(dynamic_cast<PulseWaveIn*>(soundServer), nullptr);
  // The application is the parent, so it owns the device and deletes it with its other children.
  EXPECT_EQ(soundServer->parent(), QCoreApplication::instance());
  {
    // Leaves its scope without being withdrawn, which checks that the destruction alone is enough.
    ScriptedWaveIn scripted;
    SetWaveInDevice(&scripted);
    EXPECT_EQ(CurrentWaveInDevice(), &scripted);
  }
  // A given device that was destroyed is not used.
  EXPECT_EQ(CurrentWaveInDevice(), soundServer);
  ScriptedWaveIn scripted;
  SetWaveInDevice(&scripted);
  // Here the device is still alive, so the null is what takes it back. The same sound server
  // device as before must return, not a new one.
  SetWaveInDevice(nullptr);
  EXPECT_EQ(CurrentWaveInDevice(), soundServer);
}

}  // namespace
}  // namespace veltrom::platform
