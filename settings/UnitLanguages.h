// The user-interface texts: built-in English defaults, replaced key by key by
// the lines of the current language file, applied to every window that exists.
//
// A language file is a list of "Key=Value" lines, not an INI file: the key is
// everything before the first "=", the value everything after it, nothing is
// trimmed, keys compare without regard to ASCII case and the first line with a
// key wins. Every text is shown as plain text.
#pragma once

#include <QString>
#include <QStringList>

extern QString CurrentLanguage;  // "Default(English)" at every start
extern QString LanguagesDir;     // AppPath + "Languages"

// Looks Name up in the lines A; Default when no line carries it.
QString ReadString(const QStringList &A, const QString &Name, const QString &Default);

// The lines of a language file, decoded by its byte-order mark (UTF-8, UTF-16
// LE or BE; without one, the locale's 8-bit encoding with undecodable bytes
// replaced). A missing or unreadable file gives no lines.
QStringList ReadLanguageFile(const QString &fileName);

// A window that shows translated texts. It registers itself while it exists;
// LoadLanguage hands each registered window the current lines in the order of
// the windows' Order values (lower first), after the shared texts are set.
class TLanguageTarget {
 public:
  explicit TLanguageTarget(int order);
  virtual ~TLanguageTarget();
  TLanguageTarget(const TLanguageTarget &) = delete;
  TLanguageTarget &operator=(const TLanguageTarget &) = delete;

  virtual void ApplyLanguage(const QStringList &A) = 0;
  int Order() const { return FOrder; }

 private:
  int FOrder;
};

// Order values of the windows, in the order their texts are applied.
enum TLanguageOrder {
  loMainWindow = 10,      // caption, tray, menu, buttons
  loRecordAreaTip = 20,
  loRecordWindowTip = 21,
  loRecordScreen = 22,
  loRecordCamera = 23,
  loVideoSettings = 40,
  loExitTip = 51,
  loCompleted = 60,
  loToolBar = 70,
};

// Reads the current language file anew and applies it: the shared text
// variables of UnitDef first, then every registered window. Main thread only.
void LoadLanguage();
