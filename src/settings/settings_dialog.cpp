#include "settings/settings_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>

#include "display/icon.h"

namespace veltrom::settings {
namespace {

constexpr QSize ClientSize{337, 319};

QFont FontOf(const QString& family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

const QString Arial = QStringLiteral("Arial");
const QString SansSerif = QStringLiteral("MS Sans Serif");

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
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : platform::Form(parent) {
  SetCaption(QStringLiteral(" Peak Programme Meter"));
  setFont(FontOf(SansSerif, 11));
  SetColor(QApplication::palette().color(QPalette::Button));
  SetWidth(ClientSize.width() + FrameMargins().left() + FrameMargins().right());
  SetHeight(ClientSize.height() + FrameMargins().top() + FrameMargins().bottom());

  Panel1 = PanelAt(this, QRect(8, 8, 321, 81));
  Image1 = new QLabel(Panel1);
  Image1->setPixmap(QPixmap::fromImage(display::MeterIconImage()));
  Image1->setScaledContents(true);
  Image1->setGeometry(16, 17, 57, 48);
  Label1 = LabelAt(Panel1, VersionText, {111, 13}, FontOf(Arial, 16, true));
  Label2 = LabelAt(Panel1, QStringLiteral("Veltrom team"), {109, 36}, FontOf(Arial, 13));
  Label3 = LabelAt(Panel1, QStringLiteral("Questions and reports: the project's issue tracker"),
                   {108, 57}, FontOf(Arial, 13));

  Panel2 = PanelAt(this, QRect(8, 96, 321, 185));
  Label9 = LabelAt(Panel2, QStringLiteral("Calibration:"), {12, 11}, FontOf(SansSerif, 13));
  Label5 = LabelAt(Panel2, QStringLiteral("PPM '4' or 0 dB reference = "), {12, 30},
                   FontOf(Arial, 13));
  Edit1 = new QLineEdit(QStringLiteral(" -12"), Panel2);
  Edit1->setGeometry(196, 26, 36, 24);
  Edit1->setFont(FontOf(SansSerif, 13));
  Label7 = LabelAt(Panel2, QStringLiteral("dB"), {242, 30}, font());
  Label6 = LabelAt(Panel2, QStringLiteral("( eg.  SMPTE -20,  consumer -12 )  "), {16, 56}, font());
  Label13 = LabelAt(Panel2, QStringLiteral("Headroom = "), {192, 56}, FontOf(SansSerif, 13));
  Label14 = LabelAt(Panel2, QString(), {275, 56}, FontOf(SansSerif, 13, true));
  Label14->setMinimumWidth(40);

  GroupBox1 = new QGroupBox(QStringLiteral("  M-S Mode  "), Panel2);
  GroupBox1->setGeometry(8, 88, 265, 49);
  GroupBox1->setFont(FontOf(SansSerif, 13));
  RadioButton3 = CaptionLeft(new QRadioButton(QStringLiteral("M = (A+B) - 6dB"), GroupBox1),
                             QRect(24, 24, 97, 17), FontOf(SansSerif, 11));
  RadioButton4 = CaptionLeft(new QRadioButton(QStringLiteral("M = (A+B) - 3dB"), GroupBox1),
                             QRect(144, 24, 97, 17), FontOf(SansSerif, 11));
  CheckBox2 = CaptionLeft(new QCheckBox(QStringLiteral("Aways on top"), Panel2),
                          QRect(12, 149, 133, 20), FontOf(SansSerif, 13));
  CheckBox1 = CaptionLeft(new QCheckBox(QStringLiteral("Show AB - MS"), Panel2),
                          QRect(184, 152, 113, 17), FontOf(SansSerif, 13));

  Button1 = new OkButton(QStringLiteral("OK"), this);
  Button1->setGeometry(145, 288, 64, 25);
  Button1->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, [this] { SetModalResult(platform::mrOk); });

  // Edit1, CheckBox2, the matrix option, CheckBox1, OK.
  setTabOrder(Edit1, CheckBox2);
  setTabOrder(CheckBox2, RadioButton3);
  setTabOrder(RadioButton3, RadioButton4);
  setTabOrder(RadioButton4, CheckBox1);
  setTabOrder(CheckBox1, Button1);
}

void SettingsDialog::Fill(const MeterSettings& settings) {
  Label1->setText(VersionText);
  Edit1->setText(settings.cal);
  CheckBox1->setChecked(settings.ShowMS);
  CheckBox2->setChecked(settings.OnTop);
  (settings.Msix ? RadioButton3 : RadioButton4)->setChecked(true);
}

// Escape does not close the dialog: only OK and the title bar's button do.
void SettingsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  platform::Form::keyPressEvent(event);
}

}  // namespace veltrom::settings
