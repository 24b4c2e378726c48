// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "platform/windows/application.h"
#include "platform/windows/topmost.h"

namespace veltrom::app {

MeterWindow::MeterWindow(settings::SettingsDialog& settingsDialog, platform::Registry& registry,
                         platform::SoundInput& input, capture::Halt halt)
    : settingsDialog_(settingsDialog),
      registry_(registry),
      capture_(input, *this, measure::FramesPerBuffer, std::move(halt)) {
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
  OnCloseQuery = [this] {
    const bool mayClose = capture_.CloseQuery();
    // The buffers the drain handed over are metered before the window goes.
    if (schedule_.TakeAll()) ShowTaken();
    return mayClose;
  };
  OnClose = [this] { KeepPosition(); };
  OnClick = [this] { ResetLamp(); };
  OnMouseDown = [this](Qt::MouseButton button, QPoint) { Pressed(button); };
  // The needles follow the dialog's calibration field as it is typed.
  settingsDialog_.OnCalibrationChanged = [this](const measure::Calibration& calibration) {
    meter_.SetCalDivisor(calibration.calDivisor);
    ShowNextNow();
  };
  meter_.SetCalDivisor(settingsDialog_.CurrentCalibration().calDivisor);
}

void MeterWindow::Receive(const platform::SoundBuffer& buffer) noexcept {
  if (counts_.metered + counts_.missing == 0) counts_.first = buffer.recordedAt;
  counts_.last = buffer.recordedAt;
  ++(buffer.missing ? counts_.missing : counts_.metered);
  try {
    if (schedule_.Arrive(buffer.bytes, buffer.following)) takenUnshown_ = true;
    // A bunch is shown once, when its last buffer is in.
    if (buffer.following > 0) return;
    if (std::exchange(takenUnshown_, false)) ShowTaken();
  } catch (...) {
    platform::RelayException(std::current_exception());
  }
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
    schedule_.SettingsChanged();
    display::DrawLegend(Canvas(), OuterWidth());
    // The bezel's outline reaches into the needles' lowest row: any shown go
    // on top again.
    if (needlesShown_) {
      needlesShown_.reset();
      DrawNeedles();
    }
  } else {
    settingsDialog_.ShowCalibration(settings_.cal);
  }
  // Shown before the file is written: the save waits on the disk (a sync
  // and a rename), and what the user chose should not wait with it.
  ShowNextNow();
  if (ok) settings::SaveDialogSettings(registry_, settings_);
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
  schedule_.SettingsChanged();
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
  // The needles and lamp come back with the next buffer: one held as
  // changing nothing must not wait for the next bunch of audio.
  QMetaObject::invokeMethod(this, [this] { ShowNextNow(); }, Qt::QueuedConnection);
}

// The program's own window, not whichever bears the caption: a second copy
// running is left alone.
void MeterWindow::ApplyOnTop() { platform::SetStayOnTop(*this, settings_.onTop); }

void MeterWindow::ApplyStripHeight() {
  SetOuterHeight(settings_.showStrip ? HeightWithStrip : HeightWithoutStrip);
}

void MeterWindow::ShowNextNow() {
  schedule_.SettingsChanged();
  if (schedule_.TakeNext()) ShowTaken();
}

void MeterWindow::ShowTaken() {
  DrawTogether([this] {
    const measure::LampCommand lamp = schedule_.TakeLampCommand();
    if (lamp != measure::LampCommand::None) {
      const bool lit = lamp == measure::LampCommand::On;
      if (lampShown_ != lit) {
        display::DrawOverloadLamp(Canvas(), OuterWidth(), lit);
        lampShown_ = lit;
      }
    }
    DrawNeedles();
  });
}

void MeterWindow::DrawNeedles() {
  const DrawnNeedles needles{meter_.NeedleA(), meter_.NeedleB(), meter_.MidSide()};
  if (needlesShown_ == needles) return;
  display::DrawNeedles(Canvas(), tips_, measure::ScaleAngle(needles.needleA),
                       measure::ScaleAngle(needles.needleB), needles.midSide);
  needlesShown_ = needles;
}

}  // namespace veltrom::app
