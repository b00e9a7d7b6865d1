/*
 * Tests the settings store, with HOME set to a temporary folder. InitFolders derives the program,
 * language and settings paths. ReadVideoCapture loads the INI file into globals and checks each
 * value, replacing, clamping or ignoring bad ones. SaveVideoCapture writes the globals back while
 * keeping foreign lines and the order of existing keys. ResetSettingsToInitial restores the
 * globals between steps, and each read test writes a one-line file and then reads it. Also
 * covered: the timestamped names of video files and the MD5 digest helper.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <functional>

#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/TempHome.h"

namespace {

// Splits on "\n" and drops the empty piece after a final newline, so the list holds exactly the
// file's lines. A file that cannot be opened yields an empty list.
QStringList ReadLines(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Opening WriteOnly truncates, so each call replaces the whole file. QFile closes it when f goes
// out of scope.
void WriteFile(const QString &file, const QByteArray &bytes) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFolders(home.Path() + "/app");
    ResetSettingsToInitial();
  }
  TempHome home;
};

// No settings file exists, so every value below is the default that ReadVideoCapture itself
// applies.
TEST_F(SettingsStore, FreshStartUsesDefaultsAndCreatesFolders) {
  ReadVideoCapture();
  EXPECT_EQ(VideoType, "WMV");
  EXPECT_EQ(VideoRate, 15);
  EXPECT_EQ(VideoSize, "Auto");
  EXPECT_EQ(LimitVideoSize, 0);
  EXPECT_EQ(LimitVideoTime, 0);
  EXPECT_EQ(VideoStoreDir, home.Documents() + "/Kestrova");
  EXPECT_TRUE(QFileInfo(VideoStoreDir).isDir());
  EXPECT_TRUE(QFileInfo(home.Config() + "/Kestrova").isDir());
  // The file sits beside the settings folder, named after it.
  EXPECT_EQ(SettingsFileName, home.Config() + "/KestrovaKestrova.ini");
  // Reading creates the folders but never the settings file.
  EXPECT_FALSE(QFileInfo::exists(SettingsFileName));
  EXPECT_EQ(AppPath, home.Path() + "/app/");
  EXPECT_EQ(CLibAVPath, home.Path() + "/app/LibAV");
  EXPECT_EQ((std::vector<int>{AreaLeft, AreaTop, AreaWidth, AreaHeight}), (std::vector<int>{100, 50, 320, 240}));
  EXPECT_EQ(RecordWindowHandle, -1);
  EXPECT_EQ((std::vector<int>{WMark_ImageHorAlignMargin, WMark_ImageVerAlignMargin, WMark_TextHorAlignMargin,
                              WMark_TextVerAlignMargin}),
            (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(WMark_ImageFileName.isEmpty());
  EXPECT_TRUE(WMark_TextStr.isEmpty());
  EXPECT_TRUE(AudioDevices.isEmpty());
  EXPECT_FALSE(RecordCursor);
  // An empty font text leaves the window font in place.
  ASSERT_NE(WMark_TextFont, nullptr);
  EXPECT_EQ(WMark_TextFont->Font.family(), "Tahoma");
  EXPECT_EQ(WMark_TextFont->Font.pointSize(), 8);
}

// The value is a getter, called only after ReadVideoCapture, so it sees the global as the read
// left it.
struct ReadCase {
  const char *line;
  std::function<QString()> value;
  QString expected;
};

TEST_F(SettingsStore, ReadRulesReplaceClampOrIgnoreValues) {
  // The folder is made and removed at once, so the path names a place that no longer exists.
  const QString deleted = home.Path() + "/gone";
  QDir().mkpath(deleted);
  QDir().rmdir(deleted);
  const QString existing = home.Path() + "/videos";
  QDir().mkpath(existing);
  // Both helpers capture the global by reference, so each getter reads the current value at check
  // time, not a copy taken when the case list was built.
  auto num = [](const int &v) { return [&v] { return QString::number(v); }; };
  auto text = [](const QString &v) { return [&v] { return v; }; };
  // By these cases: VideoRate is clamped to 3..25 and a non-number keeps 15. VideoType is checked
  // with case, so "mp4" and "AVI" fall back to WMV while "MOV" stays. VideoSize takes only listed
  // sizes. VideoCodec is lowercased, and an unknown or missing codec becomes mpeg4. LimitVideoSize
  // and handles pass unchecked.
  const std::vector<ReadCase> cases = {
      {"VideoRate=1", num(VideoRate), "3"},
      {"VideoRate=60", num(VideoRate), "25"},
      {"VideoRate=abc", num(VideoRate), "15"},
      {"VideoRate=24", num(VideoRate), "24"},
      {"VideoType=mp4", text(VideoType), "WMV"},
      {"VideoType=MOV", text(VideoType), "MOV"},
      {"VideoType=AVI", text(VideoType), "WMV"},
      {"VideoSize=800*600", text(VideoSize), "Auto"},
      {"VideoSize=640*480 (VGA)", text(VideoSize), "640*480 (VGA)"},
      {"AreaLeft=x", num(AreaLeft), "100"},
      {"RecordWindowHandle=12345", num(RecordWindowHandle), "12345"},
      {"LimitVideoSize=-5", num(LimitVideoSize), "-5"},
      {"WMark_TextHorAlign=7", num(WMark_TextHorAlign), "7"},
      {"VideoCodec=h264", text(VideoCodec), "h264"},
      {"VideoCodec=H264", text(VideoCodec), "h264"},
      {"VideoCodec=av1", text(VideoCodec), "mpeg4"},  // a codec unknown here records with the presets
      {"AreaTop=7", text(VideoCodec), "mpeg4"},       // a file from before the key
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts from fresh globals so that a value read in one case cannot pass for the
    // result of the next.
    ResetSettingsToInitial();
    InitFolders(home.Path() + "/app");
    WriteFile(SettingsFileName, QByteArray("[General]\n") + c.line + "\n");
    ReadVideoCapture();
    EXPECT_EQ(c.value(), c.expected);
  }

  // A store folder that was deleted leaves the documents subfolder in effect;
  // one that exists replaces it.
  const QString defaultStore = VideoStoreDir;
  WriteFile(SettingsFileName, ("[General]\nStoreDir=" + deleted + "\n").toUtf8());
  ReadVideoCapture();
  EXPECT_EQ(VideoStoreDir, defaultStore);
  WriteFile(SettingsFileName, ("[General]\nStoreDir=" + existing + "\n").toUtf8());
  ReadVideoCapture();
  EXPECT_EQ(VideoStoreDir, existing);
}

// InitFolders is given the folder of the executable. The language folder beside it wins when
// present, then <prefix>/share/<name>/Languages, and otherwise the path beside it is named anyway.
TEST_F(SettingsStore, LanguageFilesBesideTheProgramOrInItsInstalledDataFolder) {
  const QString prefix = home.Path() + "/usr";
  QDir().mkpath(prefix + "/bin");
  // Neither folder exists: the one beside the executable is named (and simply empty).
  InitFolders(prefix + "/bin");
  EXPECT_EQ(LanguagesDir, prefix + "/bin/Languages");
  // Installed: <prefix>/bin/kestrova reads <prefix>/share/kestrova/Languages.
  QDir().mkpath(prefix + "/share/kestrova/Languages");
  // The trailing slash here must give the same result as the form without it.
  InitFolders(prefix + "/bin/");
  EXPECT_EQ(LanguagesDir, prefix + "/share/kestrova/Languages");
  // A folder beside the executable comes first.
  QDir().mkpath(prefix + "/bin/Languages");
  InitFolders(prefix + "/bin");
  EXPECT_EQ(LanguagesDir, prefix + "/bin/Languages");
}

TEST_F(SettingsStore, FreshFileGetsKeysInOrder) {
  RecordCursor = true;
  RecordMode = 2;
  // Saving with no file present writes the keys in the fixed order checked below, under a single
  // [General] section.
  SaveVideoCapture();
  const QStringList lines = ReadLines(SettingsFileName);
  QStringList keys;
  for (const QString &l : lines) keys << l.section('=', 0, 0);
  EXPECT_EQ(keys, (QStringList{"[General]", "RecordMode", "CursorCapture", "RecordWindowHandle", "AreaLeft",
                               "AreaTop", "AreaWidth", "AreaHeight", "VideoDevices", "AudioDevices", "VideoType",
                               "VideoRate", "VideoSize", "LimitVideoTime", "LimitVideoSize", "StoreDir",
                               "WMark_ImageHorAlign", "WMark_ImageVerAlign", "WMark_ImageHorAlignMargin",
                               "WMark_ImageVerAlignMargin", "WMark_ImageFileName", "WMark_TextHorAlign",
                               "WMark_TextVerAlign", "WMark_TextHorAlignMargin", "WMark_TextVerAlignMargin",
                               "WMark_TextStr", "WMark_TextFontInfo", "VideoCodec", "ScreenBackend",
                               "PortalMonitorToken", "PortalWindowToken"}));
  EXPECT_TRUE(lines.contains("CursorCapture=1"));
  EXPECT_TRUE(lines.contains("RecordMode=2"));
  // ResetSettingsToInitial sets 8, while reading a file without the key gives 0 (as the
  // fresh-start test shows), so the two defaults differ.
  EXPECT_TRUE(lines.contains("WMark_ImageHorAlignMargin=8"));  // initial value, not the read default
  EXPECT_TRUE(lines.contains("StoreDir=" + VideoStoreDir));

  // What was written reads back.
  VideoRate = 20;
  VideoType = "FLV";
  // A value containing " = " must come back whole: only the first "=" splits key from value.
  WMark_TextStr = "Hello = world";
  SaveVideoCapture();
  ResetSettingsToInitial();
  ReadVideoCapture();
  EXPECT_EQ(VideoRate, 20);
  EXPECT_EQ(VideoType, "FLV");
  EXPECT_EQ(WMark_TextStr, "Hello = world");
}

// The hand-written file has a comment, foreign sections, blank lines and an unknown key. Saving
// replaces VideoRate in place once and inserts the missing keys after MyKey, the last key of
// [General], ahead of the blank line before [Tail].
TEST_F(SettingsStore, ExistingKeysKeepTheirPlaceAndForeignLinesSurvive) {
  WriteFile(SettingsFileName,
            "; written by hand\n[Other]\nForeign=1\n\n[General]\nVideoRate=20\nMyKey=keep me\n\n[Tail]\nx=y\n");
  ReadVideoCapture();
  VideoRate = 12;
  SaveVideoCapture();
  const QStringList lines = ReadLines(SettingsFileName);
  ASSERT_GE(lines.size(), 8);
  EXPECT_EQ(lines.mid(0, 6), (QStringList{"; written by hand", "[Other]", "Foreign=1", "", "[General]", "VideoRate=12"}));
  EXPECT_EQ(lines[6], "MyKey=keep me");
  EXPECT_EQ(lines[7], "RecordMode=0");  // new keys follow the section's last key
  EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{"", "[Tail]", "x=y"}));
  EXPECT_EQ(lines.count("VideoRate=12"), 1);
}

TEST_F(SettingsStore, GarbledFileReadsAsDefaultsAndSavesValidFile) {
  // The text holds a NUL byte, so the length comes from sizeof minus the terminator. Building a
  // QByteArray from the pointer alone would stop at the first zero.
  static const char raw[] = "\x00\x01\xff\xfe garbage\n[General]\nVideoRate=7\nnot a key line\n\x1b[31mAreaLeft=5\n";
  QByteArray junk(raw, sizeof raw - 1);
  junk += "LimitVideoTime=3\n";
  WriteFile(SettingsFileName, junk);
  ReadVideoCapture();
  EXPECT_EQ(VideoRate, 7);
  // AreaLeft=5 follows an escape sequence on its line, so the line does not count as a key line
  // and AreaLeft keeps 100.
  EXPECT_EQ(AreaLeft, 100);  // the line with control characters is dropped
  EXPECT_EQ(LimitVideoTime, 3);
  SaveVideoCapture();
  const QStringList lines = ReadLines(SettingsFileName);
  // Every saved line must be blank, a section header or a key=value line: the garbage is not
  // carried over.
  for (const QString &l : lines)
    EXPECT_TRUE(l.isEmpty() || l.startsWith('[') || l.contains('=')) << l.toStdString();
  ResetSettingsToInitial();
  ReadVideoCapture();
  EXPECT_EQ(VideoRate, 7);
  EXPECT_EQ(LimitVideoTime, 3);

  // An unreadable file (a folder in its place) reads as defaults.
  QFile::remove(SettingsFileName);
  // A folder at the file's path makes the file unreadable, so the read gives defaults. The save
  // after it must return without a crash.
  QDir().mkpath(SettingsFileName);
  ResetSettingsToInitial();
  ReadVideoCapture();
  EXPECT_EQ(VideoRate, 15);
  SaveVideoCapture();  // fails quietly
}

TEST_F(SettingsStore, VideoFileNameFormatAndTakenNames) {
  const QDateTime t1(QDate(2013, 6, 12), QTime(15, 30, 45, 79));
  const QDateTime t2(QDate(2013, 6, 12), QTime(15, 30, 45, 80));
  // The fake clock returns t1 twice and then t2 from then on. calls counts how often
  // GetVideoFileName asks for the time.
  std::vector<QDateTime> clock = {t1, t1, t2};
  size_t calls = 0;
  auto now = [&] { return clock[std::min(calls++, clock.size() - 1)]; };
  const QString dir = home.Path();
  const QString first = GetVideoFileName(dir, ".mp4", now);
  // The name is yyyyMMdd-hhmmss plus hundredths of a second: 79 ms gives "07".
  EXPECT_EQ(first, dir + "/20130612-15304507.mp4");
  // The same hundredth gives the same name as long as the file does not exist.
  calls = 0;
  EXPECT_EQ(GetVideoFileName(dir, ".mp4", now), first);
  // Once it exists, the clock is read again until the name is free.
  WriteFile(first, "x");
  calls = 0;
  EXPECT_EQ(GetVideoFileName(dir, ".mp4", now), dir + "/20130612-15304508.mp4");
  // Three reads: t1 gives the taken name, t1 again gives the same taken name, and t2 (80 ms, "08")
  // is free.
  EXPECT_EQ(calls, 3u);
  // Hours on the 24-hour clock, hundredths with a leading zero.
  const QDateTime evening(QDate(2026, 1, 2), QTime(23, 4, 5, 9));
  // 9 ms truncates to hundredth "00", and 23 o'clock stays 23, not 11.
  EXPECT_EQ(GetVideoFileName(dir, ".wmv", [&] { return evening; }), dir + "/20260102-23040500.wmv");
}

TEST(SettingsDigest, Md5OfAsciiBytes) {
  // The digest is uppercase hex: these are the standard MD5 values of "abc" and of the empty
  // string.
  EXPECT_EQ(GetStringMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(GetStringMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  // Characters outside ASCII count as "?".
  EXPECT_EQ(GetStringMD5(QString::fromUtf8("\xC3\xA9")), GetStringMD5("?"));
}

}  // namespace
