// SPDX-License-Identifier: GPL-3.0-or-later
// Veltrom: a stereo peak programme meter for the desktop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/meter_window.h"
#include "platform/settings_file/registry.h"
#include "platform/signals/session_end.h"
#include "platform/sound/pulse_sound_input.h"
#include "platform/windows/application.h"
#include "settings/settings_dialog.h"
#include "settings/settings_store.h"

namespace {

constexpr const char* Usage =
    "usage: veltrom [--economy | --prompt] [--help | --version]\n"
    "A stereo peak programme meter for the desktop, live from the sound server's\n"
    "default source. Right click on the meter for its settings; they are kept in\n"
    "$XDG_CONFIG_HOME/Brakmoor/Veltrom.reg.\n"
    "\n"
    "  --economy  record in 100 ms blocks: the needles lag by up to about 0.1 s,\n"
    "             for less work of the sound server (also \"Economy\"=dword:00000001\n"
    "             in the settings file)\n"
    "  --prompt   record in 37.5 ms blocks, whatever the settings file says (the\n"
    "             default)\n";

// Blocks of the sound server, in meter buffers of 12.5 ms.
constexpr int PromptBlockBuffers = 3;
constexpr int EconomyBlockBuffers = 8;

}  // namespace

int main(int argc, char** argv) {
  std::optional<bool> economy;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--version") {
      std::printf("veltrom %s\n", VELTROM_VERSION);
      return 0;
    }
    if (argument == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (argument == "--economy" || argument == "--prompt") {
      economy = argument == "--economy";
      continue;
    }
    // Qt's own options (-platform, -display, ...) pass through.
    if (argument.starts_with("--")) {
      std::fprintf(stderr, "veltrom: unknown option %s\n%s", argv[i], Usage);
      return 2;
    }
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
  if (!economy) economy = veltrom::settings::LoadEconomy(registry);
  veltrom::platform::RecordStream stream;
  stream.blockBuffers = *economy ? EconomyBlockBuffers : PromptBlockBuffers;
  veltrom::platform::PulseSoundInput input(stream);
  veltrom::settings::SettingsDialog settingsDialog;
  veltrom::app::MeterWindow meterWindow(settingsDialog, registry, input);
  // The meter window is created first: its creation loads the settings and
  // starts the capture; the buffers come once the loop runs, which starts
  // only once both windows exist.
  meterWindow.Create();
  settingsDialog.Create();
  sessionEnd.Watch({[&] { meterWindow.CloseAtSessionEnd(); },
                    [&] { return meterWindow.Closed(); },
                    [&] { meterWindow.KeepLastPosition(); }});
  meterWindow.ShowCentred();
  const int status = application.exec();
  // Long unattended runs ask what was metered and what was lost.
  if (const char* stats = std::getenv("VELTROM_CAPTURE_STATS");
      stats != nullptr && std::strcmp(stats, "1") == 0) {
    const auto& counts = meterWindow.Counts();
    const std::chrono::duration<double> recorded =
        counts.last - counts.first + std::chrono::microseconds(12'500);
    std::fprintf(stderr, "veltrom: buffers metered %llu, missing %llu, in %.3f s of recording\n",
                 static_cast<unsigned long long>(counts.metered),
                 static_cast<unsigned long long>(counts.missing),
                 counts.metered + counts.missing > 0 ? recorded.count() : 0.0);
    std::fprintf(stderr, "veltrom: capture dropped %llu bytes\n",
                 static_cast<unsigned long long>(input.DroppedBytes()));
  }
  return status != 0 ? status : meterWindow.ExitStatus();
}
