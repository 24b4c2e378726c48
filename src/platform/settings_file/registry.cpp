// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/settings_file/registry.h"

#include "platform/settings_file/registry_document.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringView>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace veltrom::platform {

namespace {

using Value = detail::RegistryValue;
using Section = detail::RegistrySection;
using Document = detail::RegistryDocument;

// Settings take a few hundred bytes; a larger file is not ours, and is left
// alone rather than slurped.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

constexpr QStringView FileSignature = u"REGEDIT4";
constexpr QStringView RootName = u"HKEY_CURRENT_USER";

std::optional<Document> Load(const QString& filePath);
bool Save(const QString& filePath, const QByteArray& bytes);
bool SameName(QStringView a, QStringView b);
bool HasLineBreak(QStringView text);
template <typename Item>
Item& FindOrAdd(std::vector<Item>& items, const QString& name);

}  // namespace

// What WriteTogether keeps back from the file until it returns.
struct Registry::HeldWrites {
  // Set by the first write held: the name a failed save reports, and the
  // document as the file has it, for the key to go back to.
  std::optional<QString> firstName;
  Document saved;
  // The key the writes were made on was closed: they can no longer be saved.
  bool lost = false;
};

RegistryReadError::RegistryReadError(const QString& name)
    : RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString()) {}

RegistryWriteError::RegistryWriteError(const QString& name)
    : RegistryError(QStringLiteral("Failed to set data for '%1'").arg(name).toStdString()) {}

Registry::Registry() : Registry(DefaultPath()) {}

Registry::Registry(QString filePath) : filePath_(std::move(filePath)) {}

Registry::~Registry() = default;

QString Registry::DefaultPath() {
  // Qt already falls back to $HOME/.config when XDG_CONFIG_HOME is unset.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Brakmoor/Veltrom.reg");
}

QString Registry::FilePath() const { return filePath_; }

bool Registry::OpenKey(const QString& path, bool canCreate) {
  CloseKey();
  QStringView key(path);
  while (key.startsWith(u'\\')) key = key.sliced(1);
  while (key.endsWith(u'\\')) key.chop(1);
  // A line break would end the section header early and tear the file.
  if (HasLineBreak(key)) return false;

  std::optional<Document> document = Load(filePath_);
  if (!document) return false;

  QString header = RootName.toString();
  if (!key.isEmpty()) header += u'\\' + key.toString();
  auto& sections = document->sections;
  auto found = std::ranges::find_if(
      sections, [&](const Section& section) { return SameName(section.name, header); });
  if (found == sections.end()) {
    if (!canCreate) return false;
    // Kept in memory only: the file is first written by a Write*.
    sections.push_back(Section{header, {}});
    found = std::prev(sections.end());
  }
  section_ = static_cast<std::size_t>(found - sections.begin());
  document_ = std::make_unique<Document>(std::move(*document));
  path_ = key.toString();
  return true;
}

void Registry::CloseKey() {
  if (held_ && held_->firstName) held_->lost = true;
  document_.reset();
  section_ = 0;
  path_.clear();
}

bool Registry::HasCurrentKey() const { return document_ != nullptr; }

QString Registry::CurrentPath() const { return path_; }

bool Registry::ValueExists(const QString& name) const { return Find(name) != nullptr; }

QString Registry::ReadString(const QString& name) const {
  const Value* value = Find(name);
  if (value == nullptr) return {};
  if (value->kind != Value::Kind::Text) throw RegistryReadError(name);
  return value->text;
}

qint32 Registry::ReadInteger(const QString& name) const {
  const Value* value = Find(name);
  // A missing integer is a wrong type too: the settings give it its fallback.
  if (value == nullptr || value->kind != Value::Kind::Integer) throw RegistryReadError(name);
  return static_cast<qint32>(value->integer);
}

bool Registry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

void Registry::WriteString(const QString& name, const QString& value) {
  Write(name, Value{name, Value::Kind::Text, value, 0});
}

void Registry::WriteInteger(const QString& name, qint32 value) {
  Write(name, Value{name, Value::Kind::Integer, {}, static_cast<quint32>(value)});
}

void Registry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void Registry::WriteTogether(const std::function<void()>& writes) {
  if (held_) {
    writes();
    return;
  }
  held_ = std::make_unique<HeldWrites>();
  try {
    writes();
  } catch (...) {
    // The exception under way is the one to report; a save that fails here
    // has already put the key back as the file has it.
    try {
      SaveHeldWrites();
    } catch (...) {
    }
    throw;
  }
  SaveHeldWrites();
}

