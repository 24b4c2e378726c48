// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_store.h"

namespace veltrom::settings {
namespace {

// Closes the key however the scope is left, so a throwing read or write never
// leaves the registry holding a key the next OpenKey would silently replace.
class OpenedKey {
 public:
  explicit OpenedKey(platform::Registry& registry) : registry_(registry) {
    // The outcome is deliberately ignored: a key that could not be opened
    // reads as empty and makes every write throw, which is how the callers
    // learn of it.
    opened_ = registry_.OpenKey(SettingsKey, true);
  }
  ~OpenedKey() { registry_.CloseKey(); }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;

  bool Opened() const { return opened_; }

 private:
  platform::Registry& registry_;
  bool opened_ = false;
};

// Each value is read on its own so that one bad entry does not cost the rest.
template <typename Read, typename Field>
void ReadOr(Read read, Field& field, Field fallback) {
  try {
    field = read();
  } catch (const platform::RegistryReadError&) {
    field = fallback;
  }
}

}  // namespace

MeterSettings StartValues() {
  MeterSettings settings;
  settings.onTop = true;
  settings.amber = true;
  settings.msix = true;
  return settings;
}

MeterSettings LoadSettings(platform::Registry& registry) {
  // The start values survive only when the key cannot be opened at all; a
  // key that opens gives each missing value its fallback instead.
  MeterSettings settings = StartValues();
  {
    const OpenedKey key(registry);
    if (key.Opened()) {
      const auto flag = [&](const char* name) {
        return [&registry, name] { return registry.ReadBool(QString::fromLatin1(name)); };
      };
      const auto integer = [&](const char* name) {
        return [&registry, name] { return registry.ReadInteger(QString::fromLatin1(name)); };
      };
      // Not guarded: a calibration of the wrong type is reported, not guessed.
      settings.cal = registry.ReadString(QStringLiteral("cal"));
      ReadOr(flag("amber"), settings.amber, true);
      ReadOr(flag("OnTop"), settings.onTop, false);
      ReadOr(flag("ShowMS"), settings.showStrip, true);
      ReadOr(flag("Msix"), settings.msix, true);
      ReadOr(integer("left"), settings.left, 200);
      ReadOr(integer("top"), settings.top, 200);
    }
  }
  if (settings.cal.isEmpty()) settings.cal = QStringLiteral(" 0");
  return settings;
}

bool LoadEconomy(platform::Registry& registry) {
  bool economy = false;
  const OpenedKey key(registry);
  if (key.Opened()) ReadOr([&registry] { return registry.ReadBool(QStringLiteral("Economy")); }, economy, false);
  return economy;
}

// Each save reaches the file in one replacement, so that a crash or a kill
// in the middle of it leaves the settings of before or after, never a mix.
void SaveDialogSettings(platform::Registry& registry, const MeterSettings& settings) {
  const OpenedKey key(registry);
  registry.WriteTogether([&] {
    registry.WriteString(QStringLiteral("cal"), settings.cal);
    registry.WriteBool(QStringLiteral("amber"), settings.amber);
    registry.WriteBool(QStringLiteral("ShowMS"), settings.showStrip);
    // Lower case as the settings have always been saved; names are
    // case-insensitive, so LoadSettings still finds it as "OnTop".
    registry.WriteBool(QStringLiteral("ontop"), settings.onTop);
    registry.WriteBool(QStringLiteral("Msix"), settings.msix);
  });
}

void SavePosition(platform::Registry& registry, qint32 left, qint32 top) {
  const OpenedKey key(registry);
  registry.WriteTogether([&] {
    registry.WriteInteger(QStringLiteral("left"), left);
    registry.WriteInteger(QStringLiteral("top"), top);
  });
}

}  // namespace veltrom::settings
