// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: what reaches the file, what comes back from it, and that
// a file we cannot understand is never replaced.
#include "registry_file_support.h"
#include "platform/settings_file/registry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the global
// namespace, where Qt declares its types. Inside the namespace below they would not be found for a
// QByteArray.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << bytes.toStdString() << '"';
}

namespace veltrom::platform {
namespace {

using testing::ErrorOf;
using testing::ReadAll;
using testing::WriteAll;

// The trailing backslash is kept on purpose: OpenKey has to drop it, and neither CurrentPath nor
// the section header in the file shows it.
const QString KeyPath = QStringLiteral("Software\\Brakmoor\\Veltrom\\");

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own
// and no settings file.
class RegistryTest : public ::testing::Test {
 protected:
  // The folder "Brakmoor" is not made here. Tests rely on that to see that the store creates it at
  // the first write and not before.
  QString FilePath() const { return dir_.filePath(QStringLiteral("Brakmoor/Veltrom.reg")); }

  // A fresh object on the settings key, as a later run of the program sees it.
  std::unique_ptr<Registry> Reopen() const {
    auto registry = std::make_unique<Registry>(FilePath());
    // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. The object comes back even when the key did not open.
    EXPECT_TRUE(registry->OpenKey(KeyPath, true));
    return registry;
  }

  QTemporaryDir dir_;
};

// Every save puts a new file in place, on a new inode, so an inode that has
// not changed means the file has not been replaced.
ino_t InodeOf(const QString& path) {
  // The keyword `struct` is needed, since the function `stat` hides the type of the same name.
  struct stat info {};
  // A path that cannot be looked up gives 0, so a file that has vanished also counts as a changed
  // inode.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The message of whatever `action` throws.
std::string AnyErrorOf(const std::function<void()>& action) {
  // Wider than ErrorOf, which catches only RegistryError: the group tests also let a plain
  // std::runtime_error pass through the store. When nothing is thrown the returned text matches no
  // expected message, so the comparison fails.
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST_F(RegistryTest, TextRoundTripsExactly) {
  // Texts that a careless writer or reader would damage. `C:\dir\` ends in a backslash that, left
  // unescaped, would turn the closing quote into part of the text; the fifth mixes escaped quotes
  // and backslashes; others would suffer from trimming or from a narrow encoding.
  const std::vector<QString> texts = {
      QStringLiteral(" 0"),
      QString(),
      QStringLiteral("say \"hi\""),
      QStringLiteral("C:\\dir\\"),
      QStringLiteral("\\\"\\\\\""),
      QStringLiteral("  padded  "),
      QStringLiteral("Größe ±3 dB ✓ 日本"),
  };
  {
    // This object is gone before the reading starts, so what is read below can only have come
    // through the file.
    Registry registry(FilePath());
    ASSERT_TRUE(registry.OpenKey(KeyPath, true));
    for (std::size_t i = 0; i < texts.size(); ++i)
      registry.WriteString(QStringLiteral("t%1").arg(i), texts[i]);
  }
  const auto registry = Reopen();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].toStdString());
    // Needed beside the comparison: a missing value also reads as empty text, so for the empty
    // text at index 1 ReadString alone could not tell a stored value from a lost one.
    EXPECT_TRUE(registry->ValueExists(QStringLiteral("t%1").arg(i)));
    EXPECT_EQ(registry->ReadString(QStringLiteral("t%1").arg(i)), texts[i]);
  }
}

TEST_F(RegistryTest, IntegersRoundTripAsTwosComplementDwords) {
  struct Case {
    qint32 value;
    const char* line;
  };
  // Negative numbers are stored modulo 2^32: -5 becomes 4294967291, which is fffffffb. The digits
  // are lower case and padded to eight, as 0xABCDEF shows with 00abcdef.
  const std::vector<Case> cases = {
      {0, "\"n\"=dword:00000000\n"},
      {1, "\"n\"=dword:00000001\n"},
      {-5, "\"n\"=dword:fffffffb\n"},
      {std::numeric_limits<qint32>::min(), "\"n\"=dword:80000000\n"},
      {std::numeric_limits<qint32>::max(), "\"n\"=dword:7fffffff\n"},
      {0xABCDEF, "\"n\"=dword:00abcdef\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      Registry registry(FilePath());
      ASSERT_TRUE(registry.OpenKey(KeyPath, true));
      registry.WriteInteger(QStringLiteral("n"), c.value);
    }
    // The expected line includes its line end, so extra digits would not match. The file stays
    // from one case to the next, so each write also has to replace the number before it.
    EXPECT_TRUE(ReadAll(FilePath()).contains(c.line));
    EXPECT_EQ(Reopen()->ReadInteger(QStringLiteral("n")), c.value);
  }
}

TEST_F(RegistryTest, FlagsAreIntegersAndAnyNonZeroReadsTrue) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  struct Case {
    qint32 stored;
    bool read;
  };
  // The flag has no type of its own in the file. Reading one is a test against zero, so 7 and -1
  // are as true as 1.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{7, true}, Case{-1, true}}) {
    registry.WriteInteger(QStringLiteral("Msix"), c.stored);
    // A second object reads the file while the first still has the key open. That works because a
    // write outside a group is saved before it returns.
    EXPECT_EQ(Reopen()->ReadBool(QStringLiteral("Msix")), c.read) << c.stored;
  }
  registry.WriteBool(QStringLiteral("amber"), true);
  registry.WriteBool(QStringLiteral("ShowMS"), false);
  const auto again = Reopen();
  // Written flags are narrowed to exactly 1 and 0, although reading accepts other numbers.
  EXPECT_EQ(again->ReadInteger(QStringLiteral("amber")), 1);
  EXPECT_EQ(again->ReadInteger(QStringLiteral("ShowMS")), 0);
}

