// SPDX-License-Identifier: GPL-3.0-or-later
// The start's failure texts and the drain at a close, over the scripted input.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <ostream>
#include <vector>

#include "scripted_sound_input.h"

namespace veltrom::capture {
namespace {

using platform::testing::ScriptedSoundInput;
using Operation = ScriptedSoundInput::Operation;
using Result = platform::SoundInput::Result;

// What a failure would show before the program ends; thrown so that the
// failing step stops there, as it would with the real halt.
struct Halted {
  QString text;
};

// Stands for the meter window: counts what it is handed, and whether the
// input was still open to hand it.
class Receiver : public platform::SoundReceiver {
 public:
  explicit Receiver(const ScriptedSoundInput& device) : device_(device) {}
  void Receive(const platform::SoundBuffer& buffer) noexcept override {
    ++received;
    if (buffer.bytes.size() != 2400 || !device_.IsOpen()) ++wrong;
  }
  int received = 0;
  int wrong = 0;

 private:
  const ScriptedSoundInput& device_;
};

class CaptureTest : public ::testing::Test {
 protected:
  std::vector<Operation> Operations() const {
    std::vector<Operation> operations;
    for (const auto& call : device.Calls()) operations.push_back(call.operation);
    return operations;
  }

  ScriptedSoundInput device;
  Receiver receiver{device};
  Capture capture{device, receiver, 600, [](const QString& text) { throw Halted{text}; }};
};

TEST_F(CaptureTest, StartsRecordingIntoTheReceiver) {
  capture.StartCapture();
  EXPECT_EQ(Operations(), (std::vector{Operation::Query, Operation::Open, Operation::Start}));
  EXPECT_TRUE(capture.Running());
  device.Deliver(3);
  EXPECT_EQ(receiver.received, 3);
  EXPECT_EQ(receiver.wrong, 0);
}

// Each step that fails shows its own text; a query that fails for any other
// reason than the format leaves it to the open to tell.
struct FailedStep {
  const char* name;
  Operation operation;
  Result result;
  std::optional<QString> text;  // none: the start goes on
};
void PrintTo(const FailedStep& step, std::ostream* os) { *os << step.name; }

class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(CaptureFailureTest, ShowsTheTextOfTheStepThatFailed) {
  const FailedStep step = GetParam();
  device.FailNext(step.operation, step.result);
  std::optional<QString> shown;
  try {
    capture.StartCapture();
  } catch (const Halted& halt) {
    shown = halt.text;
  }
  EXPECT_EQ(shown, step.text);
  EXPECT_EQ(capture.Running(), !step.text.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CaptureFailureTest,
    ::testing::Values(
        FailedStep{"the format refused", Operation::Query, Result::UnsupportedFormat,
                   texts::BadFormat},
        FailedStep{"no server at the query", Operation::Query, Result::NoServer, std::nullopt},
        FailedStep{"no server at the open", Operation::Open, Result::NoServer, texts::InUse},
        FailedStep{"the stream refused", Operation::Open, Result::StreamRefused, texts::InUse},
        FailedStep{"the start refused", Operation::Start, Result::NotOpen, texts::StartFailed}));

// A close lets every buffer the input has received reach the receiver, then
// closes the input; the window may close at once.
TEST_F(CaptureTest, CloseHandsOverWhatWasRecordedThenClosesTheInput) {
  capture.StartCapture();
  device.Record(2);
  device.ClearCalls();
  EXPECT_TRUE(capture.CloseQuery());
  EXPECT_EQ(receiver.received, 2);
  EXPECT_EQ(receiver.wrong, 0);
  EXPECT_EQ(Operations(), (std::vector{Operation::Stop, Operation::Close}));
  EXPECT_FALSE(capture.Running());
  // Asked again (the window manager's close, after a signal's): nothing more.
  EXPECT_TRUE(capture.CloseQuery());
  EXPECT_EQ(Operations().size(), 2u);
}

TEST_F(CaptureTest, ACloseBeforeAnyStartHasNothingToDrain) {
  EXPECT_TRUE(capture.CloseQuery());
  EXPECT_TRUE(device.Calls().empty());
}

}  // namespace
}  // namespace veltrom::capture
