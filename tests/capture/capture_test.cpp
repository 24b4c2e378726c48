// The buffer cycle, the failure texts and the drain, over the scripted input.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripted_sound_input.h"

namespace veltrom::capture {
namespace {

using platform::SoundBuffer;
using platform::testing::ScriptedSoundInput;
using Operation = ScriptedSoundInput::Operation;
using Result = platform::SoundInput::Result;

// What a failure would show before the program ends; thrown so that the
// failing step stops there, as it would with the real halt.
struct Halted {
  QString text;
};

// Stands for the main window: hands its returned buffers to the capture.
class Window : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != platform::BufferDoneEvent::Type()) return QObject::event(event);
    capture->BufferDone(static_cast<platform::BufferDoneEvent*>(event)->Buffer());
    return true;
  }
  Capture* capture = nullptr;
};

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    platform::SetSoundInput(&device);
    window.capture = &capture;
  }
  ~CaptureTest() override { platform::SetSoundInput(nullptr); }

  // Delivers the messages the device has posted.
  static void Deliver() { QCoreApplication::sendPostedEvents(); }

  std::vector<Operation> Operations() const {
    std::vector<Operation> operations;
    for (const auto& call : device.Calls()) operations.push_back(call.operation);
    return operations;
  }

  int Count(Operation operation) const {
    const std::vector<Operation> operations = Operations();
    return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
  }

  ScriptedSoundInput device;
  Window window;
  std::vector<std::vector<std::uint8_t>> measured;
  int outstandingWhileMeasuring = -1;
  int shown = 0;
  int closeRequests = 0;
  Capture capture{&window,
                  {[this](std::span<const std::uint8_t> buffer) {
                     measured.emplace_back(buffer.begin(), buffer.end());
                     outstandingWhileMeasuring = capture.BuffersOutstanding();
                     return measure::Followers{};
                   },
                   [this](const measure::Followers&) { ++shown; },
                   [this] { ++closeRequests; },
                   {}},
                  [](const QString& text) { throw Halted{text}; }};
};

TEST_F(CaptureTest, StartsWithThreeBuffersQueuedAndRecording) {
  capture.StartCapture();
  EXPECT_EQ(Operations(),
            (std::vector{Operation::Query, Operation::Open, Operation::Prepare, Operation::Queue,
                         Operation::Prepare, Operation::Queue, Operation::Prepare, Operation::Queue,
                         Operation::Start}));
  EXPECT_EQ(capture.BuffersOutstanding(), 3);
  EXPECT_NE(capture.Input(), nullptr);
  EXPECT_FALSE(capture.Stopping());
  EXPECT_FALSE(capture.CloseAllowed());
}

// Two buffers stay with the device while one is measured; it is given back
// before its replacement is queued, and the replacement makes three again.
TEST_F(CaptureTest, EachReturnedBufferIsMeasuredThenReplaced) {
  QByteArray pcm(2400, '\0');
  for (int i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i % 251);
  device.Play(pcm);
  capture.StartCapture();
  device.ClearCalls();
  SoundBuffer* first = device.CompleteNext();
  Deliver();
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(outstandingWhileMeasuring, 2);
  EXPECT_EQ(capture.BuffersOutstanding(), 3);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(std::equal(measured[0].begin(), measured[0].end(),
                         reinterpret_cast<const std::uint8_t*>(pcm.constData())));
  ASSERT_EQ(device.Calls().size(), 3u);
  EXPECT_EQ(device.Calls()[0].operation, Operation::Unprepare);
  EXPECT_EQ(device.Calls()[0].buffer, first);
  EXPECT_EQ(device.Calls()[1].operation, Operation::Prepare);
  EXPECT_EQ(device.Calls()[2].operation, Operation::Queue);
  for (int i = 0; i < 10; ++i) {
    device.CompleteNext();
    Deliver();
  }
  EXPECT_EQ(measured.size(), 11u);
  EXPECT_EQ(capture.BuffersOutstanding(), 3);
}

struct FailureCase {
  Operation operation;
  int call;  // the n-th call of the operation that fails
  Result result;
  QString text;  // empty: no halt
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << ScriptedSoundInput::Name(c.operation) << " call " << c.call << " gives "
      << static_cast<int>(c.result);
}

class Failures : public CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