TEST_F(RegistryTest, WritesTheExportLayoutByteForByte) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteString(QStringLiteral("cal"), QStringLiteral(" 0"));
  registry.WriteBool(QStringLiteral("OnTop"), true);
  registry.WriteInteger(QStringLiteral("left"), -5);
  registry.WriteString(QStringLiteral("note"), QStringLiteral("a \"b\" c:\\d é"));
  registry.CloseKey();

  // Values stand in the order they were first written, not sorted, and a blank line closes the
  // section. The note is escaped once for the file and once more for C++: the file holds `c:\\d`
  // for the text `c:\d`. The accented letter is stored as UTF-8.
  const QByteArray expected = QStringLiteral(
                                  "REGEDIT4\n"
                                  "\n"
                                  "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
                                  "\"cal\"=\" 0\"\n"
                                  "\"OnTop\"=dword:00000001\n"
                                  "\"left\"=dword:fffffffb\n"
                                  "\"note\"=\"a \\\"b\\\" c:\\\\d é\"\n"
                                  "\n")
                                  .toUtf8();
  EXPECT_EQ(ReadAll(FilePath()), expected);
}

TEST_F(RegistryTest, WrongTypeReadsThrowTheVclMessage) {
  // Written by hand because the store's write calls used here make only text and dword lines,
  // while the cases also need binary and expandable text.
  WriteAll(FilePath(),
           "REGEDIT4\n\n"
           "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
           "\"cal\"=\"-8\"\n"
           "\"left\"=dword:00000010\n"
           "\"blob\"=hex:01,02\n"
           "\"expand\"=hex(2):41,00,00,00\n\n");
  const auto registry = Reopen();
  struct Case {
    const char* what;
    std::function<void()> read;
    std::string message;
  };
  // The message repeats the name as the caller spelled it: the file has "cal", but asking for CAL
  // complains about 'CAL'. Expandable text counts as a wrong type too, even for ReadString.
  const std::vector<Case> cases = {
      {"text as integer", [&] { registry->ReadInteger(QStringLiteral("cal")); },
       "Invalid data type for 'cal'"},
      {"text as flag", [&] { registry->ReadBool(QStringLiteral("CAL")); },
       "Invalid data type for 'CAL'"},
      {"dword as text", [&] { registry->ReadString(QStringLiteral("left")); },
       "Invalid data type for 'left'"},
      {"binary as text", [&] { registry->ReadString(QStringLiteral("blob")); },
       "Invalid data type for 'blob'"},
      {"binary as integer", [&] { registry->ReadInteger(QStringLiteral("blob")); },
       "Invalid data type for 'blob'"},
      {"expandable text as text", [&] { registry->ReadString(QStringLiteral("expand")); },
       "Invalid data type for 'expand'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.read), c.message) << c.what;
  // After all those failed reads the key is still usable, and the digits are read as hexadecimal:
  // 00000010 is 16.
  EXPECT_EQ(registry->ReadInteger(QStringLiteral("left")), 16);
  EXPECT_EQ(registry->ReadString(QStringLiteral("cal")), QStringLiteral("-8"));
}

TEST_F(RegistryTest, MissingTextIsEmptyButMissingIntegerThrows) {
  const auto registry = Reopen();
  EXPECT_FALSE(registry->ValueExists(QStringLiteral("cal")));
  EXPECT_EQ(registry->ReadString(QStringLiteral("cal")), QString());
  // A missing number gives the same message as one of the wrong type, so a caller that wants to
  // fall back to a default has to ask ValueExists first.
  EXPECT_EQ(ErrorOf([&] { registry->ReadInteger(QStringLiteral("left")); }),
            "Invalid data type for 'left'");
  EXPECT_EQ(ErrorOf([&] { registry->ReadBool(QStringLiteral("OnTop")); }),
            "Invalid data type for 'OnTop'");
}

TEST_F(RegistryTest, NamesDifferingInCaseAddressOneValue) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteBool(QStringLiteral("OnTop"), true);
  EXPECT_TRUE(registry.ValueExists(QStringLiteral("ONTOP")));
  EXPECT_TRUE(registry.ReadBool(QStringLiteral("ontop")));

  // Writing under another spelling has to find the existing entry. Appending a second one would
  // leave two lines whose order decides the value.
  registry.WriteBool(QStringLiteral("ontop"), false);
  EXPECT_FALSE(registry.ReadBool(QStringLiteral("OnTop")));
  // Lowered before counting, so the test accepts whichever spelling the file keeps and insists
  // only that there is one line.
  const QByteArray file = ReadAll(FilePath()).toLower();
  EXPECT_EQ(file.count("\"ontop\"="), 1) << file.toStdString();
  EXPECT_FALSE(Reopen()->ReadBool(QStringLiteral("OnTop")));
}

TEST_F(RegistryTest, NothingIsWrittenBeforeTheFirstWrite) {
  Registry registry(FilePath());
  // Asking to create the key succeeds with no file present, but the key exists only in memory
  // until something is written to it.
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  EXPECT_TRUE(registry.HasCurrentKey());
  EXPECT_EQ(registry.CurrentPath(), QStringLiteral("Software\\Brakmoor\\Veltrom"));
  // Checks the folder rather than the file, since opening must not leave even an empty folder
  // behind.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(FilePath()).absolutePath()));

  registry.WriteString(QStringLiteral("cal"), QStringLiteral(" 0"));
  EXPECT_TRUE(QFileInfo(FilePath()).isFile());
}

TEST_F(RegistryTest, WithoutAnOpenKeyReadsSeeNothingAndWritesThrow) {
  Registry registry(FilePath());
  // Run once before any key was opened and once after CloseKey, as both states must behave alike.
  // In the second run the file does hold "cal", yet it must not be seen.
  const auto expectClosed = [&] {
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(registry.CurrentPath(), QString());
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("cal")));
    EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QString());
    EXPECT_EQ(ErrorOf([&] { registry.ReadInteger(QStringLiteral("left")); }),
              "Invalid data type for 'left'");
    // Unlike reads, a write without a key cannot be passed over quietly, or the caller would
    // believe the setting was kept.
    EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("cal"), QStringLiteral("1")); }),
              "Failed to set data for 'cal'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteBool(QStringLiteral("amber"), true); }),
              "Failed to set data for 'amber'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteInteger(QStringLiteral("top"), 3); }),
              "Failed to set data for 'top'");
  };
  {
    SCOPED_TRACE("never opened");
    expectClosed();
    EXPECT_FALSE(QFileInfo::exists(FilePath()));
  }
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteString(QStringLiteral("cal"), QStringLiteral(" 0"));
  // Taken before the key is closed, to show that the three refused writes leave the file as it
  // was.
  const QByteArray before = ReadAll(FilePath());
  registry.CloseKey();
  {
    SCOPED_TRACE("closed");
    expectClosed();
    EXPECT_EQ(ReadAll(FilePath()), before);
  }
}

