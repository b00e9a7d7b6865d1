/*
 * Keeps the settings file as a list of its lines and answers every read and write by scanning that
 * list. A section runs from its header to the next header, and lines are replaced, inserted or
 * appended in place, so the rest of the file survives a save. The list is filled once by the
 * constructor and reaches the disk only through UpdateFile.
 */
#include "settings/IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace {

bool IsSectionLine(const QString &line) {
  const QString t = line.trimmed();
  return t.startsWith('[') && t.endsWith(']');
}

QString SectionName(const QString &line) {
  const QString t = line.trimmed();
  return t.mid(1, t.size() - 2).trimmed();
}

bool IsComment(const QString &line) {
  const QString t = line.trimmed();
  return t.startsWith(';') || t.startsWith('#');
}

bool HasControlChars(const QString &line) {
  for (QChar c : line)
    if ((c.unicode() < 0x20 && c != '\t') || c == QChar::ReplacementCharacter) return true;
  return false;
}

// The key of a "key=value" line, trimmed; empty when the line is no key line.
QString KeyOf(const QString &line) {
  const qsizetype p = line.indexOf('=');
  // p <= 0 also rejects a line that starts with '=', so such a line has no key and is dropped on
  // read.
  if (p <= 0) return {};
  return line.left(p).trimmed();
}

bool IsKeyLine(const QString &line) { return !KeyOf(line).isEmpty(); }

}  // namespace

TIniFile::TIniFile(const QString &fileName) : FFileName(fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return;
  QString text = QString::fromUtf8(f.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  for (const QString &line : text.split('\n')) {
    // A line holding control characters other than tab, or U+FFFD (which QString::fromUtf8 puts
    // where bytes were not valid UTF-8), is dropped whole.
    if (HasControlChars(line)) continue;
    if (line.trimmed().isEmpty() || IsComment(line) || IsSectionLine(line) || IsKeyLine(line))
      FLines << line;
  }
  while (!FLines.isEmpty() && FLines.last().trimmed().isEmpty()) FLines.removeLast();
}

int TIniFile::FindSection(const QString &section) const {
  for (int i = 0; i < FLines.size(); ++i)
    if (IsSectionLine(FLines[i]) && SectionName(FLines[i]).compare(section, Qt::CaseInsensitive) == 0)
      return i;
  return -1;
}

int TIniFile::FindKey(const QString &section, const QString &key) const {
  const int s = FindSection(section);
  if (s < 0) return -1;
  // The search stops at the next section header. With duplicate keys in a section the first one is
  // found, and with duplicate section headers only the first of those sections is searched.
  for (int i = s + 1; i < FLines.size() && !IsSectionLine(FLines[i]); ++i)
    if (KeyOf(FLines[i]).compare(key, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
  return FindKey(section, key) >= 0;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  const int i = FindKey(section, key);
  if (i < 0) return def;
  const QString &line = FLines[i];
  return line.mid(line.indexOf('=') + 1).trimmed();
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
  bool ok = false;
  // ReadString gives an empty string for a missing key, and toInt fails on that, so a missing key
  // also ends in def.
  const int v = ReadString(section, key, QString()).toInt(&ok, 10);
  return ok ? v : def;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  // A value never spans lines: a line break would start a new, foreign key.
  QString v = value;
  v.replace('\r', ' ').replace('\n', ' ');
  const QString line = key + '=' + v;
  const int i = FindKey(section, key);
  if (i >= 0) {
    FLines[i] = line;
    return;
  }
  int s = FindSection(section);
  if (s < 0) {
    // A new section is set off from the lines before it by one blank line, except in an empty
    // file.
    if (!FLines.isEmpty()) FLines << QString();
    FLines << '[' + section + ']';
    FLines << line;
    return;
  }
  // After the section's last key line (blank lines before the next section stay
  // where they are).
  int last = s;
  for (int j = s + 1; j < FLines.size() && !IsSectionLine(FLines[j]); ++j)
    if (!FLines[j].trimmed().isEmpty()) last = j;
  FLines.insert(last + 1, line);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::UpdateFile() const {
  QSaveFile f(FFileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray data;
  for (const QString &line : FLines) data += line.toUtf8() + "\n";
  f.write(data);
  // commit replaces the file only when every write succeeded; otherwise the old file stays as it
  // was.
  return f.commit();
}