const Value* Registry::Find(const QString& name) const {
  if (!document_) return nullptr;
  const auto& values = document_->sections[section_].values;
  const auto found =
      std::ranges::find_if(values, [&](const Value& value) { return SameName(value.name, name); });
  return found == values.end() ? nullptr : &*found;
}

void Registry::Write(const QString& name, Value value) {
  if (!document_) throw RegistryWriteError(name);
  // The file holds one value a line; a line break could not be read back.
  if (HasLineBreak(name) || HasLineBreak(value.text)) throw RegistryWriteError(name);

  if (held_) {
    if (held_->lost) throw RegistryWriteError(name);
    if (!held_->firstName) {
      held_->firstName = name;
      held_->saved = *document_;
    }
    FindOrAdd(document_->sections[section_].values, name) = std::move(value);
    return;
  }

  // Changed on a copy so that a failed save leaves the key as the file has it.
  Document next = *document_;
  FindOrAdd(next.sections[section_].values, name) = std::move(value);
  if (!Save(filePath_, detail::SerializeRegistryFile(next))) throw RegistryWriteError(name);
  *document_ = std::move(next);
}

// Ends WriteTogether: every write held reaches the file in one save, or none
// does and the key goes back to what the file has.
void Registry::SaveHeldWrites() {
  const std::unique_ptr<HeldWrites> held = std::move(held_);
  if (!held->firstName) return;
  if (held->lost) throw RegistryWriteError(*held->firstName);
  if (!Save(filePath_, detail::SerializeRegistryFile(*document_))) {
    *document_ = std::move(held->saved);
    throw RegistryWriteError(*held->firstName);
  }
}

namespace {

// Empty when the file is missing, so that a first run starts from nothing.
std::optional<Document> Load(const QString& filePath) {
  if (!QFileInfo::exists(filePath)) return Document{};
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Read one byte past the limit: size() says nothing for pipes and devices.
  const QByteArray bytes = file.read(MaxFileSize + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > MaxFileSize) return std::nullopt;
  return detail::ParseRegistryFile(bytes);
}

bool IsHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QStringView TrimEnd(QStringView line) {
  while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t' || line.back() == u'\r'))
    line.chop(1);
  return line;
}

// Reads the quoted text that starts at `pos`; gives the position just past the
// closing quote, or nothing when the text is not properly quoted.
std::optional<qsizetype> ReadQuoted(QStringView line, qsizetype pos, QString& out) {
  if (pos >= line.size() || line[pos] != u'"') return std::nullopt;
  out.clear();
  for (qsizetype i = pos + 1; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u'"') return i + 1;
    if (c == u'\\') {
      if (++i == line.size()) return std::nullopt;
      if (line[i] != u'"' && line[i] != u'\\') return std::nullopt;
    }
    out.append(line[i]);
  }
  return std::nullopt;
}

std::optional<quint32> ParseDword(QStringView digits) {
  // Always eight digits in an export; fewer mean the line was cut.
  if (digits.size() != 8 || !std::ranges::all_of(digits, IsHexDigit)) return std::nullopt;
  return digits.toUInt(nullptr, 16);
}

// "01,ff,3c" or, ahead of a continuation backslash, "01,ff,".
bool IsByteList(QStringView body, bool continues) {
  qsizetype i = 0;
  while (i < body.size()) {
    if (i + 2 > body.size() || !IsHexDigit(body[i]) || !IsHexDigit(body[i + 1])) return false;
    i += 2;
    if (i == body.size()) return !continues;
    if (body[i] != u',') return false;
    ++i;
  }
  return continues || body.isEmpty();
}

// The length of "hex:" or "hex(N):" at the start of `data`, or nothing.
std::optional<qsizetype> BinaryPrefixLength(QStringView data) {
  if (data.startsWith(u"hex:")) return 4;
  if (!data.startsWith(u"hex(")) return std::nullopt;
  qsizetype i = 4;
  while (i < data.size() && IsHexDigit(data[i])) ++i;
  if (i == 4 || i - 4 > 8 || !data.sliced(i).startsWith(u"):")) return std::nullopt;
  return i + 2;
}

