#include "app/meter_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include <functional>
#include <utility>

#include "display/icon.h"
#include "display/colours.h"
#include "display/meter_face.h"
#include "platform/topmost.h"
#include "platform/application.h"
#include "settings/mode_switch.h"
#include "settings/switch_pictures.h"

namespace veltrom::app {

MeterWindow::MeterWindow(settings::SettingsDialog& Form2, platform::Registry& registry,
                         capture::Halt halt)
    : Form2_(Form2),
      registry_(registry),
      capture_(this,
               {[this](std::span<const std::uint8_t> buffer) { return meter_.Measure(buffer); },
                [this](const measure::Followers& followers) { ShowBuffer(followers); },
                [this] { close(); }},
               std::move(halt)) {
  // As the window is laid out before run time; creation replaces caption and size.
  SetCaption(QStringLiteral("      PPM"));
  SetWidth(570 + FrameMargins().left() + FrameMargins().right());
  SetHeight(333 + FrameMargins().top() + FrameMargins().bottom());
  SetColor(display::Black);
  CreateControls();
  setWindowIcon(display::MeterIcon());
  platform::SetStayOnTop(*this, true);

  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnPaint = [this] { FormPaint(); };
  OnPostedEvent = [this](QEvent& event) {
    if (event.type() == platform::BufferDoneEvent::Type())
      capture_.BufferDone(static_cast<platform::BufferDoneEvent&>(event).Buffer());
  };
  OnCloseQuery = [this](bool& canClose) { canClose = capture_.CloseQuery(); };
  OnClose = [this] { FormClose(); };
  OnClick = [this] { FormClick(); };
  OnMouseDown = [this](Qt::MouseButton button, int, int) { FormMouseDown(button); };
  // The needles follow the dialog's calibration field as it is typed.
  Form2_.OnCalibrationChanged = [this](const measure::Calibration& calibration) {
    meter_.SetCalDivisor(calibration.calDivisor);
  };
  meter_.SetCalDivisor(Form2_.CurrentCalibration().calDivisor);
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

QLabel* StaticText(QWidget* parent, const QString& text, QRect place) {
  auto* label = new PressTaker(parent);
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

QLabel* Picture(QLabel* label, const QImage& image, QRect place) {
  label->setPixmap(QPixmap::fromImage(image));
  label->setScaledContents(true);
  label->setGeometry(place);
  return label;
}

}  // namespace

void MeterWindow::CreateControls() {
  using settings::SliderAt;
  using settings::SwitchPicture;
  StaticText3 = StaticText(this, QStringLiteral("M/S"), QRect(206, 256, 28, 20));
  StaticText1 = StaticText(this, QStringLiteral("A/B"), QRect(142, 288, 26, 20));
  StaticText2 = StaticText(this, QStringLiteral("S +20dB"), QRect(272, 288, 55, 20));
  Image4 = Picture(new PressTaker(this), SwitchPicture(SliderAt::Middle), QRect(464, 88, 81, 57));
  Image3 = Picture(new PressTaker(this), SwitchPicture(SliderAt::Right), QRect(464, 160, 81, 57));
  Image2 = Picture(new PressTaker(this), SwitchPicture(SliderAt::Left), QRect(464, 232, 73, 49));
  // Each run starts at A/B.
  Image1 = Picture(new SwitchControl(this, [this](int x) { Image1MouseDown(x); }),
                   SwitchPicture(SliderAt::Left), QRect(184, 280, 65, 36));
}

void MeterWindow::FormCreate() {
  LoadSettings();
  capture_.StartCapture();
}

void MeterWindow::LoadSettings() {
  mode_ = measure::MeterMode{};
  SwitchPosition_ = settings::SwitchAB;
  settings_ = settings::LoadSettings(registry_);
  meter_.SetMode(mode_, settings_.Msix);
  ApplyStripHeight();
  SetCaption(MainCaption);
}

void MeterWindow::FormClick() {
  display::DrawOverloadLamp(Canvas(), Width(), false);
  lampShown_ = false;
}

// The right button opens the settings dialog; the left one is the lamp
// reset (FormClick).
void MeterWindow::FormMouseDown(Qt::MouseButton button) {
  if (button != Qt::RightButton) return;
  Form2_.Fill(settings_);
  const bool ok = Form2_.ShowModal() == platform::mrOk;
  const settings::SettingsDialog::Choices chosen = Form2_.Chosen();
  if (ok) {
    settings_.cal = chosen.cal;
    settings_.OnTop = chosen.onTop;
    settings_.ShowMS = chosen.showStrip;
    settings_.Msix = chosen.msix;
    meter_.SetMode(mode_, settings_.Msix);
    display::DrawLegend(Canvas(), Width());
    // The bezel's outline reaches into the needles' lowest row: any shown go
    // on top again.
    if (needlesShown_) {
      needlesShown_.reset();
      DrawNeedles();
    }
    settings::SaveDialogSettings(registry_, settings_);
  } else {
    Form2_.ShowCalibration(settings_.cal);
  }
  ApplyOnTop();
  settings_.ShowMS = chosen.showStrip;
  ApplyStripHeight();
}

// The window closes even when its position cannot be stored; the failure is
// reported first.
void MeterWindow::FormClose() {
  try {
    settings::SavePosition(registry_, Left(), Top());
  } catch (const platform::RegistryError& error) {
    if (auto* application = qobject_cast<platform::Application*>(QCoreApplication::instance()))
      application->ShowException(QString::fromUtf8(error.what()));
  }
}

void MeterWindow::Image1MouseDown(int X) {
  SwitchPosition_ = settings::SwitchPositionAt(X, SwitchPosition_);
  const QLabel* stored = settings::SliderOf(SwitchPosition_) == settings::SliderAt::Left ? Image2
                         : settings::SliderOf(SwitchPosition_) == settings::SliderAt::Middle
                             ? Image4
                             : Image3;
  Image1->setPixmap(stored->pixmap());
  mode_ = settings::ModeOf(SwitchPosition_);
  meter_.SetMode(mode_, settings_.Msix);
  Repaint();
}

// Placed once per run: the activation rule raises this only when the window
// first takes the focus, so the user's dragging is never undone.
void MeterWindow::FormActivate() {
  SetLeft(settings_.left);
  SetTop(settings_.top);
  SetWidth(MeterWidth);
}

void MeterWindow::FormPaint() {
  ApplyOnTop();
  // While the dialog is open its field holds what the user is typing.
  if (!Form2_.isVisible()) Form2_.ShowCalibration(settings_.cal);
  display::DrawFace(Canvas(), {Width(), Height()});
  tips_.Rest();
  needlesShown_.reset();
  lampShown_.reset();
  meter_.BuildScaleTable();
}

// The program's own window, not whichever bears the caption: a second copy
// running is left alone.
void MeterWindow::ApplyOnTop() { platform::SetStayOnTop(*this, settings_.OnTop); }

void MeterWindow::ApplyStripHeight() {
  SetHeight(settings_.ShowMS ? HeightWithStrip : HeightWithoutStrip);
}

void MeterWindow::ShowBuffer(const measure::Followers& followers) {
  const measure::LampCommand lamp = meter_.Take(followers);
  if (lamp != measure::LampCommand::None) {
    const bool lit = lamp == measure::LampCommand::On;
    if (lampShown_ != lit) {
      display::DrawOverloadLamp(Canvas(), Width(), lit);
      lampShown_ = lit;
    }
  }
  DrawNeedles();
}

void MeterWindow::DrawNeedles() {
  const DrawnNeedles needles{meter_.NeedleA(), meter_.NeedleB(), meter_.MidSide()};
  if (needlesShown_ == needles) return;
  display::DrawNeedles(Canvas(), tips_, measure::ScaleAngle(needles.NeedleA),
                       measure::ScaleAngle(needles.NeedleB), needles.MSMode);
  needlesShown_ = needles;
}

}  // namespace veltrom::app
