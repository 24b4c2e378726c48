// Veltrom: a stereo peak programme meter for the desktop.
#include "app/meter_window.h"
#include "platform/application.h"
#include "platform/registry.h"
#include "settings/settings_dialog.h"

int main(int argc, char** argv) {
  veltrom::platform::Application application(argc, argv);
  application.SetTitle(QStringLiteral("Veltrom"));
  veltrom::platform::Registry registry;
  veltrom::settings::SettingsDialog Form2;
  veltrom::app::MeterWindow Form1(Form2, registry);
  // The main window is created first: its creation loads the settings and
  // starts the capture; the buffer messages it posts wait for the loop,
  // which starts only once both windows exist.
  Form1.Create();
  Form2.Create();
  return application.Run(Form1);
}