// Binary and other raw types: checked and kept as written, so that they
// survive a rewrite. Takes the continuation lines that follow from `lines`.
bool ReadRawData(QStringView data, const QList<QStringView>& lines, qsizetype& next, QString& raw) {
  const std::optional<qsizetype> prefix = BinaryPrefixLength(data);
  if (!prefix) return false;
  QStringView body = data.sliced(*prefix);
  raw = data.toString();
  for (;;) {
    const bool continues = body.endsWith(u'\\');
    if (continues) body.chop(1);
    if (!IsByteList(body, continues)) return false;
    if (!continues) return true;
    // A blank or missing line where the data should go on: the file was cut.
    if (next >= lines.size()) return false;
    const QStringView line = TrimEnd(lines[next++]);
    body = line.trimmed();
    if (body.isEmpty()) return false;
    raw += u'\n';
    raw += line;
  }
}

std::optional<Value> ParseValue(QStringView line, const QList<QStringView>& lines,
                                qsizetype& next) {
  Value value;
  qsizetype pos = 1;
  if (!line.startsWith(u'@')) {
    const std::optional<qsizetype> end = ReadQuoted(line, 0, value.name);
    if (!end) return std::nullopt;
    pos = *end;
  }
  if (pos >= line.size() || line[pos] != u'=') return std::nullopt;
  const QStringView data = line.sliced(pos + 1);

  if (data.startsWith(u'"')) {
    value.kind = Value::Kind::Text;
    const std::optional<qsizetype> end = ReadQuoted(data, 0, value.text);
    if (!end || *end != data.size()) return std::nullopt;
    return value;
  }
  if (data.startsWith(u"dword:")) {
    value.kind = Value::Kind::Integer;
    const std::optional<quint32> number = ParseDword(data.sliced(6));
    if (!number) return std::nullopt;
    value.integer = *number;
    return value;
  }
  value.kind = Value::Kind::Other;
  if (!ReadRawData(data, lines, next, value.text)) return std::nullopt;
  return value;
}

// A value written again under another case replaces the first, and repeated
// sections and values in a file are merged, later ones winning, as an import
// into the registry would do.
template <typename Item>
Item& FindOrAdd(std::vector<Item>& items, const QString& name) {
  const auto found =
      std::ranges::find_if(items, [&](const Item& item) { return SameName(item.name, name); });
  if (found != items.end()) return *found;
  items.push_back(Item{});
  items.back().name = name;
  return items.back();
}

}  // namespace

std::optional<Document> detail::ParseRegistryFile(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;

  const QList<QStringView> lines = QStringView(text).split(u'\n');
  if (TrimEnd(lines.front()) != FileSignature) return std::nullopt;

  Document document;
  Section* section = nullptr;
  qsizetype next = 1;
  while (next < lines.size()) {
    const QStringView line = TrimEnd(lines[next++]);
    if (line.isEmpty()) continue;
    if (line.startsWith(u'[')) {
      if (line.size() < 3 || !line.endsWith(u']')) return std::nullopt;
      section = &FindOrAdd(document.sections, line.sliced(1, line.size() - 2).toString());
      continue;
    }
    if (section == nullptr) return std::nullopt;
    std::optional<Value> value = ParseValue(line, lines, next);
    if (!value) return std::nullopt;
    FindOrAdd(section->values, value->name) = std::move(*value);
  }
  return document;
}

namespace {

QString Quote(const QString& text) {
  QString quoted;
  quoted.reserve(text.size() + 2);
  quoted += u'"';
  for (const QChar c : text) {
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

QString DataText(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text:
      return Quote(value.text);
    case Value::Kind::Integer:
      return QStringLiteral("dword:%1").arg(value.integer, 8, 16, QChar(u'0'));
    case Value::Kind::Other:
      break;
  }
  return value.text;
}

}  // namespace

QByteArray detail::SerializeRegistryFile(const Document& document) {
  QString text = FileSignature.toString() + QStringLiteral("\n\n");
  for (const Section& section : document.sections) {
    text += u'[' + section.name + QStringLiteral("]\n");
    for (const Value& value : section.values) {
      text += value.name.isEmpty() ? QStringLiteral("@") : Quote(value.name);
      text += u'=' + DataText(value) + u'\n';
    }
    text += u'\n';
  }
  return text.toUtf8();
}

namespace {

// QSaveFile writes aside and renames, so a reader or a crash sees either the
// old file or the new one, never a torn one.
bool Save(const QString& filePath, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(filePath).absolutePath())) return false;
  QSaveFile file(filePath);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return file.write(bytes) == bytes.size() && file.commit();
}

bool SameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool HasLineBreak(QStringView text) { return text.contains(u'\n') || text.contains(u'\r'); }

}  // namespace

}  // namespace veltrom::platform