TEST_F(RegistryTest, OpenWithoutCreateNeedsTheKey) {
  Registry registry(FilePath());
  // There is no file yet, so there is no key to find, and a failed open leaves no current key.
  EXPECT_FALSE(registry.OpenKey(KeyPath, false));
  EXPECT_FALSE(registry.HasCurrentKey());

  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteString(QStringLiteral("cal"), QStringLiteral("3"));
  EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\\Brakmoor\\Other"), false));
  // Opened in lower case and without creating it, so this succeeds only if keys are matched
  // without regard to case.
  ASSERT_TRUE(registry.OpenKey(QStringLiteral("software\\brakmoor\\veltrom"), false));
  EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QStringLiteral("3"));
}

TEST_F(RegistryTest, OuterBackslashesDoNotMakeAnotherKey) {
  Registry registry(FilePath());
  // The three spellings write the same value in turn. If one of them named another key, the file
  // would end up with a second section; 12 is stored as 0000000c.
  for (const QString& path : {QStringLiteral("Software\\Brakmoor\\Veltrom\\"),
                              QStringLiteral("Software\\Brakmoor\\Veltrom"),
                              QStringLiteral("\\Software\\Brakmoor\\Veltrom\\")}) {
    ASSERT_TRUE(registry.OpenKey(path, true)) << path.toStdString();
    registry.WriteInteger(QStringLiteral("top"), 12);
  }
  EXPECT_EQ(ReadAll(FilePath()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
            "\"top\"=dword:0000000c\n\n");
}

TEST_F(RegistryTest, OtherSectionsAndValueTypesSurviveAWrite) {
  WriteAll(FilePath(),
           "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Brakmoor]\n"
           "\"Install\"=\"C:\\\\Brakmoor\"\n\n"
           "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
           "\"blob\"=hex:01,02,03,\\\n"
           "  04,05\n"
           "\"cal\"=\"-8\"\n"
           "@=\"default\"\n\n"
           "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Other]\n"
           "\"path\"=hex(2):41,00,00,00\n\n");
  // Only the "cal" line may change, and it keeps its place. The hex value stays split over two
  // lines, and the default value `@` and the sections of other keys are carried over as they
  // stood.
  Reopen()->WriteString(QStringLiteral("cal"), QStringLiteral(" 0"));
  EXPECT_EQ(ReadAll(FilePath()),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Brakmoor]\n"
            "\"Install\"=\"C:\\\\Brakmoor\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
            "\"blob\"=hex:01,02,03,\\\n"
            "  04,05\n"
            "\"cal\"=\" 0\"\n"
            "@=\"default\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Other]\n"
            "\"path\"=hex(2):41,00,00,00\n\n");
}

