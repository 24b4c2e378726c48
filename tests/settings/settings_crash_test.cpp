// SPDX-License-Identifier: GPL-3.0-or-later
// Kills settings_writer at random moments while it saves the meter's settings,
// over and over, and checks that every kill leaves the file as one of its
// saves left it, whole: never some values of one save and some of the one
// before, which the next run would load as settings nobody chose.
//
// Each kill waits for a random number of saves, then for a random part of
// the time a save takes, so that kills fall all through the saves and
// between them at any pace (a sanitizer build, a loaded machine). The random
// numbers are seeded; the seed is printed, and VELTROM_CRASH_SEED=N repeats
// the same choices.
#include "alternating_settings.h"
#include "registry_file_support.h"

#include "platform/settings_file/registry.h"
#include "settings/settings_store.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace veltrom::settings {
namespace {

using platform::Registry;
using platform::testing::ReadAll;
using platform::testing::WriteAll;
using testing::AlternatingSettings;

constexpr int Kills = 200;
// Up to two turns of the writer (a turn is four saves: the dialog's and the
// position for each set of settings), so that kills fall in every save it
// makes, and before the first.
constexpr int MostSavesBeforeAKill = 8;

// The file before the writer runs, as the meter saved it, and unlike both of
// the writer's settings in calibration and position.
const MeterSettings Initial{.cal = QStringLiteral(" 0"), .amber = true, .onTop = false,
                            .showStrip = true, .msix = true, .left = 200, .top = 200};

std::string NameOf(const MeterSettings& settings) {
  if (settings == AlternatingSettings[0]) return "first";
  if (settings == AlternatingSettings[1]) return "second";
  return "initial";
}

// A file a kill may leave, and what the next run loads from it.
struct CompleteSave {
  std::string what;
  QByteArray file;
  MeterSettings settings;
  int kills = 0;  // how many kills left it
};

// Every file the writer's saves leave, found by making the same saves, in the
// same order, on a file of our own: the initial file, and the file after each
// save until they repeat.
std::vector<CompleteSave> CompleteSaves(const QString& scratchPath, const QByteArray& initialFile) {
  WriteAll(scratchPath, initialFile);
  std::vector<CompleteSave> saves = {{"initial", initialFile, Initial}};
  Registry registry(scratchPath);
  const auto record = [&](const MeterSettings& dialogFrom, const MeterSettings& positionFrom) {
    MeterSettings expected = dialogFrom;
    expected.left = positionFrom.left;
    expected.top = positionFrom.top;
    EXPECT_EQ(LoadSettings(registry), expected);
    const QByteArray file = ReadAll(scratchPath);
    if (std::ranges::none_of(saves, [&](const CompleteSave& s) { return s.file == file; }))
      saves.push_back({"dialog of " + NameOf(dialogFrom) + ", position of " + NameOf(positionFrom),
                       file, expected});
  };
  MeterSettings positionFrom = Initial;
  for (int turn = 0; turn < 2; ++turn) {
    for (const MeterSettings& settings : AlternatingSettings) {
      SaveDialogSettings(registry, settings);
      record(settings, positionFrom);
      SavePosition(registry, settings.left, settings.top);
      positionFrom = settings;
      record(settings, positionFrom);
    }
  }
  return saves;
}

unsigned Seed() {
  bool given = false;
  const unsigned seed = qgetenv("VELTROM_CRASH_SEED").toUInt(&given);
  return given ? seed : std::random_device{}();
}

// QSaveFile's name for the file it writes aside; one is left behind when the
// kill falls between its link and its rename.
bool IsSaveFileLeftover(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^Veltrom\\.reg\\.[A-Za-z0-9]{6}$"));
  return pattern.match(name).hasMatch();
}

TEST(SettingsCrashTest, AKillDuringSavesLeavesTheFileOfOneWholeSave) {
  const unsigned seed = Seed();
  std::cout << "seed " << seed << " (VELTROM_CRASH_SEED=" << seed << " repeats it)\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> savesBeforeAKill(0, MostSavesBeforeAKill);
  std::uniform_real_distribution<double> partOfASave(0.0, 1.0);
  // The time the writer's last save took; a guess until it has said.
  std::chrono::microseconds saveTime(1000);

  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString scratchPath = dir.filePath(QStringLiteral("scratch/Veltrom.reg"));
  QByteArray initialFile;
  {
    Registry registry(scratchPath);
    SaveDialogSettings(registry, Initial);
    SavePosition(registry, Initial.left, Initial.top);
    initialFile = ReadAll(scratchPath);
  }
  std::vector<CompleteSave> saves = CompleteSaves(scratchPath, initialFile);
  ASSERT_EQ(saves.size(), 6u) << "the writer's saves should leave six different files";

  const QString folder = dir.filePath(QStringLiteral("Brakmoor"));
  const QString path = folder + QStringLiteral("/Veltrom.reg");
  int torn = 0;
  QByteArray firstTorn;
  QStringList leftovers;
  for (int kill = 0; kill < Kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
    WriteAll(path, initialFile);

    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(SETTINGS_WRITER), {path});
    for (int saves = savesBeforeAKill(random); saves > 0; --saves) {
      while (!writer.canReadLine()) ASSERT_TRUE(writer.waitForReadyRead(-1)) << "the writer ended";
      const QList<QByteArray> said = writer.readLine().trimmed().split(' ');
      ASSERT_EQ(said.size(), 2);
      saveTime = std::chrono::microseconds(said[1].toLongLong());
    }
    std::this_thread::sleep_for(saveTime * partOfASave(random));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(-1));
    // A writer that ended by itself failed a save, and said why on stderr.
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);

    const QByteArray file = ReadAll(path);
    const auto found =
        std::ranges::find_if(saves, [&](const CompleteSave& s) { return s.file == file; });
    if (found == saves.end()) {
      if (torn++ == 0) firstTorn = file;
    } else {
      ++found->kills;
      Registry registry(path);
      EXPECT_EQ(LoadSettings(registry), found->settings) << found->what;
    }

    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot)) {
      if (name == QStringLiteral("Veltrom.reg") || leftovers.contains(name)) continue;
      EXPECT_TRUE(IsSaveFileLeftover(name)) << "unexpected " << name.toStdString();
      leftovers.append(name);
    }
  }

  std::cout << "files left by " << Kills << " kills:\n";
  for (const CompleteSave& s : saves) std::cout << "  " << s.kills << "  " << s.what << '\n';
  std::cout << "  " << torn << "  torn\n";
  std::cout << "temporary files left behind: " << leftovers.size() << '\n';

  EXPECT_EQ(torn, 0) << "the first torn file:\n" << firstTorn.toStdString();
  // Kills that all fell before the first save would prove nothing.
  EXPECT_LT(saves.front().kills, Kills) << "no kill fell after a save";
}

}  // namespace
}  // namespace veltrom::settings
