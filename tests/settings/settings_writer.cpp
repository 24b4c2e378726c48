// SPDX-License-Identifier: GPL-3.0-or-later
// Saves two sets of settings in turn, for ever, the way the meter saves them:
// the dialog's values as on OK, then the position as at close. It is there to
// be killed in the middle of a save.
//
//   settings_writer FILE
//
// After each save prints "saved MICROSECONDS", the time the save took, so that
// a kill can be aimed into the next one whatever the machine's pace. Ends only
// on a failed save (exit status 1, the error on stderr) or a signal.
#include "alternating_settings.h"

#include "platform/settings_file/registry.h"
#include "settings/settings_store.h"

#include <QString>

#include <chrono>
#include <functional>
#include <iostream>

namespace {

void SaveAndReport(const std::function<void()>& save) {
  const auto start = std::chrono::steady_clock::now();
  save();
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "saved " << std::chrono::duration_cast<std::chrono::microseconds>(took).count()
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrom;
  if (argc != 2) {
    std::cerr << "usage: settings_writer FILE\n";
    return 2;
  }
  platform::Registry registry(QString::fromLocal8Bit(argv[1]));
  try {
    for (;;) {
      for (const settings::MeterSettings& settings : settings::testing::AlternatingSettings) {
        SaveAndReport([&] { settings::SaveDialogSettings(registry, settings); });
        SaveAndReport([&] { settings::SavePosition(registry, settings.left, settings.top); });
      }
    }
  } catch (const platform::RegistryError& error) {
    std::cerr << "settings_writer: " << error.what() << '\n';
    return 1;
  }
}
