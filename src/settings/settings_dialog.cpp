#include "app/settings_dialog.h"

namespace veltrom::app {

SettingsDialog::SettingsDialog(QWidget* parent)
    : platform::Form(parent), Edit1(new QLineEdit(this)), Label14(new QLabel(this)) {
  SetCaption(QStringLiteral(" Peak Programme Meter"));
  Edit1->setText(QStringLiteral(" -12"));
  Edit1->setGeometry(8 + 196, 96 + 26, 36, 24);
  Label14->setGeometry(8 + 275, 96 + 56, 50, 16);
}

}  // namespace veltrom::app
