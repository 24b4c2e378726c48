// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the registry store holds it in memory, and its text
// form. Internal to Registry; open here so the parser can be driven on bytes
// directly, without a file in between.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace veltrom::platform::detail {

struct RegistryValue {
  enum class Kind { Text, Integer, Other };
  QString name;  // empty for the default value, written as @
  Kind kind = Kind::Text;
  QString text;  // Text: as read back; Other: the data as found, continuation lines and all
  quint32 integer = 0;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistrySection {
  QString name;  // the header between the brackets, root included
  std::vector<RegistryValue> values;

  friend bool operator==(const RegistrySection&, const RegistrySection&) = default;
};

struct RegistryDocument {
  std::vector<RegistrySection> sections;

  friend bool operator==(const RegistryDocument&, const RegistryDocument&) = default;
};

// Anything other than a clean export gives nothing: the caller then leaves the
// file alone instead of rewriting what it did not understand.
std::optional<RegistryDocument> ParseRegistryFile(const QByteArray& bytes);

// The layout regedit exports: signature, blank line, then each section
// followed by a blank line.
QByteArray SerializeRegistryFile(const RegistryDocument& document);

}  // namespace veltrom::platform::detail
