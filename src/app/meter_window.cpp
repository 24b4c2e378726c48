#include "app/meter_window.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>

#include "app/icon.h"
#include "display/colours.h"
#include "display/meter_face.h"
#include "platform/topmost.h"

namespace veltrom::app {

MeterWindow::MeterWindow(SettingsDialog& Form2, capture::Halt halt)
    : Form2_(Form2),
      capture_(this,
               {[this](std::span<const std::uint8_t> buffer) { return MeasureBuffer(buffer); },
                [this](const measure::Followers& followers) { ShowBuffer(followers); },
                [this] { close(); }},
               std::move(halt)) {
  // As the window is laid out before run time; creation replaces caption and size.
  SetCaption(QStringLiteral("      PPM"));
  resize(570, 333);
  SetColor(display::Black);
  setWindowIcon(MeterIcon());
  platform::SetStayOnTop(*this, true);

  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnPaint = [this] { FormPaint(); };
  OnMessage = [this](const platform::PostedMessage& message) {
    if (message.message() == platform::MM_WIM_DATA) capture_.MMWimData(message);
  };
  OnCloseQuery = [this](bool& CanClose) { capture_.FormCloseQuery(CanClose); };
}

void MeterWindow::FormCreate() {
  LoadSettings();
  meter_.NeedleA = 0;
  meter_.NeedleB = 0;
  capture_.StartCapture();
}

void MeterWindow::LoadSettings() {
  settings_ = MeterSettings{};
  mode_ = measure::MeterMode{};
  ApplyStripHeight();
  SetCaption(MainCaption);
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
  if (!Form2_.isVisible()) Form2_.Edit1->setText(settings_.cal);
  display::DrawFace(Canvas(), {Width(), Height()});
  tips_.Rest();
  measure::BuildScaleTable(ScaleTable_);
}

// The program's own window, not whichever bears the caption: a second copy
// running is left alone.
void MeterWindow::ApplyOnTop() { platform::SetStayOnTop(*this, settings_.OnTop); }

void MeterWindow::ApplyStripHeight() {
  SetHeight(settings_.ShowMS ? HeightWithStrip : HeightWithoutStrip);
}

measure::Followers MeterWindow::MeasureBuffer(std::span<const std::uint8_t> buffer) {
  ReadCalibrationField();
  return measure::MeasureBuffer(buffer, mode_.MSMode, settings_.Msix);
}

// Read on every buffer, so the meter follows the field while it is edited.
void MeterWindow::ReadCalibrationField() {
  static const QColor Invalid(255, 0, 0);
  QLineEdit& Edit1 = *Form2_.Edit1;
  const QString separator = QLocale().decimalPoint();
  const measure::Calibration& calibration = calibrationReader_.Read(
      Edit1.text().toStdString(), separator.size() == 1 ? separator.at(0).toLatin1() : '.');
  const QColor wanted =
      calibration.valid ? QApplication::palette(&Edit1).color(QPalette::Base) : Invalid;
  if (Edit1.palette().color(QPalette::Base) != wanted) {
    QPalette palette = Edit1.palette();
    palette.setColor(QPalette::Base, wanted);
    Edit1.setPalette(palette);
  }
  if (calibration.valid) Form2_.Label14->setText(QString::fromStdString(calibration.headroom));
  CalDivisor_ = calibration.CalDivisor;
}

void MeterWindow::ShowBuffer(const measure::Followers& followers) {
  const measure::LampCommand lamp = measure::UpdateOverload(followers, meter_);
  if (lamp != measure::LampCommand::None)
    display::DrawOverloadLamp(Canvas(), Width(), lamp == measure::LampCommand::On);
  measure::MoveNeedles(followers, CalDivisor_, mode_, ScaleTable_, meter_);
  Canvas().Pen.Style = Qt::SolidLine;
  display::DrawNeedles(Canvas(), tips_, measure::ScaleAngle(meter_.NeedleA),
                       measure::ScaleAngle(meter_.NeedleB), mode_.MSMode);
}

}  // namespace veltrom::app