TEST_F(RegistryTest, HandEditedVariantsOfTheExportAreRead) {
  struct Case {
    const char* what;
    QByteArray file;
  };
  // Each file has to yield "cal" as x and "left" as 42, which is 0x2a. In the last one the two
  // sections merge: "left" comes from the first, and "cal" from the second, which overrides the
  // older text.
  const std::vector<Case> cases = {
      {"windows line ends",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\r\n"
       "\"cal\"=\"x\"\r\n\"left\"=dword:0000002a\r\n\r\n"},
      {"byte order mark",
       "\xEF\xBB\xBFREGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
       "\"cal\"=\"x\"\n\"left\"=dword:0000002a\n"},
      {"no final line end, no blank lines",
       "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
       "\"cal\"=\"x\"\n\"left\"=dword:0000002A"},
      {"trailing blanks",
       "REGEDIT4  \n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom] \t\n"
       "\"cal\"=\"x\"   \n\"left\"=dword:0000002a\t\n"},
      {"key and names in another case",
       "REGEDIT4\n\n[hkey_current_user\\SOFTWARE\\brakmoor\\VELTROM]\n"
       "\"CAL\"=\"x\"\n\"Left\"=dword:0000002a\n"},
      {"repeated section and value, later wins",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
       "\"cal\"=\"old\"\n\"left\"=dword:0000002a\n\n"
       "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n\"cal\"=\"x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(FilePath(), c.file);
    Registry registry(FilePath());
    // Opened without permission to create, so a header that was not recognised fails here instead
    // of giving an empty key.
    ASSERT_TRUE(registry.OpenKey(KeyPath, false));
    EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QStringLiteral("x"));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("left")), 42);
  }
}

