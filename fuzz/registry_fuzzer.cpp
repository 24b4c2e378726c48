// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the settings file. The parser must refuse them or read them
// without fault, and what it reads must come back unchanged from its own
// text form. A file it reads is then put through the store as the meter uses
// it: the key opens, every value reads as its type allows and nothing else is
// thrown, the file is left as it was until a write, and one value written
// lands in the file with everything else kept.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "fuzz_expect.h"
#include "platform/settings_file/registry.h"
#include "platform/settings_file/registry_document.h"

namespace {

using veltrom::fuzz::Expect;
using veltrom::platform::Registry;
using veltrom::platform::RegistryError;
using veltrom::platform::RegistryReadError;
using veltrom::platform::RegistryWriteError;
using Document = veltrom::platform::detail::RegistryDocument;
using Section = veltrom::platform::detail::RegistrySection;
using Value = veltrom::platform::detail::RegistryValue;
using veltrom::platform::detail::ParseRegistryFile;
using veltrom::platform::detail::SerializeRegistryFile;

const QString RootName = QStringLiteral("HKEY_CURRENT_USER");
const QString SettingsKey = QStringLiteral("Software\\Brakmoor\\Veltrom");

void ExpectWellFormed(const Document& document);
void ExpectTextFormReadsBack(const Document& document);
bool ThroughTheStore(const std::uint8_t* data, std::size_t size);
void ExpectThroughTheStore(const QByteArray& bytes, const Document& document);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<Document> document = ParseRegistryFile(bytes);
  if (!document) return 0;
  ExpectWellFormed(*document);
  ExpectTextFormReadsBack(*document);
  if (!ThroughTheStore(data, size)) return 0;
  try {
    ExpectThroughTheStore(bytes, *document);
  } catch (const RegistryError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Expect(false, "a file the parser reads gives no error in the store");
  }
  return 0;
}

namespace {

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& text) {
  return text.contains(u'\n') || text.contains(u'\r');
}

void ExpectWellFormed(const Document& document) {
  for (std::size_t i = 0; i < document.sections.size(); ++i) {
    const Section& section = document.sections[i];
    Expect(!section.name.isEmpty(), "no section without a name");
    for (std::size_t j = i + 1; j < document.sections.size(); ++j)
      Expect(!SameName(section.name, document.sections[j].name), "repeated sections are merged");
    for (std::size_t k = 0; k < section.values.size(); ++k)
      for (std::size_t l = k + 1; l < section.values.size(); ++l)
        Expect(!SameName(section.values[k].name, section.values[l].name),
               "repeated values are merged");
  }
}

void ExpectTextFormReadsBack(const Document& document) {
  const std::optional<Document> again = ParseRegistryFile(SerializeRegistryFile(document));
  Expect(again.has_value(), "the text form of a document parses");
  Expect(*again == document, "the text form of a document reads back as the same document");
}

// ---- Through the store -------------------------------------------------------

// The store costs about a millisecond an input against some tens of
// microseconds for the parser alone (each OpenKey reads into a buffer the size
// of the file limit, which ASan maps and poisons afresh), so one input in eight
// goes through it, picked by content so that a failure replays.
constexpr std::size_t StoreShare = 8;

bool ThroughTheStore(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  return std::hash<std::string_view>{}(content) % StoreShare == 0;
}

// In memory when the machine has it: every file read is written, saved and
// read again.
QString FilePath() {
  static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/veltrom-fuzz-XXXXXX")
                                  : QDir::tempPath() + QStringLiteral("/veltrom-fuzz-XXXXXX"));
  Expect(folder.isValid(), "a temporary folder for the settings file");
  return folder.filePath(QStringLiteral("Veltrom.reg"));
}

QByteArray ReadFile() {
  QFile file(FilePath());
  Expect(file.open(QIODevice::ReadOnly), "the settings file is there");
  return file.readAll();
}

