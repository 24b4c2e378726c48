#include "app/meter_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include <cstdio>
#include <functional>
#include <utility>

#include "display/colours.h"
#include "display/icon.h"
#include "display/meter_face.h"
#include "platform/application.h"
#include "platform/topmost.h"

namespace veltrom::app {

MeterWindow::MeterWindow(settings::SettingsDialog& settingsDialog, platform::Registry& registry,
                         capture::Halt halt)
    : settingsDialog_(settingsDialog),
      registry_(registry),
      capture_(this,
               {[this](std::span<const std::uint8_t> buffer) { return lookAhead_.Measure(buffer); },
                [this](const measure::Followers& followers) { ShowBuffer(followers); },
                [this] { close(); },
                [this](std::span<const std::uint8_t> buffer) {
                  return lookAhead_.ChangesNothing(buffer);
                }},
               std::move(halt)) {
  // As the window is laid out; creation replaces the caption and the height,
  // and the first activation the width.
  setWindowTitle(QStringLiteral("      PPM"));
  SetOuterWidth(570 + FrameMargins().left() + FrameMargins().right());
  SetOuterHeight(333 + FrameMargins().top() + FrameMargins().bottom());
  SetBackground(display::Black);
  CreateControls();
  setWindowIcon(display::MeterIcon());
  platform::SetStayOnTop(*this, true);

  OnCreate = [this] { Created(); };
  OnActivate = [this] { PlaceOnce(); };
  OnPaint = [this] { PaintFace(); };
  OnPostedEvent = [this](QEvent& event) {
    if (event.type() == platform::BufferDoneEvent::Type())
      capture_.BufferDone(static_cast<platform::BufferDoneEvent&>(event).Buffer());
  };
  OnCloseQuery = [this] { return capture_.CloseQuery(); };
  OnClose = [this] { KeepPosition(); };
  OnClick = [this] { ResetLamp(); };
  OnMouseDown = [this](Qt::MouseButton button, QPoint) { Pressed(button); };
  // The needles follow the dialog's calibration field as it is typed.
  settingsDialog_.OnCalibrationChanged = [this](const measure::Calibration& calibration) {
    meter_.SetCalDivisor(calibration.calDivisor);
  };
  meter_.SetCalDivisor(settingsDialog_.CurrentCalibration().calDivisor);
}

namespace {

// A control that takes the mouse presses on it, so that they reach neither
// the lamp reset nor the settings dialog of the window below.
class PressTaker : public QLabel {
 public:
  explicit PressTaker(QWidget* parent) : QLabel(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

QLabel* StripLabel(QWidget* parent, const QString& name, const QString& text, QRect place) {
  auto* label = new PressTaker(parent);
  label->setObjectName(name);
  label->setText(text);
  label->setGeometry(place);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(13);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: white; background: black;"));
  return label;
}

// The switch as shown: every button moves it, and only where it was pressed counts.
class SwitchControl : public QLabel {
 public:
  SwitchControl(QWidget* parent, std::function<void(int x)> pressed)
      : QLabel(parent), pressed_(std::move(pressed)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    pressed_(event->position().toPoint().x());
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  std::function<void(int x)> pressed_;
};

QLabel* Picture(QLabel* label, const QString& name, const QImage& image, QRect place) {
  label->setObjectName(name);
  label->setPixmap(QPixmap::fromImage(image));
  label->setScaledContents(true);
  label->setGeometry(place);
  return label;
}

std::size_t IndexOf(SwitchPosition position) { return static_cast<std::size_t>(position); }

}  // namespace

void MeterWindow::CreateControls() {
  StripLabel(this, QStringLiteral("msLabel"), QStringLiteral("M/S"), QRect(206, 256, 28, 20));
  StripLabel(this, QStringLiteral("abLabel"), QStringLiteral("A/B"), QRect(142, 288, 26, 20));
  StripLabel(this, QStringLiteral("sideBoostLabel"), QStringLiteral("S +20dB"),
             QRect(272, 288, 55, 20));
  using enum SwitchPosition;
  switchPictures_[IndexOf(MS)] = Picture(new PressTaker(this), QStringLiteral("msPicture"),
                                         SwitchPicture(MS), QRect(464, 88, 81, 57));
  switchPictures_[IndexOf(SideBoost)] =
      Picture(new PressTaker(this), QStringLiteral("sideBoostPicture"), SwitchPicture(SideBoost),
              QRect(464, 160, 81, 57));
  switchPictures_[IndexOf(AB)] = Picture(new PressTaker(this), QStringLiteral("abPicture"),
                                         SwitchPicture(AB), QRect(464, 232, 73, 49));
  // Each run starts at A/B.
  switchControl_ = Picture(new SwitchControl(this, [this](int x) { SwitchPressed(x); }),
                           QStringLiteral("modeSwitch"), SwitchPicture(AB), QRect(184, 280, 65, 36));
}

// Settings first, then capture, which starts while the window is hidden; its
// buffers wait for the event loop, which runs once the dialog exists too.
void MeterWindow::Created() {
  LoadSettings();
  capture_.StartCapture();
}

// A "cal" of the wrong type ends the loading, and the creation with it: the
// start values stay, and so do the caption and height the window was laid
// out with.
void MeterWindow::LoadSettings() {
  mode_ = measure::MeterMode{};
  switch_ = SwitchPosition::AB;
  settings_ = settings::StartValues();
  settings_ = settings::LoadSettings(registry_);
  meter_.SetMode(mode_, settings_.msix);
  ApplyStripHeight();
  setWindowTitle(MainCaption);
}

void MeterWindow::ResetLamp() {
  display::DrawOverloadLamp(Canvas(), OuterWidth(), false);
  lampShown_ = false;
}

// The right button opens the settings dialog; the left one is the lamp
// reset (a click).
void MeterWindow::Pressed(Qt::MouseButton button) {
  if (button == Qt::RightButton) OpenSettings();
}

// OK keeps the choices and saves them; closing the dialog otherwise drops
// them and puts the stored calibration back. The strip follows its box
// either way. A save that fails is reported and ends the sequence there.
void MeterWindow::OpenSettings() {
  settingsDialog_.Fill(settings_);
  const bool ok = settingsDialog_.ShowModal() == platform::DialogResult::Ok;
  const settings::SettingsDialog::Choices chosen = settingsDialog_.Chosen();
  if (ok) {
    settings_.cal = chosen.cal;
    settings_.onTop = chosen.onTop;
    settings_.showStrip = chosen.showStrip;
    settings_.msix = chosen.msix;
    meter_.SetMode(mode_, settings_.msix);
    display::DrawLegend(Canvas(), OuterWidth());
    // The bezel's outline reaches into the needles' lowest row: any shown go
    // on top again.
    if (needlesShown_) {
      needlesShown_.reset();
      DrawNeedles();
    }
    settings::SaveDialogSettings(registry_, settings_);
  } else {
    settingsDialog_.ShowCalibration(settings_.cal);
  }
  ApplyOnTop();
  settings_.showStrip = chosen.showStrip;
  ApplyStripHeight();
}

// The window closes even when its position cannot be stored; the failure is
// reported first.
void MeterWindow::KeepPosition() {
  closed_ = true;
  try {
    settings::SavePosition(registry_, pos().x(), pos().y());
  } catch (const platform::RegistryError& error) {
    if (sessionEnding_) {
      std::fprintf(stderr, "veltrom: %s\n", error.what());
      exitStatus_ = 1;
    } else if (auto* application =
                   qobject_cast<platform::Application*>(QCoreApplication::instance())) {
      application->ShowException(QString::fromUtf8(error.what()));
    }
  }
}

// The dialog's own loop is below this call when it is open: the window
// closes once that loop has returned, as after a cancel by hand.
void MeterWindow::CloseAtSessionEnd() {
  sessionEnding_ = true;
  if (settingsDialog_.isVisible()) {
    settingsDialog_.close();
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    return;
  }
  close();
}

void MeterWindow::KeepLastPosition() {
  if (closed_) return;
  sessionEnding_ = true;
  KeepPosition();
}

// Every press repaints the face, the position changed or not.
void MeterWindow::SwitchPressed(int x) {
  switch_ = SwitchPositionAt(x, switch_);
  switchControl_->setPixmap(switchPictures_[IndexOf(switch_)]->pixmap());
  mode_ = ModeOf(switch_);
  meter_.SetMode(mode_, settings_.msix);
  Repaint();
}

// Placed once per run: the first activation only, so the user's dragging is
// never undone.
void MeterWindow::PlaceOnce() {
  move(settings_.left, settings_.top);
  SetOuterWidth(MeterWidth);
}

void MeterWindow::PaintFace() {
  ApplyOnTop();
  // While the dialog is open its field holds what the user is typing.
  if (!settingsDialog_.isVisible()) settingsDialog_.ShowCalibration(settings_.cal);
  display::DrawFace(Canvas(), {OuterWidth(), OuterHeight()});
  tips_.Rest();
  needlesShown_.reset();
  lampShown_.reset();
  meter_.BuildScaleTable();
  // The needles and lamp come back with the next buffer: one held back as
  // changing nothing must not wait for the next block of audio.
  if (platform::SoundInput* input = capture_.Input()) input->HandBackHeld();
}

// The program's own window, not whichever bears the caption: a second copy
// running is left alone.
void MeterWindow::ApplyOnTop() { platform::SetStayOnTop(*this, settings_.onTop); }

void MeterWindow::ApplyStripHeight() {
  SetOuterHeight(settings_.showStrip ? HeightWithStrip : HeightWithoutStrip);
}

void MeterWindow::ShowBuffer(const measure::Followers& followers) {
  const measure::LampCommand lamp = meter_.Take(followers);
  if (lamp != measure::LampCommand::None) {
    const bool lit = lamp == measure::LampCommand::On;
    if (lampShown_ != lit) {
      display::DrawOverloadLamp(Canvas(), OuterWidth(), lit);
      lampShown_ = lit;
    }
  }
  DrawNeedles();
}

void MeterWindow::DrawNeedles() {
  const DrawnNeedles needles{meter_.NeedleA(), meter_.NeedleB(), meter_.MidSide()};
  if (needlesShown_ == needles) return;
  display::DrawNeedles(Canvas(), tips_, measure::ScaleAngle(needles.needleA),
                       measure::ScaleAngle(needles.needleB), needles.midSide);
  needlesShown_ = needles;
}

}  // namespace veltrom::app
