// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLocale>
#include <QPixmap>

#include "display/icon.h"

namespace veltrom::settings {
namespace {

// The area inside the frame; the constructor adds the frame's margins to reach the outer size. The
// 321 pixel panels with 8 on either side make the 337.
constexpr QSize ClientSize{337, 319};

// Sizes are in pixels, not points, so that the text keeps its proportion to the fixed pixel
// positions below at any screen resolution.
QFont FontOf(const QString& family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The user's locale's decimal separator as one character, for the
// calibration text.
char LocaleDecimalSeparator() {
  const QString separator = QLocale().decimalPoint();
  return separator.size() == 1 ? separator.at(0).toLatin1() : '.';
}

const QString Arial = QStringLiteral("Arial");
const QString SansSerif = QStringLiteral("MS Sans Serif");

// The font goes in before adjustSize, which measures the text with it; a longer text set later
// needs a new adjustSize.
QLabel* LabelAt(QWidget* parent, const QString& text, QPoint at, const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->move(at);
  label->adjustSize();
  return label;
}

QFrame* PanelAt(QWidget* parent, QRect place) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setGeometry(place);
  return panel;
}

// Caption on the left of the box, as laid out.
template <typename Button>
Button* CaptionLeft(Button* button, QRect place, const QFont& font) {
  button->setLayoutDirection(Qt::RightToLeft);
  button->setGeometry(place);
  button->setFont(font);
  return button;
}

// Enter presses it only while it has the focus; it is nobody's default.
class OkButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Goes through the clicked signal, like a mouse press, so Enter finishes the dialog by the
      // same path.
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : platform::Form(Frame::Dialog, parent), decimalSeparator_(LocaleDecimalSeparator()) {
  setWindowTitle(QStringLiteral(" Peak Programme Meter"));
  setFont(FontOf(SansSerif, 11));
  SetBackground(QApplication::palette().color(QPalette::Button));
  SetOuterWidth(ClientSize.width() + FrameMargins().left() + FrameMargins().right());
  SetOuterHeight(ClientSize.height() + FrameMargins().top() + FrameMargins().bottom());

  QFrame* about = PanelAt(this, QRect(8, 8, 321, 81));
  auto* icon = new QLabel(about);
  icon->setPixmap(QPixmap::fromImage(display::MeterIconImage()));
  icon->setScaledContents(true);
  icon->setGeometry(16, 17, 57, 48);
  versionLabel_ = LabelAt(about, VersionText, {111, 13}, FontOf(Arial, 16, true));
  LabelAt(about, QStringLiteral("Veltrom team"), {109, 36}, FontOf(Arial, 13));
  LabelAt(about, QStringLiteral("Questions and reports: the project's issue tracker"), {108, 57},
          FontOf(Arial, 13));

  QFrame* settings = PanelAt(this, QRect(8, 96, 321, 185));
  LabelAt(settings, QStringLiteral("Calibration:"), {12, 11}, FontOf(SansSerif, 13));
  LabelAt(settings, QStringLiteral("PPM '4' or 0 dB reference = "), {12, 30}, FontOf(Arial, 13));
  // Set before textChanged is connected, so this text reaches calibration_ only through the call
  // that ends the constructor.
  calibrationField_ = new QLineEdit(QStringLiteral(" -12"), settings);
  calibrationField_->setGeometry(196, 26, 36, 24);
  calibrationField_->setFont(FontOf(SansSerif, 13));
  LabelAt(settings, QStringLiteral("dB"), {242, 30}, font());
  LabelAt(settings, QStringLiteral("( eg.  SMPTE -20,  consumer -12 )  "), {16, 56}, font());
  LabelAt(settings, QStringLiteral("Headroom = "), {192, 56}, FontOf(SansSerif, 13));
  headroomLabel_ = LabelAt(settings, QString(), {275, 56}, FontOf(SansSerif, 13, true));

  // As children of one box the two radio buttons exclude each other, which lets Fill set just one
  // and Chosen read just one.
  auto* matrix = new QGroupBox(QStringLiteral("  M-S Mode  "), settings);
  matrix->setGeometry(8, 88, 265, 49);
  matrix->setFont(FontOf(SansSerif, 13));
  minusSixOption_ = CaptionLeft(new QRadioButton(QStringLiteral("M = (A+B) - 6dB"), matrix),
                                QRect(24, 24, 97, 17), FontOf(SansSerif, 11));
  minusThreeOption_ = CaptionLeft(new QRadioButton(QStringLiteral("M = (A+B) - 3dB"), matrix),
                                  QRect(144, 24, 97, 17), FontOf(SansSerif, 11));
  onTopBox_ = CaptionLeft(new QCheckBox(QStringLiteral("Aways on top"), settings),
                          QRect(12, 149, 133, 20), FontOf(SansSerif, 13));
  stripBox_ = CaptionLeft(new QCheckBox(QStringLiteral("Show AB - MS"), settings),
                          QRect(184, 152, 113, 17), FontOf(SansSerif, 13));

  okButton_ = new OkButton(QStringLiteral("OK"), this);
  okButton_->setGeometry(145, 288, 64, 25);
  okButton_->setAutoDefault(false);
  connect(okButton_, &QPushButton::clicked, this,
          [this] { Finish(platform::DialogResult::Ok); });

  // Tests and assistive tools find the controls by these names.
  versionLabel_->setObjectName(QStringLiteral("versionLabel"));
  calibrationField_->setObjectName(QStringLiteral("calibrationField"));
  headroomLabel_->setObjectName(QStringLiteral("headroomLabel"));
  minusSixOption_->setObjectName(QStringLiteral("minusSixOption"));
  minusThreeOption_->setObjectName(QStringLiteral("minusThreeOption"));
  onTopBox_->setObjectName(QStringLiteral("onTopBox"));
  stripBox_->setObjectName(QStringLiteral("stripBox"));
  okButton_->setObjectName(QStringLiteral("okButton"));

  // The field, on top, the chosen matrix option, the strip, OK. Tab stops at
  // the chosen option only; the arrow keys move between the two.
  setTabOrder(calibrationField_, onTopBox_);
  // Each pair starts with the control the pair before it ended with; a break in this chain would
  // lose the order.
  setTabOrder(onTopBox_, minusSixOption_);
  setTabOrder(minusSixOption_, minusThreeOption_);
  setTabOrder(minusThreeOption_, stripBox_);
  setTabOrder(stripBox_, okButton_);
  for (QRadioButton* option : {minusSixOption_, minusThreeOption_}) {
    // When the choice moves, both options signal: the chosen one gets StrongFocus, the cleared one
    // ClickFocus, which takes a click but not Tab. The lambda copies the pointer because the loop
    // variable is gone by the time it runs.
    connect(option, &QRadioButton::toggled, this, [option](bool chosen) {
      option->setFocusPolicy(chosen ? Qt::StrongFocus : Qt::ClickFocus);
    });
  }

  connect(calibrationField_, &QLineEdit::textChanged, this, &SettingsDialog::CalibrationTyped);
  // Gives calibration_, the field's colour and the headroom their first values; no listener can be
  // set yet, so OnCalibrationChanged is not called.
  CalibrationTyped(calibrationField_->text());
}

// A calibration that differs from the field's text runs CalibrationTyped and so reaches the
// listener; an equal text emits no signal, and calibration_ already matches it.
void SettingsDialog::Fill(const MeterSettings& settings) {
  versionLabel_->setText(VersionText);
  calibrationField_->setText(settings.cal);
  stripBox_->setChecked(settings.showStrip);
  onTopBox_->setChecked(settings.onTop);
  (settings.msix ? minusSixOption_ : minusThreeOption_)->setChecked(true);
}

SettingsDialog::Choices SettingsDialog::Chosen() const {
  // The order must follow the fields of Choices: the three flags are all bool, so a swap would
  // still compile. The text goes out even when it is no number.
  return {calibrationField_->text(), onTopBox_->isChecked(), stripBox_->isChecked(),
          minusSixOption_->isChecked()};
}

void SettingsDialog::ShowCalibration(const QString& cal) { calibrationField_->setText(cal); }

// The field turns red while its text is no number; the headroom label keeps
// the last headroom a number left.
void SettingsDialog::CalibrationTyped(const QString& text) {
  // Stored first, so that CurrentCalibration() already agrees with the field when the listener
  // runs.
  calibration_ = measure::ReadCalibration(text.toStdString(), decimalSeparator_);
  QPalette palette = calibrationField_->palette();
  // The normal colour comes from the application's palette, since the field's own may still hold
  // the red of the last text. Typing "abc" and then "-12" turns it red and back.
  palette.setColor(QPalette::Base, calibration_.valid
                                       ? QApplication::palette(calibrationField_).color(QPalette::Base)
                                       : QColor(255, 0, 0));
  calibrationField_->setPalette(palette);
  if (calibration_.valid) {
    headroomLabel_->setText(QString::fromStdString(calibration_.headroom));
    // The new text may be wider than the old, as when "4 dB" becomes "-8 dB".
    headroomLabel_->adjustSize();
  }
  // Runs for text that is no number too, so the listener also hears of invalid readings. The check
  // is needed because calling an empty std::function throws.
  if (OnCalibrationChanged) OnCalibrationChanged(calibration_);
}

// Escape does not close the dialog: only OK and the title bar's button do.
void SettingsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepted here, the key goes neither to the base class nor on to a parent widget.
    event->accept();
    return;
  }
  platform::Form::keyPressEvent(event);
}

}  // namespace veltrom::settings