void WriteFile(const QByteArray& bytes) {
  QFile file(FilePath());
  Expect(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the settings file can be written");
  Expect(file.write(bytes) == bytes.size(), "the settings file is written whole");
}

// The key of the first section OpenKey can name (root, backslash, a path
// without outer backslashes or line breaks), else the meter's own key.
QString KeyToOpen(const Document& document) {
  for (const Section& section : document.sections) {
    if (SameName(section.name, RootName)) return {};
    if (!section.name.startsWith(RootName + u'\\', Qt::CaseInsensitive)) continue;
    const QString key = section.name.mid(RootName.size() + 1);
    if (!key.isEmpty() && !key.startsWith(u'\\') && !key.endsWith(u'\\') && !HasLineBreak(key))
      return key;
  }
  return SettingsKey;
}

QString Header(const QString& key) { return key.isEmpty() ? RootName : RootName + u'\\' + key; }

Section* FindSection(Document& document, const QString& header) {
  for (Section& section : document.sections)
    if (SameName(section.name, header)) return &section;
  return nullptr;
}

// Each read either gives the value or throws RegistryReadError, as its type says.
template <typename Read>
bool ThrowsReadError(Read read) {
  try {
    read();
  } catch (const RegistryReadError&) {
    return true;
  }
  return false;
}

void ExpectReads(const Registry& registry, const Value& value) {
  const QString& name = value.name;
  Expect(registry.ValueExists(name), "a value in the file exists");
  Expect(registry.ValueExists(name.toCaseFolded()), "names are case-insensitive");
  switch (value.kind) {
    case Value::Kind::Text:
      Expect(registry.ReadString(name) == value.text, "text reads as in the file");
      break;
    case Value::Kind::Integer:
      Expect(registry.ReadInteger(name) == static_cast<qint32>(value.integer),
             "a dword reads as in the file");
      Expect(registry.ReadBool(name) == (value.integer != 0), "a dword reads as a flag");
      break;
    case Value::Kind::Other:
      Expect(ThrowsReadError([&] { registry.ReadString(name); }),
             "binary data is not text");
      break;
  }
  if (value.kind != Value::Kind::Integer) {
    Expect(ThrowsReadError([&] { registry.ReadInteger(name); }), "only a dword is an integer");
    Expect(ThrowsReadError([&] { registry.ReadBool(name); }), "only a dword is a flag");
  }
}

void ExpectMissing(const Registry& registry, const QString& name) {
  Expect(!registry.ValueExists(name), "a value not in the file does not exist");
  Expect(registry.ReadString(name).isEmpty(), "a missing text reads empty");
  Expect(ThrowsReadError([&] { registry.ReadInteger(name); }), "a missing integer throws");
}

QString NameNotIn(const Section* section) {
  QString name = QStringLiteral("missing");
  for (bool taken = true; taken && section != nullptr;) {
    taken = false;
    for (const Value& value : section->values) taken = taken || SameName(value.name, name);
    if (taken) name += u'_';
  }
  return name;
}

// One write, picked by the input so the fuzzer reaches each kind: over an
// existing value (named in another case) or a new one; text holding what must
// be escaped, a negative integer, or a flag.
struct PlannedWrite {
  enum class Call { WriteString, WriteInteger, WriteBool };
  Call call;
  Value value;  // as the store keeps it afterwards
};

PlannedWrite PlanWrite(const Section* section, std::size_t size) {
  const std::size_t existing = section == nullptr ? 0 : section->values.size();
  const std::size_t which = size % (existing + 1);
  PlannedWrite write{PlannedWrite::Call::WriteString, {}};
  write.value.name = which < existing ? section->values[which].name.toCaseFolded()
                                      : QStringLiteral("written");
  switch (size / 7 % 3) {
    case 0:
      write.value.kind = Value::Kind::Text;
      write.value.text = QStringLiteral("say \"hi\" C:\\dir\\ \u00e9 -12,5");
      break;
    case 1:
      write.call = PlannedWrite::Call::WriteInteger;
      write.value.kind = Value::Kind::Integer;
      write.value.integer = static_cast<quint32>(-123456);
      break;
    default:
      write.call = PlannedWrite::Call::WriteBool;
      write.value.kind = Value::Kind::Integer;
      write.value.integer = 1;
      break;
  }
  return write;
}

void Perform(Registry& registry, const PlannedWrite& write) {
  const Value& value = write.value;
  switch (write.call) {
    case PlannedWrite::Call::WriteString:
      registry.WriteString(value.name, value.text);
      break;
    case PlannedWrite::Call::WriteInteger:
      registry.WriteInteger(value.name, static_cast<qint32>(value.integer));
      break;
    case PlannedWrite::Call::WriteBool:
      registry.WriteBool(value.name, value.integer != 0);
      break;
  }
}

void ExpectThroughTheStore(const QByteArray& bytes, const Document& document) {
  WriteFile(bytes);
  const QString key = KeyToOpen(document);
  Document expected = document;
  const Section* section = FindSection(expected, Header(key));

  Registry registry(FilePath());
  Expect(registry.OpenKey(key, false) == (section != nullptr),
         "a key opens without creating exactly when the file has it");
  if (section == nullptr) {
    Expect(registry.OpenKey(key, true), "a missing key is created");
    expected.sections.push_back(Section{Header(key), {}});
  } else {
    for (const Value& value : section->values) ExpectReads(registry, value);
  }
  ExpectMissing(registry, NameNotIn(section));
  Expect(ReadFile() == bytes, "opening and reading leave the file as it was");

  const PlannedWrite write = PlanWrite(section, static_cast<std::size_t>(bytes.size()));
  const Value& written = write.value;
  if (HasLineBreak(written.name)) {
    bool refused = false;
    try {
      Perform(registry, write);
    } catch (const RegistryWriteError&) {
      refused = true;
    }
    Expect(refused, "a name with a line break is refused");
    Expect(ReadFile() == bytes, "a refused write leaves the file as it was");
    return;
  }
  Perform(registry, write);

  Section* target = FindSection(expected, Header(key));
  Value* old = nullptr;
  for (Value& value : target->values)
    if (SameName(value.name, written.name)) old = &value;
  if (old != nullptr)
    *old = written;
  else
    target->values.push_back(written);

  const std::optional<Document> saved = ParseRegistryFile(ReadFile());
  Expect(saved.has_value(), "the saved file parses");
  Expect(*saved == expected, "the saved file holds the value written and all else as it was");

  Registry again(FilePath());
  Expect(again.OpenKey(key, false), "the key opens again");
  for (const Value& value : target->values) ExpectReads(again, value);
}

}  // namespace