// Every path in which a write must not touch the file: each case is written,
// opened, written to, and compared byte for byte afterwards.
TEST_F(RegistryTest, FileThatCannotBeUnderstoodIsNeverReplaced) {
  // Valid as it stands and ending at a line end, so a case that appends one bad line is refused
  // for that line alone.
  const QByteArray good =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n\"cal\"=\" 0\"\n";
  // Holds zero bytes in the middle, so its length has to be passed along; a QByteArray made from
  // the bare pointer would stop at the first of them.
  const char garbage[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\xff\xfe[\"=\n\n\"";
  struct Case {
    const char* what;
    QByteArray file;
  };
  // Among the less obvious ones, cutting three bytes from the good file leaves `"cal"=" ` with its
  // quote open, and mid(10) drops the eight letters of the signature and two line ends. Deletion
  // and comment lines are refused as well, because the store does not read them.
  const std::vector<Case> cases = {
      {"garbage", QByteArray(garbage, sizeof garbage - 1)},
      {"torn inside a text", good.left(good.size() - 3)},
      {"torn inside a dword", good + "\"left\"=dword:000001"},
      {"torn inside a header", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft"},
      {"torn inside a continued binary", good + "\"b\"=hex:01,02,\\\n"},
      {"torn after a comma of a binary", good + "\"b\"=hex:01,"},
      {"empty", ""},
      {"another signature", "Windows Registry Editor Version 5.00\n\n" + good.mid(10)},
      {"value before any section", "REGEDIT4\n\n\"cal\"=\" 0\"\n"},
      {"unknown escape", good + "\"x\"=\"a\\tb\"\n"},
      {"text after the closing quote", good + "\"x\"=\"a\" b\n"},
      {"deletion line", good + "\"x\"=-\n"},
      {"comment line", good + "; a note\n"},
      {"odd hex digit", good + "\"b\"=hex:01,2\n"},
      {"empty header", good + "[]\n"},
      {"invalid utf-8", good + "\"x\"=\"\xC3\x28\"\n"},
      {"utf-8 cut short", good + "\"x\"=\"\xE2\x82\"\n"},
      {"larger than any settings file", good + QByteArray(4 * 1024 * 1024, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(FilePath(), c.file);
    Registry registry(FilePath());
    // Refused even though creating is allowed: permission to create covers a missing file, not one
    // that is present but unreadable. With no key open, the writes below have nowhere to go.
    EXPECT_FALSE(registry.OpenKey(KeyPath, true));
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QString());
    EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("cal"), QStringLiteral("1")); }),
              "Failed to set data for 'cal'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteBool(QStringLiteral("amber"), true); }),
              "Failed to set data for 'amber'");
    EXPECT_EQ(ReadAll(FilePath()), c.file);
  }
}

TEST_F(RegistryTest, FileThatCannotBeReadIsNeverReplaced) {
  // A folder standing at the file's own path cannot be read as a file by any user, whereas removed
  // read permission would not stop a test run as root.
  ASSERT_TRUE(QDir().mkpath(FilePath() + QStringLiteral("/inside")));
  Registry registry(FilePath());
  EXPECT_FALSE(registry.OpenKey(KeyPath, true));
  EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("cal"), QStringLiteral("1")); }),
            "Failed to set data for 'cal'");
  EXPECT_TRUE(QFileInfo(FilePath() + QStringLiteral("/inside")).isDir());
}

