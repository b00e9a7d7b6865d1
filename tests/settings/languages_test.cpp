/*
 * Tests the language texts. ReadString looks up a key among "key=value" lines. ReadLanguageFile
 * turns a file's bytes into lines, choosing UTF-8 or UTF-16 by the byte order mark. LoadLanguage
 * reads the current language's file from LanguagesDir, sets the shared texts such as OkStr, and
 * then calls every live TLanguageTarget in order of its order value.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"

namespace {

TEST(ReadString, KeysAndValuesAsWritten) {
  // Keys match on the full text before the first "=", with ASCII case ignored. Lines that match no
  // key, or have no "=", are passed over.
  const QStringList lines = {
      "[Section]",
      "// Public\\Ok=comment",
      "public\\ok=OK",
      "Public\\Ok=second",
      "Public\\Pause = Halt",
      "Public\\Cancel=",
      "Public\\More=a=b",
      "no equals sign",
      "Public\\Stop= spaced ",
      "Public\\Ümlaut=x",
  };
  struct Case {
    const char *key;
    QString expected;
  } cases[] = {
      {"Public\\Ok", "OK"},               // case-insensitive, first line wins
      {"PUBLIC\\OK", "OK"},
      {"Public\\Pause", "default"},       // the key in the file ends in a blank
      {"Public\\Pause ", " Halt"},
      {"Public\\Cancel", ""},             // an empty value is a text
      {"Public\\More", "a=b"},            // only the first "=" separates
      {"Public\\Stop", " spaced "},       // nothing trimmed
      {"Public\\Start", "default"},
      {"public\\üMLAUT", "default"},      // only ASCII letters fold
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReadString(lines, QString::fromUtf8(c.key), "default"), c.expected);
  }
}

TEST(LanguageFile, DecodesByByteOrderMark) {
  QTemporaryDir dir;
  // The text mixes CRLF and LF line ends, and each decoding must split both without leaving a CR
  // on "Já".
  const QString text = QString::fromUtf8("Public\\Ok=J\xC3\xA1\r\nPublic\\Stop=\xE5\x81\x9C\n");
  struct Case {
    const char *name;
    QByteArray bytes;
  } cases[] = {
      {"utf8-bom", "\xEF\xBB\xBF" + text.toUtf8()},
      {"utf8-plain", text.toUtf8()},
      {"utf16le", QByteArray("\xFF\xFE") +
                      QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(dir.filePath(c.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    const QStringList lines = ReadLanguageFile(f.fileName());
    EXPECT_EQ(ReadString(lines, "Public\\Ok", ""), QString::fromUtf8("J\xC3\xA1"));
    EXPECT_EQ(ReadString(lines, "Public\\Stop", ""), QString::fromUtf8("\xE5\x81\x9C"));
  }
  // UTF-16 big-endian.
  QByteArray be("\xFE\xFF");
  // Only 16-bit code units are needed here, since every character of the text fits in one, so the
  // high byte then the low byte of each makes big-endian UTF-16.
  for (QChar ch : text) be += char(ch.unicode() >> 8), be += char(ch.unicode() & 0xFF);
  QFile f(dir.filePath("utf16be"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(be);
  f.close();
  EXPECT_EQ(ReadString(ReadLanguageFile(f.fileName()), "Public\\Ok", ""), QString::fromUtf8("J\xC3\xA1"));

  // Undecodable bytes and odd lengths are shown replaced, never a failure.
  QFile bad(dir.filePath("bad"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The \xFF\xFE sits mid-line, not at the start, so it is no byte order mark. The stray \x80 and
  // the trailing \xFE\xFF must become replacement characters, not stop the read.
  bad.write("Public\\Ok=\xFF\xFEx\x80\nPublic\\Stop=S\n\xFE\xFF");
  bad.close();
  const QStringList lines = ReadLanguageFile(bad.fileName());
  EXPECT_EQ(ReadString(lines, "Public\\Stop", ""), "S");
  EXPECT_TRUE(ReadString(lines, "Public\\Ok", "").endsWith('x' + QString(QChar::ReplacementCharacter)));
  // A file that does not exist gives no lines rather than an error.
  EXPECT_TRUE(ReadLanguageFile(dir.filePath("missing")).isEmpty());
}

// A target that records, for each ApplyLanguage call, its name, the value of OkStr at that moment,
// and the exit button text. Seeing "OK" in the log proves the shared texts were set before the
// windows were called.
struct Recorder : TLanguageTarget {
  Recorder(int order, std::vector<QString> &log, QString name)
      : TLanguageTarget(order), Log(log), Name(std::move(name)) {}
  void ApplyLanguage(const QStringList &A) override {
    Log.push_back(Name + ':' + OkStr + ':' + ReadString(A, "MainWindow\\Button\\Exit", "Exit"));
  }
  std::vector<QString> &Log;
  QString Name;
};

TEST(LoadLanguage, SharedTextsThenWindowsInOrder) {
  QTemporaryDir dir;
  LanguagesDir = dir.path();
  CurrentLanguage = "Test";
  QFile f(dir.filePath("Test.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("public\\ok=OK\nPublic\\Cancel=\nPublic\\Start=First\nPublic\\Start=Second\n"
          "Public\\Pause = Halt\nMainWindow\\Button\\Exit=Quit\nPublic\\ErrorCode=<b>Code</b>\n");
  f.close();

  std::vector<QString> log;
  {
    // The toolbar target is built first, but the expected log puts main first, so the calls follow
    // the order value, not the order of construction.
    Recorder late(loToolBar, log, "toolbar");
    Recorder early(loMainWindow, log, "main");
    LoadLanguage();
  }
  EXPECT_EQ(log, (std::vector<QString>{"main:OK:Quit", "toolbar:OK:Quit"}));
  EXPECT_EQ(OkStr, "OK");
  EXPECT_EQ(CancelStr, "");
  EXPECT_EQ(StartStr, "First");
  // The file's key is "Public\\Pause " with a trailing blank, so "Public\\Pause" is not found and
  // the English default stays.
  EXPECT_EQ(PauseStr, "Pause");
  EXPECT_EQ(ErrorCodeStr, "<b>Code</b>");
  // Keys absent from the file keep their English texts.
  EXPECT_EQ(DisbleStr, "No Sound");
  EXPECT_EQ(WindowsDefaultDevicesStr, "Default Recording Device");

  // No file of that name: English, and freed windows are no longer called.
  CurrentLanguage = "Default(English)";
  log.clear();
  LoadLanguage();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(OkStr, "Ok");
  EXPECT_EQ(CancelStr, "Cancel");
  EXPECT_EQ(AudioInputDevicesStr, "Audio Input Devices:");
}

}  // namespace
