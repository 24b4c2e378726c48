// The sound input as the capture uses it, over the scripted input: the buffer
// queue's rules, the events and their order, the call log and the failures
// it is told to give.
#include "platform/sound/pulse_sound_input.h"
#include "platform/sound/sound_buffer_queue.h"
#include "platform/sound/sound_input.h"
#include "scripted_sound_input.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace veltrom::platform {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of SoundInput; inside the anonymous namespace below it would not belong to the type. A failed
// comparison then shows the number of the result.
void PrintTo(const SoundInput::Result& result, std::ostream* os) { *os << static_cast<int>(result); }

namespace testing {
// Lies in the nested namespace for the same lookup, because Call belongs to ScriptedSoundInput
// there. A whole log that differs prints as a list of operation, buffer address and result number.
void PrintTo(const ScriptedSoundInput::Call& call, std::ostream* os) {
  *os << ScriptedSoundInput::Name(call.operation) << '(' << call.buffer
      << ")=" << static_cast<int>(call.result);
}
}  // namespace testing

namespace {

using testing::ScriptedSoundInput;
using Operation = ScriptedSoundInput::Operation;
using Call = ScriptedSoundInput::Call;
using Result = SoundInput::Result;

// Stands for the window: keeps the buffers handed back to it, in order.
class Window : public QObject {
 public:
  // The type check is what makes the downcast valid; other events keep QObject's handling. Only
  // the address of the buffer is kept, so the buffer has to outlive its entry in the list.
  bool event(QEvent* event) override {
    if (event->type() != BufferDoneEvent::Type()) return QObject::event(event);
    done.push_back(&static_cast<BufferDoneEvent*>(event)->Buffer());
    return true;
  }
  std::vector<SoundBuffer*> done;
};

// Runs the event loop until `finished` holds; false after 10 s.
bool PumpUntil(const std::function<bool()>& finished) {
  // The condition is tested before the deadline, so one that has come true counts even after the
  // time is up. Each pass handles events for at most about 10 ms before testing again.
  QDeadlineTimer deadline(10'000);
  while (!finished()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Delivers what is already posted and runs no timers, so a test that steps the input by hand sees
// only the events its own calls caused.
void PumpPosted() { QCoreApplication::sendPostedEvents(); }

// Bytes 1, 2, 3, ... (mod 256): every byte tells where in the PCM it came from.
QByteArray Counting(int size) {
  QByteArray bytes(size, '\0');
  // Starting at 1 keeps the first bytes apart from silence, which is zero; only each 256th byte is
  // 0. As the pattern repeats after 256 bytes, Counting(256) joined to itself goes on without a
  // break.
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + 1) & 0xFF);
  return bytes;
}

// A stereo frame of 16-bit samples takes 4 bytes, so 4 frames make 16.
constexpr std::uint32_t Length = 16;  // four stereo frames

// A window and its buffers on a scripted input, which is the current input
// while the rig lives.
struct Rig {
  // The members are already built when this body runs, so the address registered is that of a
  // finished input.
  Rig() { SetSoundInput(&input); }
  // Runs before the members are destroyed, so the current input never points at a dead object of
  // this rig.
  ~Rig() { SetSoundInput(nullptr); }
  // A copy would have its own input while the registered address stayed that of the first rig.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Both vectors hold owning pointers, so the returned reference and the byte address stay valid
  // when more buffers are added. The bytes start as zeros, and the buffer is neither prepared nor
  // queued yet.
  SoundBuffer& NewBuffer(std::uint32_t length = Length) {
    auto& bytes = data.emplace_back(std::make_unique<std::uint8_t[]>(length));
    auto& buffer = *buffers.emplace_back(std::make_unique<SoundBuffer>());
    buffer.bytes = bytes.get();
    buffer.size = length;
    return buffer;
  }

  // Opening goes through CurrentSoundInput, which also proves that the constructor's registration
  // took hold; the other calls go to the input directly. A failed ASSERT leaves only this helper,
  // not the test that called it. With a count of 0 the input is just opened.
  void OpenAndQueue(int count, std::uint32_t length = Length) {
    ASSERT_EQ(CurrentSoundInput().Open(StereoPcm48k, &window), Result::Ok);
    for (int i = 0; i < count; ++i) {
      SoundBuffer& buffer = NewBuffer(length);
      ASSERT_EQ(input.Prepare(buffer), Result::Ok);
      ASSERT_EQ(input.Queue(buffer), Result::Ok);
    }
  }

  SoundBuffer* Buffer(int i) { return buffers[static_cast<std::size_t>(i)].get(); }
  // Copies only the recorded part, so comparing the result checks the length as well as the
  // content, and later refills do not change it.
  QByteArray Recorded(int i) {
    return QByteArray(reinterpret_cast<const char*>(Buffer(i)->bytes),
                      static_cast<qsizetype>(Buffer(i)->recorded));
  }

  // Declared first and so destroyed last, after the buffers, their bytes and the window.
  // Reordering these members changes what is still alive while the input is destroyed.
  ScriptedSoundInput input;
  Window window;
  std::vector<std::unique_ptr<std::uint8_t[]>> data;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
};

TEST(ScriptedSoundInput, BuffersComeBackFullInQueueOrderWithOneEventEach) {
  Rig r;
  r.input.Play(Counting(64));
  r.OpenAndQueue(3);
  ASSERT_EQ(r.input.Start(), Result::Ok);

  EXPECT_EQ(r.input.CompleteNext(), r.Buffer(0));
  EXPECT_EQ(r.input.CompleteNext(), r.Buffer(1));
  PumpPosted();

  // Comparing the whole list checks the order and also that no buffer was announced twice.
  EXPECT_EQ(r.window.done, (std::vector{r.Buffer(0), r.Buffer(1)}));
  for (int i : {0, 1}) {
    EXPECT_EQ(r.Buffer(i)->recorded, Length);
    // A finished buffer stays prepared, which lets the capture queue it again without another
    // Prepare.
    EXPECT_TRUE(r.Buffer(i)->done && r.Buffer(i)->prepared && !r.Buffer(i)->queued);
  }
  // The PCM runs on across buffers: the first holds bytes 1 to 16, the second 17 to 32.
  EXPECT_EQ(r.Recorded(0), Counting(64).left(16));
  EXPECT_EQ(r.Recorded(1), Counting(64).mid(16, 16));
  EXPECT_TRUE(r.Buffer(2)->queued && !r.Buffer(2)->done);
}

TEST(ScriptedSoundInput, LogsEveryCallInOrderWithItsBufferAndResult) {
  Rig r;
  // Only the channel count differs from the accepted format, so nothing else can be the cause of
  // the refusal.
  SoundFormat mono = StereoPcm48k;
  mono.channels = 1;
  EXPECT_EQ(r.input.Query(mono), Result::UnsupportedFormat);
  r.OpenAndQueue(1);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  // Has to come before Unprepare and Close, since both refuse with StillQueued while the buffer is
  // in the queue.
  ASSERT_EQ(r.input.Reset(), Result::Ok);
  ASSERT_EQ(r.input.Unprepare(*r.Buffer(0)), Result::Ok);
  ASSERT_EQ(r.input.Close(), Result::Ok);

  // Calls that take no buffer are logged with a null one, and the refused Query is logged like the
  // calls that worked.
  EXPECT_EQ(r.input.Calls(), (std::vector<Call>{
                                 {Operation::Query, nullptr, Result::UnsupportedFormat},
                                 {Operation::Open, nullptr, Result::Ok},
                                 {Operation::Prepare, r.Buffer(0), Result::Ok},
                                 {Operation::Queue, r.Buffer(0), Result::Ok},
                                 {Operation::Start, nullptr, Result::Ok},
                                 {Operation::Reset, nullptr, Result::Ok},
                                 {Operation::Unprepare, r.Buffer(0), Result::Ok},
                                 {Operation::Close, nullptr, Result::Ok},
                             }));
}

TEST(ScriptedSoundInput, ResetHandsBackEveryQueuedBufferAtOnceHeadPartlyFilled) {
  Rig r;
  r.input.Play(Counting(64));
  r.OpenAndQueue(3);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  // Of these 24 bytes, 16 fill the first buffer and 8 go into the second; the third gets none.
  r.input.Feed(Length + 8);  // the first buffer and half of the second

  ASSERT_EQ(r.input.Reset(), Result::Ok);
  PumpPosted();

  // The untouched third buffer comes back too, with 0 bytes recorded, so the capture gets back all
  // it queued.
  EXPECT_EQ(r.window.done, (std::vector{r.Buffer(0), r.Buffer(1), r.Buffer(2)}));
  EXPECT_EQ(r.Buffer(0)->recorded, Length);
  EXPECT_EQ(r.Recorded(1), Counting(64).mid(16, 8));
  EXPECT_EQ(r.Buffer(2)->recorded, 0u);
  for (int i : {0, 1, 2}) EXPECT_TRUE(r.Buffer(i)->done && !r.Buffer(i)->queued) << i;

  // Recording stopped: nothing fills until the next start, and the buffers
  // are the capture's again.
  ASSERT_EQ(r.input.Queue(*r.Buffer(0)), Result::Ok);
  // The buffer stays in the queue although nothing fills it; the same one is filled after the next
  // Start.
  EXPECT_EQ(r.input.CompleteNext(), nullptr);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  EXPECT_EQ(r.input.CompleteNext(), r.Buffer(0));
  EXPECT_EQ(r.input.Unprepare(*r.Buffer(1)), Result::Ok);
}

TEST(ScriptedSoundInput, ResetWithNothingQueuedHandsNothingBack) {
  Rig r;
  r.OpenAndQueue(0);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  // An empty queue is no error for Reset, and no event is made up for it.
  EXPECT_EQ(r.input.Reset(), Result::Ok);
  PumpPosted();
  EXPECT_TRUE(r.window.done.empty());
  EXPECT_EQ(r.input.Close(), Result::Ok);
}

TEST(ScriptedSoundInput, PcmLoopsOrEndsInSilence) {
  struct Case {
    ScriptedSoundInput::AtEnd atEnd;
    QByteArray second;  // what the second buffer holds of 24 bytes of PCM
  };
  const QByteArray pcm = Counting(24);
  // The first buffer takes bytes 1 to 16 of 24. The second takes 17 to 24 and then either 1 to 8
  // again or eight zeros; both ways it counts as full, with 16 bytes recorded.
  for (const Case& c :
       {Case{ScriptedSoundInput::AtEnd::Loop, pcm.mid(16) + pcm.left(8)},
        Case{ScriptedSoundInput::AtEnd::Silence, pcm.mid(16) + QByteArray(8, '\0')}}) {
    // A new rig for each case makes the PCM start from its first byte again.
    Rig r;
    r.input.Play(pcm, c.atEnd);
    r.OpenAndQueue(2);
    ASSERT_EQ(r.input.Start(), Result::Ok);
    r.input.CompleteNext();
    r.input.CompleteNext();
    EXPECT_EQ(r.Recorded(1), c.second);
  }
}

TEST(ScriptedSoundInput, NoPcmRecordsSilence) {
  Rig r;
  r.OpenAndQueue(1);
  // New buffers are zeroed already, so without this fill the test would pass even if nothing were
  // written.
  std::fill_n(r.Buffer(0)->bytes, Length, 'x');
  ASSERT_EQ(r.input.Start(), Result::Ok);
  r.input.CompleteNext();
  EXPECT_EQ(r.Recorded(0), QByteArray(Length, '\0'));
}

TEST(ScriptedSoundInput, AudioWithNoBufferQueuedIsDroppedAndCountedOnlyOnceStarted) {
  Rig r;
  r.OpenAndQueue(1);
  r.input.Feed(100);  // before start: not recorded at all
  EXPECT_EQ(r.input.DroppedBytes(), 0u);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  // Of these 56 bytes the only buffer takes 16, and the other 40 find no room.
  r.input.Feed(Length + 40);
  EXPECT_EQ(r.Buffer(0)->recorded, Length);
  EXPECT_EQ(r.input.DroppedBytes(), 40u);
  EXPECT_EQ(r.input.CompleteNext(), nullptr);
}

TEST(ScriptedSoundInput, AtBufferRateBuffersFillByThemselvesAsTheyAreRequeued) {
  Rig r;
  // 2400 bytes are 600 frames of 4 bytes, and 600 / 48000 s is 12.5 ms.
  constexpr std::uint32_t Meter = 2400;  // 12.5 ms
  r.input.Play(Counting(256));
  r.input.SetPacing(ScriptedSoundInput::Pacing::BufferRate);
  r.OpenAndQueue(4, Meter);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  // The capture's loop: every buffer that comes back goes to the end of the queue.
  QByteArray heard;
  // The condition does the work as well as the test: each time it is asked, it takes the finished
  // buffers, keeps their bytes and queues them again. It holds after 8 buffers' worth, 19200
  // bytes, so the four buffers must have been reused.
  ASSERT_TRUE(PumpUntil([&] {
    for (SoundBuffer* buffer : r.window.done) {
      EXPECT_EQ(buffer->recorded, Meter);
      heard.append(reinterpret_cast<const char*>(buffer->bytes), buffer->recorded);
      EXPECT_EQ(r.input.Queue(*buffer), Result::Ok);
    }
    // Without this the next pass would read the same buffers again and queue them a second time.
    r.window.done.clear();
    return heard.size() >= 8 * qsizetype{Meter};
  }));
  // The PCM plays on, looping; only a stall of the event loop longer than the
  // queue (50 ms) could have dropped some.
  if (r.input.DroppedBytes() == 0) {
    // A buffer is not a whole number of patterns: 2400 is 9 * 256 + 96, so the second buffer
    // starts with byte 97. Buffers heard out of order would therefore not match.
    QByteArray expected;
    while (expected.size() < heard.size()) expected += Counting(256);
    EXPECT_EQ(heard, expected.left(heard.size()));
  }
  // The loop leaves buffers in the queue, and Close would refuse while they are there.
  ASSERT_EQ(r.input.Reset(), Result::Ok);
  EXPECT_EQ(r.input.Close(), Result::Ok);
}

// Each call told to fail gives the chosen result, is logged with it, and has
// no effect; the same call made again then works.
TEST(ScriptedSoundInput, FailNextFailsThatCallOnceWithoutEffect) {
  // The call is made twice, first to fail and then to work, with expectNoEffect run in between;
  // that check must leave the state fit for the second call.
  struct Case {
    Operation operation;
    std::function<Result(Rig&)> call;
    std::function<void(Rig&)> expectNoEffect;
  };
  const std::vector<Case> cases{
      {Operation::Query, [](auto& t) { return t.input.Query(StereoPcm48k); }, [](auto&) {}},
      {Operation::Prepare, [](auto& t) { return t.input.Prepare(*t.Buffer(0)); },
       [](auto& t) { EXPECT_FALSE(t.Buffer(0)->prepared); }},
      {Operation::Queue, [](auto& t) { return t.input.Queue(*t.Buffer(0)); },
       [](auto& t) { EXPECT_EQ(t.input.CompleteNext(), nullptr); }},
      {Operation::Start, [](auto& t) { return t.input.Start(); },
       [](auto& t) { EXPECT_FALSE(t.input.IsStarted()); }},
      {Operation::Reset, [](auto& t) { return t.input.Reset(); },
       [](auto& t) { EXPECT_TRUE(t.window.done.empty()); }},
      {Operation::Unprepare, [](auto& t) { return t.input.Unprepare(*t.Buffer(0)); },
       [](auto& t) { EXPECT_TRUE(t.Buffer(0)->prepared); }},
      {Operation::Close, [](auto& t) { return t.input.Close(); },
       [](auto& t) { EXPECT_TRUE(t.input.IsOpen()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScriptedSoundInput::Name(c.operation));
    Rig test;
    test.OpenAndQueue(1);
    // Each operation where it would otherwise work: the buffer queued for
    // Start and Reset, out of the queue for the others, and unprepared too
    // for Prepare.
    const bool queued = c.operation == Operation::Start || c.operation == Operation::Reset;
    if (!queued) {
      ASSERT_EQ(test.input.Reset(), Result::Ok);
    }
    if (c.operation == Operation::Prepare) {
      ASSERT_EQ(test.input.Unprepare(*test.Buffer(0)), Result::Ok);
    }
    // Recording must be on here, or CompleteNext would give null whether or not the failed Queue
    // had taken the buffer.
    if (c.operation == Operation::Queue) test.input.Start();
    PumpPosted();
    // Drops what the preparation left behind: the Reset above has already handed a buffer to the
    // window, and its calls are in the log. The checks below then see the failing call alone.
    test.window.done.clear();
    test.input.ClearCalls();

    test.input.FailNext(c.operation, Result::StreamRefused);
    EXPECT_EQ(c.call(test), Result::StreamRefused);
    PumpPosted();
    c.expectNoEffect(test);
    // For Queue, CompleteNext has run by now as part of the check; it steers the script and does
    // not count as a logged call.
    ASSERT_EQ(test.input.Calls().size(), 1u);
    EXPECT_EQ(test.input.Calls()[0].operation, c.operation);
    EXPECT_EQ(test.input.Calls()[0].result, Result::StreamRefused);
    EXPECT_EQ(c.call(test), Result::Ok);
  }
}

TEST(ScriptedSoundInput, FailedOpenLeavesTheInputClosed) {
  Rig r;
  r.input.FailNext(Operation::Open, Result::NoServer);
  EXPECT_EQ(r.input.Open(StereoPcm48k, &r.window), Result::NoServer);
  EXPECT_FALSE(r.input.IsOpen());
  // Would give AlreadyOpen if the failed attempt had left the input open.
  EXPECT_EQ(r.input.Open(StereoPcm48k, &r.window), Result::Ok);
}

TEST(ScriptedSoundInput, FailCallFailsOnlyTheNthCallOfThatOperation) {
  Rig r;
  r.OpenAndQueue(0);
  // Counting starts at 1, so of the three buffers queued below the middle one is refused.
  r.input.FailCall(Operation::Queue, 2, Result::StillQueued);
  std::vector<Result> results;
  for (int i = 0; i < 3; ++i) {
    SoundBuffer& buffer = r.NewBuffer();
    ASSERT_EQ(r.input.Prepare(buffer), Result::Ok);
    results.push_back(r.input.Queue(buffer));
  }
  EXPECT_EQ(results, (std::vector{Result::Ok, Result::StillQueued, Result::Ok}));
  ASSERT_EQ(r.input.Start(), Result::Ok);
  EXPECT_EQ(r.input.CompleteNext(), r.Buffer(0));
  // The refused buffer never entered the queue, so the third follows the first directly.
  EXPECT_EQ(r.input.CompleteNext(), r.Buffer(2));
  EXPECT_EQ(r.input.CompleteNext(), nullptr);
}

// The rules every input keeps, whatever the capture gets wrong.
TEST(ScriptedSoundInput, RefusesCallsOutOfTurn) {
  struct Case {
    const char* what;
    std::function<Result(Rig&)> call;
    Result expected;
  };
  const std::vector<Case> cases{
      {"queue of an unprepared buffer",
       [](auto& t) {
         // Clears the flag by hand instead of calling Unprepare, so the refusal has to come from
         // the buffer's own state.
         t.Buffer(0)->prepared = false;
         return t.input.Queue(*t.Buffer(0));
       },
       Result::NotPrepared},
      {"queue of a queued buffer", [](auto& t) { return t.input.Queue(*t.Buffer(1)); },
       Result::StillQueued},
      {"unprepare of a queued buffer", [](auto& t) { return t.input.Unprepare(*t.Buffer(1)); },
       Result::StillQueued},
      {"close with buffers queued", [](auto& t) { return t.input.Close(); }, Result::StillQueued},
      {"second open", [](auto& t) { return t.input.Open(StereoPcm48k, &t.window); },
       Result::AlreadyOpen},
      {"prepare without bytes",
       [](auto& t) {
         SoundBuffer empty;
         return t.input.Prepare(empty);
       },
       Result::InvalidBuffer},
      {"prepare of no room",
       [](auto& t) {
         // Has a valid address but a size of 0, so that only the missing room can be the reason.
         SoundBuffer none{t.Buffer(0)->bytes, 0};
         return t.input.Prepare(none);
       },
       Result::InvalidBuffer},
  };
  for (const Case& c : cases) {
    Rig test;
    test.OpenAndQueue(2);
    // Leaves both buffers prepared; the first then serves the cases that need a free buffer, the
    // second those that need a queued one.
    test.input.Reset();  // the first buffer out of the queue, the second in
    ASSERT_EQ(test.input.Queue(*test.Buffer(1)), Result::Ok);
    EXPECT_EQ(c.call(test), c.expected) << c.what;
  }
}

TEST(ScriptedSoundInput, ClosedInputRefusesEveryCall) {
  Rig r;
  r.OpenAndQueue(1);
  // Close works only with an empty queue. The buffer stays prepared, so the refusals below come
  // from the closed input and not from the buffer.
  ASSERT_EQ(r.input.Reset(), Result::Ok);
  ASSERT_EQ(r.input.Close(), Result::Ok);
  SoundBuffer& buffer = *r.Buffer(0);
  EXPECT_EQ(r.input.Prepare(buffer), Result::NotOpen);
  EXPECT_EQ(r.input.Queue(buffer), Result::NotOpen);
  EXPECT_EQ(r.input.Start(), Result::NotOpen);
  EXPECT_EQ(r.input.Unprepare(buffer), Result::NotOpen);
  EXPECT_EQ(r.input.Reset(), Result::NotOpen);
  EXPECT_EQ(r.input.Close(), Result::NotOpen);
}

// The scripted input and the sound server's alike.
TEST(SoundInputs, OnlyStereo16BitPcmAt48kIsTaken) {
  // The first three each differ from the accepted format in one field: channels, rate or sample
  // size. The last has zeros throughout.
  const SoundFormat others[] = {{1, 48000, 16}, {2, 44100, 16}, {2, 48000, 24}, {0, 0, 0}};
  ScriptedSoundInput scripted;
  PulseSoundInput soundServer;
  Window window;
  for (const SoundFormat& format : others) {
    EXPECT_EQ(scripted.Query(format), Result::UnsupportedFormat) << format.channels << format.rate;
    EXPECT_EQ(scripted.Open(format, &window), Result::UnsupportedFormat);
    EXPECT_EQ(soundServer.Query(format), Result::UnsupportedFormat);
    EXPECT_EQ(soundServer.Open(format, &window), Result::UnsupportedFormat);
  }
  // The accepted format is asked of the scripted input only; for the sound server's input just the
  // refusals are checked.
  EXPECT_EQ(scripted.Query(StereoPcm48k), Result::Ok);
}

TEST(ScriptedSoundInput, WindowGoneBeforeItsBufferIsDoneGetsNothing) {
  Rig r;
  // A window of its own, because the rig's lives as long as the rig and could not go first.
  auto window = std::make_unique<Window>();
  ASSERT_EQ(r.input.Open(StereoPcm48k, window.get()), Result::Ok);
  SoundBuffer& buffer = r.NewBuffer();
  ASSERT_EQ(r.input.Prepare(buffer), Result::Ok);
  ASSERT_EQ(r.input.Queue(buffer), Result::Ok);
  ASSERT_EQ(r.input.Start(), Result::Ok);
  window.reset();
  // The buffer is still filled and marked done with its window gone; only the event has nowhere to
  // go.
  EXPECT_EQ(r.input.CompleteNext(), &buffer);
  PumpPosted();
  EXPECT_TRUE(buffer.done);
}

// A buffer handed back at once must not overtake one whose event is still
// posted: the window meters buffers in the order they were recorded.
TEST(SoundBufferQueue, BufferHandedBackNowWaitsBehindOnePostedBeforeIt) {
  using Delivery = SoundBufferQueue::Delivery;
  // Only the window and the buffers of the rig are used here; the queue under test is separate
  // from the scripted input.
  Rig r;
  SoundBufferQueue queue;
  queue.Open(&r.window);
  std::vector<SoundBuffer*> buffers;
  for (int i = 0; i < 4; ++i) {
    SoundBuffer& buffer = r.NewBuffer();
    ASSERT_EQ(SoundBufferQueue::Prepare(buffer), Result::Ok);
    buffers.push_back(&buffer);
  }

  queue.HandBack(*buffers[0], Delivery::Posted);
  queue.HandBack(*buffers[1], Delivery::Now);
  // The second buffer was to be handed over now, yet it waits, because the first one's event has
  // not been delivered.
  EXPECT_TRUE(r.window.done.empty());
  PumpPosted();
  EXPECT_EQ(r.window.done, (std::vector{buffers[0], buffers[1]}));

  // Nothing on its way any more: handled before HandBack returns.
  queue.HandBack(*buffers[2], Delivery::Now);
  EXPECT_EQ(r.window.done.back(), buffers[2]);
  queue.HandBack(*buffers[3], Delivery::Posted);
  // Still three: a posted buffer reaches the window only once the events are pumped, even with
  // nothing ahead of it.
  EXPECT_EQ(r.window.done.size(), 3u);
  PumpPosted();
  EXPECT_EQ(r.window.done, (std::vector{buffers[0], buffers[1], buffers[2], buffers[3]}));
  for (SoundBuffer* buffer : buffers) EXPECT_TRUE(buffer->done && !buffer->queued);
}

TEST(SoundInputChoice, GivenInputUntilTakenBackThenTheSoundServers) {
  // No rig is alive here, so this is the default input. Its address is kept to show that later
  // calls give the same object and not a new one.
  SoundInput* const soundServer = &CurrentSoundInput();
  ASSERT_NE(dynamic_cast<PulseSoundInput*>(soundServer), nullptr);
  EXPECT_EQ(soundServer->parent(), QCoreApplication::instance());
  {
    ScriptedSoundInput scripted;
    SetSoundInput(&scripted);
    EXPECT_EQ(&CurrentSoundInput(), &scripted);
  }
  // A given input that was destroyed is not used.
  EXPECT_EQ(&CurrentSoundInput(), soundServer);
  ScriptedSoundInput scripted;
  SetSoundInput(&scripted);
  // Here the given input is still alive, so it is the null and not its destruction that brings the
  // default back.
  SetSoundInput(nullptr);
  EXPECT_EQ(&CurrentSoundInput(), soundServer);
}

}  // namespace
}  // namespace veltrom::platform