// A cut anywhere but at a line end is a torn file; the cut lines are built so
// that no shorter line is itself valid.
TEST_F(RegistryTest, EveryCutOfAFileIsRefusedUnlessAtALineEnd) {
  // The text ends in an escaped backslash and contains an escaped quote and a two-byte letter, so
  // cuts fall inside an escape, between the bytes of a character, and just after a quote that does
  // not close the text.
  const QByteArray full = QStringLiteral(
                              "REGEDIT4\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
                              "\"cal\"=\" \\\"é\\\\\"\n"
                              "\"OnTop\"=dword:00000001\n\n")
                              .toUtf8();
  for (qsizetype n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const QByteArray cut = full.left(n);
    WriteAll(FilePath(), cut);
    // A cut counts as clean just before or just after a line feed: keeping 8 bytes leaves REGEDIT4
    // and 9 adds its line end, and both open. Keeping 5 leaves REGED, which is refused. The test
    // for n > 0 keeps the index in range and treats the empty file as torn.
    const bool atLineEnd = n > 0 && (full[n] == '\n' || full[n - 1] == '\n');
    Registry registry(FilePath());
    EXPECT_EQ(registry.OpenKey(KeyPath, true), atLineEnd);
    if (!atLineEnd) {
      EXPECT_THROW(registry.WriteString(QStringLiteral("cal"), QString()), RegistryError);
      EXPECT_EQ(ReadAll(FilePath()), cut);
    }
  }
}

TEST_F(RegistryTest, FolderThatCannotBeCreatedFailsTheWrite) {
  // A plain file used as a parent folder makes creating the path fail whatever the user's rights
  // are.
  const QString blocker = dir_.filePath(QStringLiteral("afile"));
  WriteAll(blocker, "not a folder");
  Registry registry(blocker + QStringLiteral("/Brakmoor/Veltrom.reg"));
  // Opening still succeeds, as nothing is created until a write; the trouble only shows there.
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("cal"), QStringLiteral(" 0")); }),
            "Failed to set data for 'cal'");
  EXPECT_EQ(ErrorOf([&] { registry.WriteInteger(QStringLiteral("left"), 3); }),
            "Failed to set data for 'left'");
  // The value that could not be saved must not linger in memory, or the program would go on with a
  // setting that the next run does not have.
  EXPECT_FALSE(registry.ValueExists(QStringLiteral("cal")));
  EXPECT_EQ(ReadAll(blocker), "not a folder");
}

TEST_F(RegistryTest, FailedWriteKeepsTheKeyAsSaved) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteString(QStringLiteral("cal"), QStringLiteral("saved"));
  // The folder gives way to a file, so the next save has nowhere to go.
  const QString folder = QFileInfo(FilePath()).absolutePath();
  // This removes the settings file along with its folder, so the text read back below can only
  // come from what the object remembers.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  WriteAll(dir_.filePath(QStringLiteral("Brakmoor")), "blocker");

  EXPECT_THROW(registry.WriteString(QStringLiteral("cal"), QStringLiteral("lost")), RegistryError);
  // The new text is taken back when the save fails, leaving the last one that reached the file.
  EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QStringLiteral("saved"));
}

TEST_F(RegistryTest, LineBreaksAreRefusedRatherThanTearingTheFile) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  registry.WriteString(QStringLiteral("cal"), QStringLiteral(" 0"));
  const QByteArray before = ReadAll(FilePath());

  // A raw line break would split the quoted text over two lines, and the store refuses such a file
  // as torn the next time. Refusing the value loses one setting instead of all of them.
  EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("cal"), QStringLiteral("a\nb")); }),
            "Failed to set data for 'cal'");
  EXPECT_THROW(registry.WriteString(QStringLiteral("cal"), QStringLiteral("a\rb")), RegistryError);
  // Value names and key paths are written into lines of the file too, so the same rule holds for
  // them.
  EXPECT_THROW(registry.WriteInteger(QStringLiteral("le\nft"), 1), RegistryError);
  EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\nBrakmoor"), true));

  EXPECT_EQ(ReadAll(FilePath()), before);
  EXPECT_EQ(Reopen()->ReadString(QStringLiteral("cal")), QStringLiteral(" 0"));
}

// Laid out exactly as the store writes it, so tests can compare whole files byte for byte after a
// group.
const QByteArray SavedCal =
    "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n\"cal\"=\"saved\"\n\n";

