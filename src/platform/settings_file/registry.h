// SPDX-License-Identifier: GPL-3.0-or-later
// A typed key/value store for the settings, kept in one registry-export
// (REGEDIT4) text file.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrom::platform {

// Thrown with the texts the meter shows for a setting it cannot read or
// write: "Invalid data type for '%s'", "Failed to set data for '%s'".
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Invalid data type for 'NAME'": the value is of another type, or an integer
// was asked for and there is none.
class RegistryReadError : public RegistryError {
 public:
  explicit RegistryReadError(const QString& name);
};

// "Failed to set data for 'NAME'": no key is open, the file could not be read
// when the key was opened, the value cannot be held in the file, or the file
// could not be saved.
class RegistryWriteError : public RegistryError {
 public:
  explicit RegistryWriteError(const QString& name);
};

// Only one hive is kept; it names the sections of the file.
enum class RootKey { CurrentUser };

namespace detail {
struct RegistryDocument;
struct RegistryValue;
}  // namespace detail

// One key open at a time. OpenKey loads the whole file;
// each Write* saves the whole file again, atomically, unless it is made
// within WriteTogether. Nothing is written before the first Write*, so a
// first run leaves no trace until it saves.
//
// While no key is open (before OpenKey, after CloseKey, after an OpenKey that
// returned false) reads behave as for an empty key: ReadString gives empty
// text, ReadInteger/ReadBool throw RegistryReadError, ValueExists is false.
// Writes then throw RegistryWriteError, so a file that could not be read is
// never replaced.
class Registry {
 public:
  // Uses DefaultPath().
  Registry();
  explicit Registry(QString filePath);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // $XDG_CONFIG_HOME/Brakmoor/Veltrom.reg, with $HOME/.config when unset.
  static QString DefaultPath();
  QString FilePath() const;
  RootKey GetRootKey() const { return RootKey::CurrentUser; }

  // The path is taken from the root ("Software\Brakmoor\Veltrom\"); a leading
  // or trailing backslash is ignored. A missing file or key is created in
  // memory when canCreate is set, else the call returns false. A file that
  // exists but cannot be read or parsed gives false and leaves no key open.
  bool OpenKey(const QString& path, bool canCreate = true);
  void CloseKey();
  bool HasCurrentKey() const;
  // The key as opened, without the root and the outer backslashes; empty when none.
  QString CurrentPath() const;

  // Value names are case-insensitive, as in the registry the format comes from.
  bool ValueExists(const QString& name) const;
  // Empty text when the value is missing; throws when it is of another type.
  QString ReadString(const QString& name) const;
  // Throw when the value is missing or not an integer.
  qint32 ReadInteger(const QString& name) const;
  bool ReadBool(const QString& name) const;  // any non-zero integer is true

  // Each throws RegistryWriteError and leaves both the key and the file as
  // they were when the file cannot be saved.
  void WriteString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, qint32 value);
  void WriteBool(const QString& name, bool value);  // stored as the integer 1 or 0

  // Runs `writes`, holding back the Write* calls it makes on the open key:
  // each changes the key at once, and they all reach the file together, in
  // one atomic replacement, when `writes` returns. A crash in between leaves
  // the file with all of them or none.
  //
  // A Write* that cannot be made (no key open, a value the file cannot hold)
  // still throws at once under its own name. When `writes` throws, the writes
  // it made before are saved, again in one replacement, so the file ends as
  // it would have had each been saved on its own, and the exception goes on.
  // When the file cannot be saved, throws RegistryWriteError naming the first
  // value written, and the key and the file stay as they were before the
  // first write. A call made inside another joins it; the outermost saves.
  // The key must stay open throughout: once it is closed (or another opened)
  // the writes held are lost, later writes throw, and the call then throws
  // for the first value written.
  void WriteTogether(const std::function<void()>& writes);

 private:
  struct HeldWrites;

  const detail::RegistryValue* Find(const QString& name) const;
  void Write(const QString& name, detail::RegistryValue value);
  void SaveHeldWrites();

  QString filePath_;
  // The whole file as loaded by OpenKey; null while no key is open.
  std::unique_ptr<detail::RegistryDocument> document_;
  std::size_t section_ = 0;  // the open key, within document_
  QString path_;
  // Set while WriteTogether runs.
  std::unique_ptr<HeldWrites> held_;
};

}  // namespace veltrom::platform
