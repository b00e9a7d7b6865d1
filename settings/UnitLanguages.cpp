/*
 * Keeps the list of windows that show translated texts and loads the current language file into
 * the shared texts and into each of those windows. Each TLanguageTarget adds itself to a
 * function-local vector when constructed and removes itself when destroyed. LoadLanguage reads the
 * file with ReadLanguageFile and fills each shared text with ReadString, which takes the first
 * line whose key matches or else the English default. It then calls ApplyLanguage on each target
 * still registered, lowest Order first.
 */
#include "settings/UnitLanguages.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <vector>

#include "audio/AudioDevices.h"
#include "settings/UnitDef.h"

QString CurrentLanguage = QStringLiteral("Default(English)");
QString LanguagesDir;

namespace {
// A function-local static is built on first use, so a target with static storage can register
// itself whatever order the files are initialized in.
std::vector<TLanguageTarget *> &Targets() {
  static std::vector<TLanguageTarget *> targets;
  return targets;
}

// ASCII-only case folding: keys are compared without regard to the case of
// the letters A-Z, nothing else.
bool SameKey(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}
}  // namespace

TLanguageTarget::TLanguageTarget(int order) : FOrder(order) { Targets().push_back(this); }

// Removes every entry of this pointer, so LoadLanguage never reaches a destroyed target.
TLanguageTarget::~TLanguageTarget() {
  auto &t = Targets();
  t.erase(std::remove(t.begin(), t.end(), this), t.end());
}

QString ReadString(const QStringList &A, const QString &Name, const QString &Default) {
  for (const QString &line : A) {
    // Only the first '=' splits the line, so a value may contain '=': "A=b=c" gives key "A" and
    // value "b=c". A line without '=' is skipped.
    const qsizetype p = line.indexOf('=');
    // The value after '=' is returned untouched, with leading and trailing spaces kept, and the
    // first matching line ends the search.
    if (p >= 0 && SameKey(QStringView(line).left(p), Name)) return line.mid(p + 1);
  }
  return Default;
}

QStringList ReadLanguageFile(const QString &fileName) {
  QFile f(fileName);
  // A missing or unreadable file gives no lines, so every ReadString call falls back to its
  // default.
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();

  QString text;
  // Each recognized mark is cut off before decoding (3 bytes for UTF-8, 2 for either UTF-16), so
  // it never becomes part of the first key.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QStringDecoder(QStringDecoder::Utf8).decode(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE")) {
    text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
  } else if (bytes.startsWith("\xFE\xFF")) {
    text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
  } else {
    text = QStringDecoder(QStringDecoder::System).decode(bytes);
  }
  // CRLF is replaced before a lone CR, so "a\r\nb" becomes two lines and not two lines with an
  // empty one between them.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace('\r', '\n');
  QStringList lines = text.split('\n');
  // A final newline would leave an empty last element. Only that one element is dropped, so a file
  // ending in blank lines keeps the rest of them.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void LoadLanguage() {
  // With the starting value "Default(English)" this looks for "Default(English).ini". When no such
  // file exists, A is empty and every text keeps its English default.
  const QStringList A = ReadLanguageFile(LanguagesDir + '/' + CurrentLanguage + QStringLiteral(".ini"));

  OkStr = ReadString(A, QStringLiteral("Public\\Ok"), QStringLiteral("Ok"));
  CancelStr = ReadString(A, QStringLiteral("Public\\Cancel"), QStringLiteral("Cancel"));
  StartStr = ReadString(A, QStringLiteral("Public\\Start"), QStringLiteral("Start"));
  PauseStr = ReadString(A, QStringLiteral("Public\\Pause"), QStringLiteral("Pause"));
  ResumeStr = ReadString(A, QStringLiteral("Public\\Resume"), QStringLiteral("Resume"));
  StopStr = ReadString(A, QStringLiteral("Public\\Stop"), QStringLiteral("Stop"));
  DefaultStr = ReadString(A, QStringLiteral("Public\\Default"), QStringLiteral("Default"));
  AudioInputDevicesStr =
      ReadString(A, QStringLiteral("Public\\AudioInputDevices"), QStringLiteral("Audio Input Devices:"));
  MoreStr = ReadString(A, QStringLiteral("Public\\More"), QStringLiteral("More..."));
  ConfigureStr = ReadString(A, QStringLiteral("Public\\Configure"), QStringLiteral("Configure"));
  // The keys keep their historic names; only the English a user reads is ours.
  WindowsDefaultDevicesStr = ReadString(A, QStringLiteral("Public\\WindowsDefaultDevices"),
                                        QString::fromLatin1(WindowsDefaultDevicesText));
  DisbleStr = ReadString(A, QStringLiteral("Public\\Disble"), QString::fromLatin1(DisbleText));
  // A newer entry: a file that leaves it empty keeps the English.
  ComputerSoundAndMicrophoneStr = ReadString(A, QStringLiteral("Public\\ComputerSoundAndMicrophone"), QString());
  // trimmed() makes a value of only spaces count as empty too.
  if (ComputerSoundAndMicrophoneStr.trimmed().isEmpty())
    ComputerSoundAndMicrophoneStr = QString::fromLatin1(ComputerSoundAndMicrophoneText);
  ErrorCodeStr = ReadString(A, QStringLiteral("Public\\ErrorCode"), QStringLiteral("Error Code"));

  // A window may create or free others while it applies its texts; work on a
  // sorted copy and skip the ones that went away meanwhile.
  std::vector<TLanguageTarget *> targets = Targets();
  // A stable sort keeps targets with equal Order in the order they registered.
  std::stable_sort(targets.begin(), targets.end(),
                   [](auto *a, auto *b) { return a->Order() < b->Order(); });
  for (TLanguageTarget *t : targets)
    if (std::find(Targets().begin(), Targets().end(), t) != Targets().end()) t->ApplyLanguage(A);
}