TEST_F(RegistryTest, WritesMadeTogetherReachTheFileInOneReplacementAtTheEnd) {
  WriteAll(FilePath(), SavedCal);
  const ino_t inode = InodeOf(FilePath());
  // Checks the inode as well as the bytes, since a save that wrote the same content again would go
  // unnoticed by the bytes alone.
  const auto expectFileUntouched = [&] {
    EXPECT_EQ(ReadAll(FilePath()), SavedCal);
    EXPECT_EQ(InodeOf(FilePath()), inode);
  };
  const auto registry = Reopen();
  registry->WriteTogether([&] {
    registry->WriteString(QStringLiteral("cal"), QStringLiteral("-12"));
    // Inside the group a read sees the writes held so far, although the file still has the old
    // text.
    EXPECT_EQ(registry->ReadString(QStringLiteral("cal")), QStringLiteral("-12"));
    expectFileUntouched();
    // A group inside another joins it.
    registry->WriteTogether([&] { registry->WriteBool(QStringLiteral("OnTop"), true); });
    // The inner group has ended by now, but only the end of the outermost one saves.
    EXPECT_TRUE(registry->ReadBool(QStringLiteral("OnTop")));
    expectFileUntouched();
    registry->WriteInteger(QStringLiteral("left"), -5);
    expectFileUntouched();
  });
  EXPECT_NE(InodeOf(FilePath()), inode);
  // The value that was already there keeps its line, and the new ones follow in the order they
  // were written.
  EXPECT_EQ(ReadAll(FilePath()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
            "\"cal\"=\"-12\"\n\"OnTop\"=dword:00000001\n\"left\"=dword:fffffffb\n\n");
}

TEST_F(RegistryTest, WritingNothingTogetherWritesNoFile) {
  Registry registry(FilePath());
  ASSERT_TRUE(registry.OpenKey(KeyPath, true));
  // A read does not count as a change, so the group ends with nothing to save and must not leave
  // an empty file.
  registry.WriteTogether([&] { EXPECT_FALSE(registry.ValueExists(QStringLiteral("cal"))); });
  EXPECT_FALSE(QFileInfo::exists(FilePath()));
}

// As when each write is saved on its own: those before the one that stopped
// the group are kept, and the error is that write's own (or whatever else
// stopped it).
TEST_F(RegistryTest, WritesMadeTogetherBeforeAnErrorAreSavedInOneReplacement) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> stop;
    std::string message;
  };
  // The first case fails inside the store, the second in the caller's own code. Both must come out
  // of WriteTogether unchanged, after the save.
  const std::vector<Case> cases = {
      {"a value the file cannot hold",
       [](Registry& r) { r.WriteString(QStringLiteral("note"), QStringLiteral("a\nb")); },
       "Failed to set data for 'note'"},
      {"an error of the caller's", [](Registry&) { throw std::runtime_error("stopped"); },
       "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(FilePath(), SavedCal);
    const ino_t inode = InodeOf(FilePath());
    const auto registry = Reopen();
    EXPECT_EQ(AnyErrorOf([&] {
                registry->WriteTogether([&] {
                  registry->WriteString(QStringLiteral("cal"), QStringLiteral("-12"));
                  registry->WriteInteger(QStringLiteral("left"), 3);
                  // Still the old file just before the group is stopped, so the replacement seen
                  // afterwards happened while the error was on its way out.
                  EXPECT_EQ(InodeOf(FilePath()), inode);
                  c.stop(*registry);
                });
              }),
              c.message);
    EXPECT_NE(InodeOf(FilePath()), inode);
    EXPECT_EQ(ReadAll(FilePath()),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
              "\"cal\"=\"-12\"\n\"left\"=dword:00000003\n\n");
    // The refused value is kept neither in the file nor in memory.
    EXPECT_FALSE(registry->ValueExists(QStringLiteral("note")));
  }
}

