// Veltrom: a stereo peak programme meter for the desktop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/meter_window.h"
#include "platform/application.h"
#include "platform/registry.h"
#include "platform/signals/session_end.h"
#include "platform/sound_input.h"
#include "settings/settings_dialog.h"

namespace {

constexpr const char* Usage =
    "usage: veltrom [--help | --version]\n"
    "A stereo peak programme meter for the desktop, live from the sound server's\n"
    "default source. Right click on the meter for its settings; they are kept in\n"
    "$XDG_CONFIG_HOME/Brakmoor/Veltrom.reg.\n";

}  // namespace

int main(int argc, char** argv) {
  // The meter takes no arguments of its own but these two.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("veltrom %s\n", VELTROM_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(Usage, stdout);
    return 0;
  }
  // Before the application object, whose threads must inherit the signals
  // it takes over.
  veltrom::platform::SessionEnd sessionEnd;
  veltrom::platform::Application application(argc, argv);
  // The title is also the window's class ("Veltrom", the desktop entry's
  // StartupWMClass); the desktop file's name is the Wayland app id, by which
  // a desktop finds the entry's name and icon for the window.
  application.SetTitle(QStringLiteral("Veltrom"));
  QGuiApplication::setDesktopFileName(QStringLiteral("veltrom"));
  veltrom::platform::Registry registry;
  veltrom::settings::SettingsDialog settingsDialog;
  veltrom::app::MeterWindow meterWindow(settingsDialog, registry);
  // The meter window is created first: its creation loads the settings and
  // starts the capture; the buffers it is handed back wait for the loop,
  // which starts only once both windows exist.
  meterWindow.Create();
  settingsDialog.Create();
  sessionEnd.Watch({[&] { meterWindow.CloseAtSessionEnd(); },
                    [&] { return meterWindow.Closed(); },
                    [&] { meterWindow.KeepLastPosition(); }});
  const int status = application.Run(meterWindow);
  // Audio that came while no buffer was queued means the window fell behind
  // the sound input; long unattended runs ask for the total.
  if (const char* stats = std::getenv("VELTROM_CAPTURE_STATS");
      stats != nullptr && std::strcmp(stats, "1") == 0) {
    std::fprintf(stderr, "veltrom: capture dropped %llu bytes\n",
                 static_cast<unsigned long long>(
                     veltrom::platform::CurrentSoundInput().DroppedBytes()));
  }
  return status != 0 ? status : meterWindow.ExitStatus();
}
