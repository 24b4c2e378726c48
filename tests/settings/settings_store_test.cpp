// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store as the meter uses it: what a run starts with for every
// state the file can be in, what the dialog and the final close leave in the
// file, and that a file we cannot understand is never replaced.
#include "registry_file_support.h"
#include "settings/settings_store.h"

#include "platform/settings_file/registry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The tests put exact bytes, a folder or nothing at a path in a temporary folder, run a load or a
// save through a Registry on that path, and compare the settings or the bytes left there with
// constants. AllStored and Stored hold the same values as file text and as a struct, so a row can
// change one line of the first and one field of the second. Saves are also checked for how often
// they replace the file and for what they leave when they throw. Each printer stands in its type's
// namespace, where GoogleTest's lookup finds it.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << bytes.toStdString() << '"';
}

namespace veltrom::settings {

// Has to stay outside the unnamed namespace below, which argument-dependent lookup would not
// search. The quotes around cal make its leading space visible in a failure.
void PrintTo(const MeterSettings& s, std::ostream* os) {
  *os << "{cal \"" << s.cal.toStdString() << "\", amber " << s.amber << ", OnTop " << s.onTop
      << ", ShowMS " << s.showStrip << ", Msix " << s.msix << ", left " << s.left << ", top "
      << s.top << '}';
}

namespace {

using platform::testing::ErrorOf;
using platform::testing::ReadAll;
using platform::testing::WriteAll;

using platform::Registry;
using platform::RegistryError;

// Ends with a newline so that value lines can be appended directly. A saved file also ends with a
// blank line, which is why the expected results below add one more "\n".
const QByteArray Header = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n";

// Every value stored, each different from the fallback it would get when
// missing, so that a row dropping one value shows exactly that fallback.
const QByteArray CalLine = "\"cal\"=\" -12\"\n";
const QByteArray AmberLine = "\"amber\"=dword:00000000\n";
const QByteArray OnTopLine = "\"OnTop\"=dword:00000001\n";
const QByteArray ShowMSLine = "\"ShowMS\"=dword:00000000\n";
const QByteArray MsixLine = "\"Msix\"=dword:00000000\n";
// The digits are hexadecimal: 64 is 6 * 16 + 4 = 100, and the 32 of top is 3 * 16 + 2 = 50.
const QByteArray LeftLine = "\"left\"=dword:00000064\n";
const QByteArray TopLine = "\"top\"=dword:00000032\n";
// OnTop stands before ShowMS here, while a first dialog save writes it after ShowMS. That
// difference lets the dialog test tell replacing in place from writing anew.
const QByteArray AllStored =
    Header + CalLine + AmberLine + OnTopLine + ShowMSLine + MsixLine + LeftLine + TopLine;
// What AllStored loads as; a change to one of the two needs the same change in the other.
const MeterSettings Stored{.cal = QStringLiteral(" -12"), .amber = false, .onTop = true,
                           .showStrip = false, .msix = false, .left = 100, .top = 50};

// A key that opens but holds nothing: every value takes its fallback.
const MeterSettings FirstRun{.cal = QStringLiteral(" 0"), .amber = true, .onTop = false,
                             .showStrip = true, .msix = true, .left = 200, .top = 200};
// A key that cannot be opened: nothing is read, the start values stay. OnTop,
// ShowMS and the position differ from FirstRun on purpose.
const MeterSettings CannotOpen{.cal = QStringLiteral(" 0"), .amber = true, .onTop = true,
                               .showStrip = false, .msix = true, .left = 0, .top = 0};

// Takes the settings by value, so the change is made to a copy and the shared constants keep their
// values for later rows.
MeterSettings With(MeterSettings settings, const std::function<void(MeterSettings&)>& change) {
  change(settings);
  return settings;
}

// Copies first because replace edits in place. The line must match AllStored exactly, newline
// included; otherwise nothing is removed and the row tests the full file.
QByteArray Without(const QByteArray& line) { return QByteArray(AllStored).replace(line, ""); }

// The literal is split after \x7f because E is a hexadecimal digit and would be read as part of
// the escape.
const char Garbage[] = "\x7f" "ELF\x02\x01\x01\0\0\xff\xfe[\"=\n\n\"";
// The length is given because the bytes include zeros, where a plain C string would end; the 1
// taken off is the literal's own terminator.
const QByteArray GarbageFile(Garbage, sizeof Garbage - 1);

// Counts the times a file is put in place, as a save does (by a rename onto
// it, or a first link), by watching its folder, which must exist.
class Replacements {
 public:
  // Non-blocking, so that Take can drain the queue and return instead of waiting for an event that
  // may never come. The name is kept in its encoded form because inotify reports names as bytes.
  explicit Replacements(const QString& filePath)
      : name_(QFile::encodeName(QFileInfo(filePath).fileName())),
        watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(watch_, 0);
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    // Watches the folder, since a watch on the file would stay with the old inode after a rename
    // replaced it. IN_CREATE reports a link and IN_MOVED_TO a rename; writing into the existing
    // file raises neither.
    EXPECT_GE(inotify_add_watch(watch_, folder.constData(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~Replacements() {
    if (watch_ >= 0) close(watch_);
  }
  // A copy would close the same descriptor a second time.
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;

  // Those since the watch began or the last call.
  int Take() {
    int count = 0;
    // Aligned because the bytes are read through an inotify_event pointer. One read can return
    // several events, but never part of one.
    alignas(inotify_event) char buffer[4096];
    ssize_t size = 0;
    // Ends when read returns -1, which it does on an empty queue because the descriptor is
    // non-blocking.
    while ((size = read(watch_, buffer, sizeof buffer)) > 0) {
      for (const char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // The folder also reports other names, such as a temporary file's, and these are not
        // counted. The name is padded with zeros, and the comparison stops at the first.
        if (event->len > 0 && name_ == event->name) ++count;
        // Events vary in size: len covers the name with its padding, so this lands on the next
        // header.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  QByteArray name_;
  int watch_;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The Brakmoor folder does not exist when a test starts, so a first save has to make it.
  QString FilePath() const { return dir_.filePath(QStringLiteral("Brakmoor/Veltrom.reg")); }

  // As a later run of the program sees the file.
  MeterSettings LoadAgain() const {
    // A new Registry, so that the result depends on the file and not on the object that did the
    // saving.
    Registry registry(FilePath());
    return LoadSettings(registry);
  }

  // GoogleTest makes a new fixture for each test, so no test sees another's file.
  QTemporaryDir dir_;
};

TEST_F(SettingsStoreTest, LoadGivesEachMissingOrMistypedValueItsFallback) {
  struct Case {
    const char* what;
    std::optional<QByteArray> file;  // none: no file at all
    MeterSettings expected;
  };
  const std::vector<Case> cases = {
      {"no file at all is a first run", std::nullopt, FirstRun},
      {"an empty key is a first run", Header, FirstRun},
      {"every value stored is read back", AllStored, Stored},
      {"a missing cal becomes \" 0\"", Without(CalLine),
       With(Stored, [](auto& s) { s.cal = QStringLiteral(" 0"); })},
      {"an empty cal becomes \" 0\"", QByteArray(AllStored).replace(CalLine, "\"cal\"=\"\"\n"),
       With(Stored, [](auto& s) { s.cal = QStringLiteral(" 0"); })},
      {"a cal that is not a number is loaded unchanged, checked by whoever uses it",
       QByteArray(AllStored).replace(CalLine, "\"cal\"=\"loud\"\n"),
       With(Stored, [](auto& s) { s.cal = QStringLiteral("loud"); })},
      {"a missing amber is set", Without(AmberLine),
       With(Stored, [](auto& s) { s.amber = true; })},
      {"a missing OnTop is clear", Without(OnTopLine),
       With(Stored, [](auto& s) { s.onTop = false; })},
      {"a missing ShowMS is set", Without(ShowMSLine),
       With(Stored, [](auto& s) { s.showStrip = true; })},
      {"a missing Msix is set", Without(MsixLine), With(Stored, [](auto& s) { s.msix = true; })},
      {"a missing left is 200", Without(LeftLine), With(Stored, [](auto& s) { s.left = 200; })},
      {"a missing top is 200", Without(TopLine), With(Stored, [](auto& s) { s.top = 200; })},
      {"flags stored as text are not parsed: each takes its fallback, and the values after "
       "them are still read",
       Header + CalLine + "\"amber\"=\"0\"\n\"OnTop\"=\"1\"\n\"ShowMS\"=\"0\"\n\"Msix\"=\"0\"\n" +
           LeftLine + TopLine,
       With(Stored,
            [](auto& s) {
              // All four are the opposite of what the text would give if parsed: "0" would clear
              // amber, yet it ends up set.
              s.amber = true;
              s.onTop = false;
              s.showStrip = true;
              s.msix = true;
            })},
      {"a position stored as text is 200",
       Header + CalLine + AmberLine + OnTopLine + ShowMSLine + MsixLine +
           "\"left\"=\"100\"\n\"top\"=\"50\"\n",
       With(Stored,
            [](auto& s) {
              // Parsing the text would give 100 and 50, the same as Stored, so 200 can only be the
              // fallback.
              s.left = 200;
              s.top = 200;
            })},
      {"any non-zero flag is set",
       Header + CalLine +
           "\"amber\"=dword:00000007\n\"OnTop\"=dword:00000007\n\"ShowMS\"=dword:00000007\n"
           "\"Msix\"=dword:00000007\n" +
           LeftLine + TopLine,
       With(Stored,
            [](auto& s) {
              s.amber = s.onTop = s.showStrip = s.msix = true;
            })},
      {"OnTop as the dialog saves it, in lower case, is found",
       QByteArray(AllStored).replace(OnTopLine, "\"ontop\"=dword:00000001\n"), Stored},
      {"a window left or above the screen comes back there",
       QByteArray(AllStored)
           .replace(LeftLine, "\"left\"=dword:fffffffb\n")
           .replace(TopLine, "\"top\"=dword:ffffff9c\n"),
       With(Stored,
            [](auto& s) {
              // The stored words are read as signed 32-bit numbers: fffffffb is 2^32 - 5, so -5,
              // and ffffff9c is 2^32 - 100, so -100.
              s.left = -5;
              s.top = -100;
            })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's file, which would otherwise be loaded by a row that has none.
    QFile::remove(FilePath());
    if (c.file) WriteAll(FilePath(), *c.file);
    Registry registry(FilePath());
    EXPECT_EQ(LoadSettings(registry), c.expected);
    // The load must close the key it opened, since the same Registry may be used again.
    EXPECT_FALSE(registry.HasCurrentKey());
    // Loading never writes: a first run leaves no file behind.
    if (c.file)
      EXPECT_EQ(ReadAll(FilePath()), *c.file);
    else
      EXPECT_FALSE(QFileInfo::exists(FilePath()));
  }
}

TEST_F(SettingsStoreTest, LoadKeepsTheStartValuesWhenTheKeyCannotBeOpened) {
  struct Case {
    const char* what;
    QByteArray file;
  };
  // The cut takes "32" and the newline off the top line. The values before it are complete, yet
  // none may be used: left is expected to be 0, not 100.
  const std::vector<Case> cases = {
      {"a file that is not a registry export", GarbageFile},
      {"a file cut short inside a value", AllStored.left(AllStored.size() - 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(FilePath(), c.file);
    Registry registry(FilePath());
    EXPECT_EQ(LoadSettings(registry), CannotOpen);
    EXPECT_EQ(ReadAll(FilePath()), c.file);
  }
}

// A folder stands at the file's path. That must not pass for a missing file, which would give
// FirstRun, with OnTop clear and the position at 200.
TEST_F(SettingsStoreTest, LoadKeepsTheStartValuesWhenTheFileCannotBeRead) {
  ASSERT_TRUE(QDir().mkpath(FilePath()));
  Registry registry(FilePath());
  EXPECT_EQ(LoadSettings(registry), CannotOpen);
  EXPECT_TRUE(QFileInfo(FilePath()).isDir());
}

// Unlike a mistyped flag or position, a mistyped cal has no fallback: the load throws, and must
// still close the key on the way out.
TEST_F(SettingsStoreTest, LoadThrowsForACalThatIsNotText) {
  WriteAll(FilePath(), QByteArray(AllStored).replace(CalLine, "\"cal\"=dword:0000000c\n"));
  Registry registry(FilePath());
  EXPECT_EQ(ErrorOf([&] { LoadSettings(registry); }), "Invalid data type for 'cal'");
  EXPECT_FALSE(registry.HasCurrentKey());
}

TEST_F(SettingsStoreTest, DialogSaveWritesInItsOrderAndOnTopInLowerCase) {
  // The position 7, 8 must not reach the file, because the dialog's save does not write it.
  const MeterSettings saved{.cal = QStringLiteral(" -18"), .amber = false, .onTop = true,
                            .showStrip = false, .msix = true, .left = 7, .top = 8};
  struct Case {
    const char* what;
    std::optional<QByteArray> before;
    QByteArray after;
  };
  const std::vector<Case> cases = {
      {"on a first run the values follow the order they are written in", std::nullopt,
       Header +
           "\"cal\"=\" -18\"\n\"amber\"=dword:00000000\n\"ShowMS\"=dword:00000000\n"
           "\"ontop\"=dword:00000001\n\"Msix\"=dword:00000001\n\n"},
      {"stored values are replaced where they stand, OnTop renamed to lower case, and the "
       "position is left alone",
       AllStored,
       Header +
           "\"cal\"=\" -18\"\n\"amber\"=dword:00000000\n\"ontop\"=dword:00000001\n"
           "\"ShowMS\"=dword:00000000\n\"Msix\"=dword:00000001\n" +
           LeftLine + TopLine + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(FilePath());
    if (c.before) WriteAll(FilePath(), *c.before);
    Registry registry(FilePath());
    SaveDialogSettings(registry, saved);
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(ReadAll(FilePath()), c.after);
  }
}

// The settings hold flags as bool, so the 7 is lost on loading and the save writes 1.
TEST_F(SettingsStoreTest, FlagsLoadedFromAnyNonZeroAreSavedAsOne) {
  WriteAll(FilePath(), Header + "\"amber\"=dword:00000007\n\"OnTop\"=dword:00000007\n");
  Registry registry(FilePath());
  SaveDialogSettings(registry, LoadSettings(registry));
  const QByteArray file = ReadAll(FilePath());
  EXPECT_TRUE(file.contains("\"amber\"=dword:00000001\n")) << file.toStdString();
  EXPECT_TRUE(file.contains("\"ontop\"=dword:00000001\n")) << file.toStdString();
}

TEST_F(SettingsStoreTest, WhatIsSavedIsWhatTheNextRunLoads) {
  const std::vector<MeterSettings> cases = {
      Stored,
      FirstRun,
      {.cal = QStringLiteral("+4.5 \"x\" C:\\"), .amber = true, .onTop = true, .showStrip = true,
       .msix = false, .left = -5, .top = -100},
      {.cal = QStringLiteral("-20"), .amber = false, .onTop = false, .showStrip = false,
       .msix = false, .left = 0, .top = 0},
  };
  // The file is kept between cases, so a value that a save failed to write would show up as the
  // one left by the case before, wherever the two differ.
  for (const MeterSettings& settings : cases) {
    SCOPED_TRACE(testing::PrintToString(settings));
    Registry registry(FilePath());
    SaveDialogSettings(registry, settings);
    // Both saves are needed for a full round trip: the dialog's leaves out the position, and this
    // one writes nothing else.
    SavePosition(registry, settings.left, settings.top);
    EXPECT_EQ(LoadAgain(), settings);
  }
}

TEST_F(SettingsStoreTest, PositionIsSavedLeftThenTop) {
  struct Case {
    const char* what;
    std::optional<QByteArray> before;
    QByteArray after;
  };
  const std::vector<Case> cases = {
      {"on a first run only the position is written, left first", std::nullopt,
       Header + "\"left\"=dword:fffffffb\n\"top\"=dword:ffffff9c\n\n"},
      {"stored positions are replaced where they stand and the rest is left alone", AllStored,
       Header + CalLine + AmberLine + OnTopLine + ShowMSLine + MsixLine +
           "\"left\"=dword:fffffffb\n\"top\"=dword:ffffff9c\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(FilePath());
    if (c.before) WriteAll(FilePath(), *c.before);
    Registry registry(FilePath());
    SavePosition(registry, -5, -100);
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(ReadAll(FilePath()), c.after);
    const MeterSettings loaded = LoadAgain();
    EXPECT_EQ(loaded.left, -5);
    EXPECT_EQ(loaded.top, -100);
  }
}

// A kill in the middle of a save must leave the settings of before or after,
// never a mix: however many values a save writes, the file is replaced once.
TEST_F(SettingsStoreTest, EachSaveReplacesTheFileOnce) {
  struct Case {
    const char* what;
    std::optional<QByteArray> before;
    std::function<void(Registry&)> save;
  };
  const std::vector<Case> cases = {
      {"dialog, first run", std::nullopt, [](Registry& r) { SaveDialogSettings(r, Stored); }},
      {"dialog, over stored settings", AllStored,
       [](Registry& r) { SaveDialogSettings(r, FirstRun); }},
      {"position, first run", std::nullopt, [](Registry& r) { SavePosition(r, 1, 2); }},
      {"position, over stored settings", AllStored, [](Registry& r) { SavePosition(r, 1, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(FilePath());
    // The watch needs an existing folder, and on a first run nothing has made it yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FilePath()).absolutePath()));
    if (c.before) WriteAll(FilePath(), *c.before);
    // Starts after the set-up has written its file, so that only the save is counted.
    Replacements replacements(FilePath());
    Registry registry(FilePath());
    c.save(registry);
    EXPECT_EQ(replacements.Take(), 1);
  }
}

// Each save names the first value it could not write, closes the key, and
// leaves whatever file there was exactly as it found it.
TEST_F(SettingsStoreTest, SavesThatCannotWriteThrowForTheirFirstValue) {
  struct Case {
    const char* what;
    std::function<QString(const QTemporaryDir&)> prepare;  // gives the file's path
  };
  const std::vector<Case> cases = {
      {"a folder that cannot be made, its parent being a file",
       [](const QTemporaryDir& dir) {
         // The QFile closes when the lambda returns and leaves an ordinary file where the path
         // needs a folder.
         QFile blocker(dir.filePath(QStringLiteral("Brakmoor")));
         EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
         return dir.filePath(QStringLiteral("Brakmoor/Veltrom.reg"));
       }},
      {"a file that is not a registry export",
       [](const QTemporaryDir& dir) {
         const QString path = dir.filePath(QStringLiteral("Veltrom.reg"));
         WriteAll(path, GarbageFile);
         return path;
       }},
      {"a folder where the file should be",
       [](const QTemporaryDir& dir) {
         const QString path = dir.filePath(QStringLiteral("Veltrom.reg"));
         EXPECT_TRUE(QDir().mkpath(path));
         return path;
       }},
  };
  struct Save {
    const char* what;
    std::function<void(Registry&)> save;
    std::string message;
  };
  // The messages show the write order: cal is the dialog's first value and left the position's.
  const std::vector<Save> saves = {
      {"dialog", [](Registry& r) { SaveDialogSettings(r, Stored); },
       "Failed to set data for 'cal'"},
      {"position", [](Registry& r) { SavePosition(r, 1, 2); }, "Failed to set data for 'left'"},
  };
  for (const Case& c : cases) {
    for (const Save& s : saves) {
      SCOPED_TRACE(std::string(c.what) + ", " + s.what);
      // A new folder for each pair, because the set-ups clash: one makes Brakmoor a file, another
      // makes Veltrom.reg a folder.
      const QTemporaryDir dir;
      const QString path = c.prepare(dir);
      const QByteArray before = ReadAll(path);
      Registry registry(path);
      EXPECT_EQ(ErrorOf([&] { s.save(registry); }), s.message);
      EXPECT_FALSE(registry.HasCurrentKey());
      EXPECT_EQ(ReadAll(path), before);
    }
  }
}

// The one write that can fail on its own: a calibration the file cannot hold.
// The flags after it could all be written, so a save that went on past the
// failure would change the file.
TEST_F(SettingsStoreTest, DialogSaveStopsAtTheFirstFailingWrite) {
  WriteAll(FilePath(), AllStored);
  Registry registry(FilePath());
  // FirstRun has the opposite of every flag in AllStored, so any flag written after the failed cal
  // would show in the final comparison.
  const MeterSettings saved = With(FirstRun, [](auto& s) { s.cal = QStringLiteral("-1\n2"); });
  EXPECT_EQ(ErrorOf([&] { SaveDialogSettings(registry, saved); }), "Failed to set data for 'cal'");
  EXPECT_FALSE(registry.HasCurrentKey());
  EXPECT_EQ(ReadAll(FilePath()), AllStored);
}

}  // namespace
}  // namespace veltrom::settings