// The file cannot be saved at the end: none of the writes is stored, the key
// goes back to the file, and the error names the first value written.
TEST_F(RegistryTest, WritesMadeTogetherThatCannotBeSavedAreAllDropped) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> last;
    std::string message;
  };
  // In the first case the writes themselves succeed and the error appears only as the group ends,
  // naming "cal" and not the later "left". In the second an error is already on its way, and the
  // failed save must not replace it.
  const std::vector<Case> cases = {
      {"the group ends", [](Registry&) {}, "Failed to set data for 'cal'"},
      {"a value the file cannot hold ends it",
       [](Registry& r) { r.WriteString(QStringLiteral("note"), QStringLiteral("a\nb")); },
       "Failed to set data for 'note'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, because the case turns "Brakmoor" into a plain file that would block
    // the next one.
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Brakmoor/Veltrom.reg"));
    WriteAll(path, SavedCal);
    Registry registry(path);
    ASSERT_TRUE(registry.OpenKey(KeyPath, true));
    // The folder gives way to a file, so the save has nowhere to go.
    ASSERT_TRUE(QDir(QFileInfo(path).absolutePath()).removeRecursively());
    WriteAll(dir.filePath(QStringLiteral("Brakmoor")), "blocker");

    EXPECT_EQ(AnyErrorOf([&] {
                registry.WriteTogether([&] {
                  registry.WriteString(QStringLiteral("cal"), QStringLiteral("lost"));
                  registry.WriteInteger(QStringLiteral("left"), 3);
                  c.last(registry);
                });
              }),
              c.message);
    EXPECT_TRUE(registry.HasCurrentKey());
    // Both held writes are undone together: "cal" returns to its text from before the group, and
    // "left", which did not exist then, is gone again.
    EXPECT_EQ(registry.ReadString(QStringLiteral("cal")), QStringLiteral("saved"));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("left")));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("Brakmoor"))), "blocker");
  }
}

// Writes held on a key are lost with it: the group fails rather than saving
// a key opened since, or nothing, as if all was well.
TEST_F(RegistryTest, WritesMadeTogetherNeedTheKeyOpenThroughout) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> writes;
    std::string message;
  };
  // In the second case no write follows the close, yet the group must still fail, naming the write
  // that was lost. In the third the key is open again at the end, but the error names "left", the
  // value written after the reopening.
  const std::vector<Case> cases = {
      {"no key open",
       [](Registry& r) {
         r.CloseKey();
         r.WriteString(QStringLiteral("cal"), QStringLiteral("lost"));
       },
       "Failed to set data for 'cal'"},
      {"the key closed after a write",
       [](Registry& r) {
         r.WriteString(QStringLiteral("cal"), QStringLiteral("lost"));
         r.CloseKey();
       },
       "Failed to set data for 'cal'"},
      {"the key opened again after a write, and written",
       [](Registry& r) {
         r.WriteString(QStringLiteral("cal"), QStringLiteral("lost"));
         EXPECT_TRUE(r.OpenKey(KeyPath, true));
         // Opening the key again reads it from the file, so the held text is already gone here.
         EXPECT_EQ(r.ReadString(QStringLiteral("cal")), QStringLiteral("saved"));
         r.WriteInteger(QStringLiteral("left"), 3);
       },
       "Failed to set data for 'left'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(FilePath(), SavedCal);
    const auto registry = Reopen();
    EXPECT_EQ(ErrorOf([&] { registry->WriteTogether([&] { c.writes(*registry); }); }),
              c.message);
    EXPECT_EQ(ReadAll(FilePath()), SavedCal);
    // Some cases leave no key open, and then a read would give empty text whatever the file holds.
    // Where a key is open, it has to agree with the file.
    if (registry->HasCurrentKey()) {
      EXPECT_EQ(registry->ReadString(QStringLiteral("cal")), QStringLiteral("saved"));
      EXPECT_FALSE(registry->ValueExists(QStringLiteral("left")));
    }
  }
}

// Puts the environment back as it was, so that tests do not leak into each other.
class RegistryPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
      saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      // Whether the variable was set is kept apart from its value, so one that was set but empty
      // is restored as empty and not removed.
      if (s.wasSet)
        qputenv(s.name, s.value);
      else
        qunsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool wasSet;
    QByteArray value;
  };
  std::vector<Saved> saved_;
};

TEST_F(RegistryPathTest, DefaultPathFollowsXdgConfigHome) {
  qputenv("XDG_CONFIG_HOME", "/tmp/veltrom-config");
  EXPECT_EQ(Registry::DefaultPath(), QStringLiteral("/tmp/veltrom-config/Brakmoor/Veltrom.reg"));
  // An object made without a path uses the default one, worked out from the environment at that
  // moment.
  EXPECT_EQ(Registry().FilePath(), Registry::DefaultPath());

  // Removed, so that the path has to fall back to the folder .config under HOME.
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", "/tmp/veltrom-home");
  EXPECT_EQ(Registry::DefaultPath(),
            QStringLiteral("/tmp/veltrom-home/.config/Brakmoor/Veltrom.reg"));
}

}  // namespace
}  // namespace veltrom::platform