// The first three prepares and queues are the start's; the fourth is the
// replacement of the first returned buffer.
TEST_P(Failures, ShowTheirTextAndStopThere) {
  const FailureCase& c = GetParam();
  device.FailCall(c.operation, c.call, c.result);
  QString halted;
  try {
    capture.StartCapture();
    device.CompleteNext();
    Deliver();
  } catch (const Halted& halt) {
    halted = halt.text;
  }
  EXPECT_EQ(halted.toStdString(), c.text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    EveryTestedCall, Failures,
    ::testing::Values(
        FailureCase{Operation::Query, 1, Result::UnsupportedFormat, texts::BadFormat},
        FailureCase{Operation::Open, 1, Result::AlreadyOpen, texts::InUse},
        FailureCase{Operation::Open, 1, Result::NoServer, texts::InUse},
        FailureCase{Operation::Open, 1, Result::StreamRefused, texts::InUse},
        FailureCase{Operation::Prepare, 1, Result::InvalidBuffer, texts::PrepareFailed},
        FailureCase{Operation::Prepare, 3, Result::InvalidBuffer, texts::PrepareFailed},
        FailureCase{Operation::Queue, 2, Result::StillQueued, texts::QueueFailed},
        FailureCase{Operation::Start, 1, Result::StreamRefused, texts::StartFailed},
        FailureCase{Operation::Unprepare, 1, Result::StillQueued, texts::UnprepareFailed},
        FailureCase{Operation::Prepare, 4, Result::InvalidBuffer, texts::RequeuePrepareFailed},
        FailureCase{Operation::Queue, 4, Result::NotPrepared, texts::RequeueFailed}));

// A query that fails for any reason but the format shows nothing; the open
// that follows tells the user.
TEST_F(CaptureTest, QueryFailingForAnotherReasonIsLeftToTheOpen) {
  device.FailNext(Operation::Query, Result::NoServer);
  capture.StartCapture();
  EXPECT_EQ(capture.BuffersOutstanding(), 3);
  device.FailNext(Operation::Query, Result::NoServer);
  device.FailNext(Operation::Open, Result::NoServer);
  Capture second(&window, {}, [](const QString& text) { throw Halted{text}; });
  try {
    second.StartCapture();
    FAIL() << "the open should have halted";
  } catch (const Halted& halt) {
    EXPECT_EQ(halt.text, texts::InUse);
  }
}

// The first request resets and is refused; exactly the three buffers come
// back, are measured and not replaced; the last closes the input once and
// asks the window to close, which is then allowed.
TEST_F(CaptureTest, CloseDrainsTheThreeBuffersThenAllows) {
  capture.StartCapture();
  device.CompleteNext();
  Deliver();
  measured.clear();
  device.ClearCalls();

  EXPECT_FALSE(capture.CloseQuery());
  EXPECT_TRUE(capture.Stopping());
  Deliver();
  EXPECT_EQ(measured.size(), 3u);
  EXPECT_EQ(Count(Operation::Reset), 1);
  EXPECT_EQ(Count(Operation::Prepare), 0);
  EXPECT_EQ(Count(Operation::Queue), 0);
  EXPECT_EQ(Count(Operation::Close), 1);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(capture.Input(), nullptr);
  EXPECT_EQ(capture.BuffersOutstanding(), 0);
  EXPECT_TRUE(capture.CloseQuery());
  EXPECT_EQ(Count(Operation::Reset), 1);  // no input left to reset
}

TEST_F(CaptureTest, SecondCloseRequestDuringTheDrainIsRefusedAgain) {
  capture.StartCapture();
  std::vector<SoundBuffer*> queued;
  for (const auto& call : device.Calls())
    if (call.operation == Operation::Queue) queued.push_back(call.buffer);
  EXPECT_FALSE(capture.CloseQuery());
  // The reset posted all three at once; hand them over one at a time instead.
  QCoreApplication::removePostedEvents(&window, platform::BufferDoneEvent::Type());
  capture.BufferDone(*queued[0]);
  EXPECT_FALSE(capture.CloseQuery());
  EXPECT_EQ(Count(Operation::Reset), 2);
  capture.BufferDone(*queued[1]);
  EXPECT_EQ(closeRequests, 0);
  capture.BufferDone(*queued[2]);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(Count(Operation::Close), 1);
  EXPECT_EQ(Count(Operation::Queue), 3);
  EXPECT_TRUE(capture.CloseQuery());
}

// A buffer already waiting when the request comes counts among the three and
// is not replaced either.
TEST_F(CaptureTest, ABufferWaitingAtTheRequestCountsAmongTheThree) {
  capture.StartCapture();
  device.CompleteNext();  // posted, not yet handled
  EXPECT_FALSE(capture.CloseQuery());
  EXPECT_FALSE(capture.CloseQuery());  // again before any is handled: reset again, refused
  EXPECT_EQ(Count(Operation::Reset), 2);
  Deliver();
  EXPECT_EQ(measured.size(), 3u);
  EXPECT_EQ(Count(Operation::Close), 1);
  EXPECT_EQ(Count(Operation::Queue), 3);  // handled after the request, so not replaced
  EXPECT_EQ(closeRequests, 1);
}

// A buffer handed back partly recorded measures silence beyond what was
// recorded, never whatever the memory held.
TEST_F(CaptureTest, PartlyRecordedBuffersAreSilentBeyondTheRecording) {
  device.Play(QByteArray(2400, '\x55'));
  capture.StartCapture();
  device.Feed(1000);
  capture.CloseQuery();
  Deliver();
  ASSERT_EQ(measured.size(), 3u);
  EXPECT_TRUE(std::all_of(measured[0].begin(), measured[0].begin() + 1000,
                          [](std::uint8_t b) { return b == 0x55; }));
  EXPECT_TRUE(std::all_of(measured[0].begin() + 1000, measured[0].end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(measured[1].begin(), measured[1].end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// A step that raises still lets its buffer be released and replaced, and the
// drain complete; the error reaches the caller afterwards.
TEST_F(CaptureTest, AFailingStepDoesNotStallTheCycleOrTheDrain) {
  int calls = 0;
  Capture failing(&window,
                  {[&](std::span<const std::uint8_t>) -> measure::Followers {
                     ++calls;
                     throw std::runtime_error("measure failed");
                   },
                   [](const measure::Followers&) {}, [this] { ++closeRequests; }, {}},
                  [](const QString& text) { throw Halted{text}; });
  window.capture = &failing;
  failing.StartCapture();
  for (int i = 0; i < 5; ++i) {
    device.CompleteNext();
    EXPECT_THROW(Deliver(), std::runtime_error);
    EXPECT_EQ(failing.BuffersOutstanding(), 3);
  }
  failing.CloseQuery();
  for (int i = 0; i < 3; ++i) EXPECT_THROW(Deliver(), std::runtime_error);
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_TRUE(failing.CloseQuery());
}

TEST_F(CaptureTest, CloseIsAllowedWhenCaptureNeverStarted) {
  EXPECT_TRUE(capture.CloseQuery());
  EXPECT_TRUE(device.Calls().empty());
}

}  // namespace
}  // namespace veltrom::capture
