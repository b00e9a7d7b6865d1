// A line-preserving INI file: reading leaves the file's lines in order, writing a
// key that exists replaces its value in place, a new key goes after the last
// line of its section, and everything we do not touch (other keys, sections,
// comments) is written back as it was read. Used for the settings file.
#pragma once

#include <QString>
#include <QStringList>

class TIniFile {
 public:
  // Reads the file; a missing or unreadable file reads as empty. Lines that are
  // neither blank, a comment, a section header nor a key line (garbage) are
  // dropped, so that a later save writes a valid file.
  explicit TIniFile(const QString &fileName);

  QString ReadString(const QString &section, const QString &key, const QString &def) const;
  // Decimal 32-bit integer; anything else (missing, not a number, out of range)
  // gives def.
  int ReadInteger(const QString &section, const QString &key, int def) const;
  bool ValueExists(const QString &section, const QString &key) const;

  void WriteString(const QString &section, const QString &key, const QString &value);
  void WriteInteger(const QString &section, const QString &key, int value);
  void WriteBool(const QString &section, const QString &key, bool value);

  // Writes the lines back atomically (a crash never leaves half a file).
  // Returns false when the file could not be written.
  bool UpdateFile() const;

  const QStringList &Lines() const { return FLines; }

 private:
  // Index of the key's line in the section, or -1. Keys and sections compare
  // without regard to ASCII case, as in the classic INI functions.
  int FindKey(const QString &section, const QString &key) const;
  int FindSection(const QString &section) const;

  QString FFileName;
  QStringList FLines;
};
