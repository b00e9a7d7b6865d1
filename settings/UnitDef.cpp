/*
 * Holds the program's settings as globals and moves them between memory and the settings file.
 * InitFolders must run first: it fixes AppPath, the language and library folders, the video folder
 * and SettingsFileName, which every read and save uses. ResetSettingsToInitial restores the
 * defaults. ReadVideoCapture loads the General section, falling back or clamping on missing or bad
 * values. SaveVideoCapture and SavePortalTokens write keys back through TIniFile, which keeps the
 * file's other lines. The watermark font travels as a text form that FontToStr builds and
 * StrToFont parses.
 */
#include "settings/UnitDef.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>

#include "settings/IniFile.h"

// ---------------------------------------------------------------- variables
QString VideoType = QStringLiteral("WMV");
QString VideoCodec = QStringLiteral("mpeg4");
int VideoRate = 15;
QString VideoSize = QStringLiteral("Auto");
int LimitVideoSize = 0;
int LimitVideoTime = 0;
QString VideoStoreDir;
QString AudioDevices;
QString VideoDevices;
int AreaLeft = 100, AreaTop = 50, AreaWidth = 320, AreaHeight = 240;
// -1 is both the initial value and the value read when the file has none.
int RecordWindowHandle = -1;
int RecordMode = 0;
bool RecordCursor = false;
QString ScreenBackend = QStringLiteral("auto");
QString PortalMonitorToken, PortalWindowToken;
int WMark_ImageHorAlign = 0, WMark_ImageVerAlign = 0;
int WMark_ImageHorAlignMargin = 8, WMark_ImageVerAlignMargin = 8;
QString WMark_ImageFileName;
int WMark_TextHorAlign = 0, WMark_TextVerAlign = 0;
int WMark_TextHorAlignMargin = 8, WMark_TextVerAlignMargin = 8;
QString WMark_TextStr;
QString WMark_TextFontInfo;

// Owned here: InitWatermarkFont deletes and replaces it. It stays null until then, and
// ReadVideoCapture leaves it alone while it is null.
TFont *WMark_TextFont = nullptr;
QString VideoFrameRateStr = QStringLiteral("15/1");
bool WatermarkImageEnabled = false, WatermarkTextEnabled = false;
int AWMark_TextWidth = -1, AWMark_TextHeight = -1;
int ScrLeft = 0, ScrTop = 0, RcdWidth = 0, RcdHeight = 0;
QString AppPath;
QString CLibAVPath;
QString SettingsFileName;

QString OkStr, CancelStr, StartStr, PauseStr, ResumeStr, StopStr, DefaultStr, AudioInputDevicesStr,
    MoreStr, ConfigureStr, WindowsDefaultDevicesStr, DisbleStr, ErrorCodeStr,
    ComputerSoundAndMicrophoneStr;

// ReadVideoCapture accepts a stored VideoSize only when it equals one of these texts exactly.
const QStringList VideoSizeList = {
    QStringLiteral("Auto"),           QStringLiteral("320*240 (QVGA)"),
    QStringLiteral("640*480 (VGA)"),  QStringLiteral("720*480 (480P)"),
    QStringLiteral("1280*720 (720P)"), QStringLiteral("1920*1080 (1080P)")};
const QStringList VideoTypeList = {QStringLiteral("WMV"), QStringLiteral("MP4"),
                                   QStringLiteral("MOV"), QStringLiteral("FLV")};

extern QString LanguagesDir;  // UnitLanguages

namespace {
const QString General = QStringLiteral("General");
const QString ProductFolder = QStringLiteral("Kestrova");
}  // namespace

// ---------------------------------------------------------------- folders
QString GetSpecialFolderDir(int Folderid) {
  QString dir;
  // Only the documents folder and the configuration folder are mapped; any other id yields an
  // empty string.
  switch (Folderid) {
    case CSIDL_PERSONAL:
      dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      break;
    case CSIDL_APPDATA:
      dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
      break;
    default: break;
  }
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  return dir;
}

void InitFolders(const QString &appDir) {
  // AppPath always ends in '/', so the folder names below are appended to it directly.
  AppPath = appDir.endsWith('/') ? appDir : appDir + '/';
  // Beside the executable (a build or a copied folder); an installed program
  // (<prefix>/bin) has its language files under <prefix>/share/kestrova.
  LanguagesDir = AppPath + QStringLiteral("Languages");
  const QString installed = QDir::cleanPath(AppPath + QStringLiteral("../share/kestrova/Languages"));
  // The folder beside the program wins when both exist; the installed folder is taken only when it
  // exists and the other does not.
  if (!QFileInfo(LanguagesDir).isDir() && QFileInfo(installed).isDir()) LanguagesDir = installed;
  CLibAVPath = AppPath + QStringLiteral("LibAV");

  // Failures to create are not reported: the file operations that need the
  // folders fail later with their own messages.
  VideoStoreDir = GetSpecialFolderDir(CSIDL_PERSONAL) + '/' + ProductFolder;
  QDir().mkpath(VideoStoreDir);
  const QString settingsDir = GetSpecialFolderDir(CSIDL_APPDATA) + '/' + ProductFolder;
  QDir().mkpath(settingsDir);
  // The file lies beside the folder, named after it: .../KestrovaKestrova.ini.
  SettingsFileName = settingsDir + QStringLiteral("Kestrova.ini");
}

TFont DefaultWindowFont() {
  TFont f;
  // Only the family and an 8-point size are set; colour, charset and the other codes keep TFont's
  // defaults.
  f.Font = QFont(QStringLiteral("Tahoma"));
  f.Font.setPointSize(8);
  return f;
}

void InitWatermarkFont(const TFont &windowFont) {
  // Replaces any previous font and keeps WMark_TextFontInfo in step with it, so a later save
  // writes this font's text form.
  delete WMark_TextFont;
  WMark_TextFont = new TFont(windowFont);
  WMark_TextFontInfo = FontToStr(*WMark_TextFont);
}

void ResetSettingsToInitial() {
  VideoType = QStringLiteral("WMV");
  VideoCodec = QStringLiteral("mpeg4");
  VideoRate = 15;
  VideoSize = QStringLiteral("Auto");
  LimitVideoSize = LimitVideoTime = 0;
  AudioDevices.clear();
  VideoDevices.clear();
  AreaLeft = 100; AreaTop = 50; AreaWidth = 320; AreaHeight = 240;
  RecordWindowHandle = -1;
  RecordMode = 0;
  RecordCursor = false;
  ScreenBackend = QStringLiteral("auto");
  PortalMonitorToken.clear();
  PortalWindowToken.clear();
  WMark_ImageHorAlign = WMark_ImageVerAlign = 0;
  WMark_ImageHorAlignMargin = WMark_ImageVerAlignMargin = 8;
  WMark_ImageFileName.clear();
  WMark_TextHorAlign = WMark_TextVerAlign = 0;
  WMark_TextHorAlignMargin = WMark_TextVerAlignMargin = 8;
  WMark_TextStr.clear();
  VideoFrameRateStr = QStringLiteral("15/1");
  WatermarkImageEnabled = WatermarkTextEnabled = false;
  AWMark_TextWidth = AWMark_TextHeight = -1;
  ScrLeft = ScrTop = RcdWidth = RcdHeight = 0;
  // The watermark font goes back to the default as well, together with its text form.
  InitWatermarkFont(DefaultWindowFont());
}

// ---------------------------------------------------------------- settings file
void SavePortalTokens() {
  // Only the two token keys are rewritten; every other line of the file stays as read.
  TIniFile ini(SettingsFileName);
  ini.WriteString(General, QStringLiteral("PortalMonitorToken"), PortalMonitorToken);
  ini.WriteString(General, QStringLiteral("PortalWindowToken"), PortalWindowToken);
  ini.UpdateFile();
}

void ReadVideoCapture() {
  const TIniFile ini(SettingsFileName);
  // Each integer falls back to its initial value when the key is missing or not a decimal number.
  RecordWindowHandle = ini.ReadInteger(General, QStringLiteral("RecordWindowHandle"), -1);
  AreaLeft = ini.ReadInteger(General, QStringLiteral("AreaLeft"), 100);
  AreaTop = ini.ReadInteger(General, QStringLiteral("AreaTop"), 50);
  AreaWidth = ini.ReadInteger(General, QStringLiteral("AreaWidth"), 320);
  AreaHeight = ini.ReadInteger(General, QStringLiteral("AreaHeight"), 240);
  VideoDevices = ini.ReadString(General, QStringLiteral("VideoDevices"), QString());
  AudioDevices = ini.ReadString(General, QStringLiteral("AudioDevices"), QString());

  VideoType = ini.ReadString(General, QStringLiteral("VideoType"), VideoType);
  // The comparison is case-sensitive, so "mp4" or any unknown type becomes WMV.
  if (VideoType != QLatin1String("MP4") && VideoType != QLatin1String("MOV") &&
      VideoType != QLatin1String("FLV"))
    VideoType = QStringLiteral("WMV");

  // Added after the first release: files without it (or from a later
  // version with a codec unknown here) record with the MPEG-4 presets.
  VideoCodec = ini.ReadString(General, QStringLiteral("VideoCodec"), QString()).toLower() == QLatin1String("h264")
                   ? QStringLiteral("h264")
                   : QStringLiteral("mpeg4");

  // A stored rate outside MinVideoRate..MaxVideoRate is pulled to the nearer bound.
  VideoRate = std::clamp(ini.ReadInteger(General, QStringLiteral("VideoRate"), 15), MinVideoRate,
                         MaxVideoRate);

  VideoSize = ini.ReadString(General, QStringLiteral("VideoSize"), VideoSize);
  if (!VideoSizeList.contains(VideoSize)) VideoSize = QStringLiteral("Auto");

  LimitVideoSize = ini.ReadInteger(General, QStringLiteral("LimitVideoSize"), 0);
  LimitVideoTime = ini.ReadInteger(General, QStringLiteral("LimitVideoTime"), 0);

  const QString storeDir = ini.ReadString(General, QStringLiteral("StoreDir"), VideoStoreDir);
  // A stored folder that no longer exists is ignored, and VideoStoreDir keeps the folder
  // InitFolders chose.
  if (!storeDir.isEmpty() && QFileInfo(storeDir).isDir()) VideoStoreDir = storeDir;

  WMark_ImageHorAlign = ini.ReadInteger(General, QStringLiteral("WMark_ImageHorAlign"), 0);
  WMark_ImageVerAlign = ini.ReadInteger(General, QStringLiteral("WMark_ImageVerAlign"), 0);
  WMark_ImageHorAlignMargin = ini.ReadInteger(General, QStringLiteral("WMark_ImageHorAlignMargin"), 0);
  WMark_ImageVerAlignMargin = ini.ReadInteger(General, QStringLiteral("WMark_ImageVerAlignMargin"), 0);
  WMark_ImageFileName = ini.ReadString(General, QStringLiteral("WMark_ImageFileName"), QString());

  WMark_TextHorAlign = ini.ReadInteger(General, QStringLiteral("WMark_TextHorAlign"), 0);
  WMark_TextVerAlign = ini.ReadInteger(General, QStringLiteral("WMark_TextVerAlign"), 0);
  WMark_TextHorAlignMargin = ini.ReadInteger(General, QStringLiteral("WMark_TextHorAlignMargin"), 0);
  WMark_TextVerAlignMargin = ini.ReadInteger(General, QStringLiteral("WMark_TextVerAlignMargin"), 0);
  WMark_TextStr = ini.ReadString(General, QStringLiteral("WMark_TextStr"), QString());

  WMark_TextFontInfo = ini.ReadString(General, QStringLiteral("WMark_TextFontInfo"), QString());
  // Held lower-cased whatever case the file uses, so SaveVideoCapture writes it back in lower
  // case.
  ScreenBackend = ini.ReadString(General, QStringLiteral("ScreenBackend"), QStringLiteral("auto")).toLower();
  PortalMonitorToken = ini.ReadString(General, QStringLiteral("PortalMonitorToken"), QString());
  PortalWindowToken = ini.ReadString(General, QStringLiteral("PortalWindowToken"), QString());
  // An empty font text leaves the font as it is, since StrToFont returns at once; a malformed text
  // replaces it with the menu font.
  if (WMark_TextFont) StrToFont(*WMark_TextFont, WMark_TextFontInfo);
}

void SaveVideoCapture() {
  // Writes every setting into General: existing keys change in place and missing ones go after the
  // section's last line.
  TIniFile ini(SettingsFileName);
  ini.WriteInteger(General, QStringLiteral("RecordMode"), RecordMode);
  ini.WriteBool(General, QStringLiteral("CursorCapture"), RecordCursor);
  ini.WriteInteger(General, QStringLiteral("RecordWindowHandle"), RecordWindowHandle);
  ini.WriteInteger(General, QStringLiteral("AreaLeft"), AreaLeft);
  ini.WriteInteger(General, QStringLiteral("AreaTop"), AreaTop);
  ini.WriteInteger(General, QStringLiteral("AreaWidth"), AreaWidth);
  ini.WriteInteger(General, QStringLiteral("AreaHeight"), AreaHeight);
  ini.WriteString(General, QStringLiteral("VideoDevices"), VideoDevices);
  ini.WriteString(General, QStringLiteral("AudioDevices"), AudioDevices);
  ini.WriteString(General, QStringLiteral("VideoType"), VideoType);
  ini.WriteInteger(General, QStringLiteral("VideoRate"), VideoRate);
  ini.WriteString(General, QStringLiteral("VideoSize"), VideoSize);
  ini.WriteInteger(General, QStringLiteral("LimitVideoTime"), LimitVideoTime);
  ini.WriteInteger(General, QStringLiteral("LimitVideoSize"), LimitVideoSize);
  ini.WriteString(General, QStringLiteral("StoreDir"), VideoStoreDir);
  ini.WriteInteger(General, QStringLiteral("WMark_ImageHorAlign"), WMark_ImageHorAlign);
  ini.WriteInteger(General, QStringLiteral("WMark_ImageVerAlign"), WMark_ImageVerAlign);
  ini.WriteInteger(General, QStringLiteral("WMark_ImageHorAlignMargin"), WMark_ImageHorAlignMargin);
  ini.WriteInteger(General, QStringLiteral("WMark_ImageVerAlignMargin"), WMark_ImageVerAlignMargin);
  ini.WriteString(General, QStringLiteral("WMark_ImageFileName"), WMark_ImageFileName);
  ini.WriteInteger(General, QStringLiteral("WMark_TextHorAlign"), WMark_TextHorAlign);
  ini.WriteInteger(General, QStringLiteral("WMark_TextVerAlign"), WMark_TextVerAlign);
  ini.WriteInteger(General, QStringLiteral("WMark_TextHorAlignMargin"), WMark_TextHorAlignMargin);
  ini.WriteInteger(General, QStringLiteral("WMark_TextVerAlignMargin"), WMark_TextVerAlignMargin);
  ini.WriteString(General, QStringLiteral("WMark_TextStr"), WMark_TextStr);
  ini.WriteString(General, QStringLiteral("WMark_TextFontInfo"), WMark_TextFontInfo);
  ini.WriteString(General, QStringLiteral("VideoCodec"), VideoCodec);
  ini.WriteString(General, QStringLiteral("ScreenBackend"), ScreenBackend);
  ini.WriteString(General, QStringLiteral("PortalMonitorToken"), PortalMonitorToken);
  ini.WriteString(General, QStringLiteral("PortalWindowToken"), PortalWindowToken);
  ini.UpdateFile();  // write errors are not reported to the user
}

// ---------------------------------------------------------------- file names
QString GetVideoFileName(const QString &AVideoStoreDir, const QString &FileType,
                         const std::function<QDateTime()> &now) {
  // Each pass asks now() again and tries the next name; the loop ends at the first name no file
  // has.
  for (;;) {
    const QDateTime t = now();
    // Only hundredths of a second follow the seconds: msec 349 gives "34", and msec 5 gives "00".
    const QString name = AVideoStoreDir + '/' + t.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral("%1").arg(t.time().msec() / 10, 2, 10, QChar('0')) +
                         FileType;
    if (!QFileInfo::exists(name)) return name;
  }
}

// Same as the form above, with the system clock; that form lets a caller supply the time.
QString GetVideoFileName(const QString &AVideoStoreDir, const QString &FileType) {
  return GetVideoFileName(AVideoStoreDir, FileType, [] { return QDateTime::currentDateTime(); });
}

// ---------------------------------------------------------------- font text form
namespace {
// Gives eight upper-case hex digits, zero-padded: 255 gives "000000FF".
QString Hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QChar('0')).toUpper(); }

const char *const StyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

// Lists the styles as bracketed names in a fixed order: bold plus underline gives
// "[fsBold,fsUnderline]", and no style gives "[]".
QString StyleText(const QFont &f) {
  const bool has[] = {f.bold(), f.italic(), f.underline(), f.strikeOut()};
  QStringList parts;
  for (int i = 0; i < 4; ++i)
    if (has[i]) parts << QLatin1String(StyleNames[i]);
  return '[' + parts.join(',') + ']';
}

// Parses exactly 8 hexadecimal digits at pos (0-based); false when the text is
// too short or a character is not a hex digit.
bool ReadHex8(const QString &s, int pos, quint32 &out) {
  // Fails when fewer than eight characters remain from pos.
  if (pos < 0 || pos + 8 > s.size()) return false;
  bool ok = false;
  const QStringView field = QStringView(s).mid(pos, 8);
  for (QChar c : field)
    if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F) return false;
  out = field.toUInt(&ok, 16);
  return ok;
}

bool ParseStyles(QStringView text, QFont &f) {
  // Names must match exactly and be separated by commas without spaces; an unknown name fails the
  // whole parse, while "[]" clears all four styles.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  bool bold = false, italic = false, underline = false, strike = false;
  const QStringView inner = text.mid(1, text.size() - 2);
  if (!inner.isEmpty()) {
    for (QStringView part : inner.split(u',')) {
      if (part == QLatin1String("fsBold")) bold = true;
      else if (part == QLatin1String("fsItalic")) italic = true;
      else if (part == QLatin1String("fsUnderline")) underline = true;
      else if (part == QLatin1String("fsStrikeOut")) strike = true;
      else return false;
    }
  }
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStrikeOut(strike);
  return true;
}

// Parses eight 8-digit hex fields (charset, colour, height, orientation, pitch, quality, point
// size, name length), then the name, an 8-digit style length and the style text. For a 6-character
// name, its length field is at 56, the name at 64..69, the style length at 70 and the style from
// 78.
bool ParseFont(const QString &S, TFont &font) {
  quint32 charset, color, height, orientation, pitch, quality, size, n, m;
  if (!ReadHex8(S, 0, charset) || !ReadHex8(S, 8, color) || !ReadHex8(S, 16, height) ||
      !ReadHex8(S, 24, orientation) || !ReadHex8(S, 32, pitch) || !ReadHex8(S, 40, quality) ||
      !ReadHex8(S, 48, size) || !ReadHex8(S, 56, n))
    return false;
  // n is checked against the text's length before it is used as an int; the size check on the name
  // then catches a name running past the end.
  if (n > quint32(S.size())) return false;
  const QString name = S.mid(64, int(n));
  if (name.size() != int(n)) return false;
  if (!ReadHex8(S, 64 + int(n), m) || m > quint32(S.size())) return false;
  const QStringView style = QStringView(S).mid(72 + int(n), int(m));
  if (style.size() != int(m)) return false;

  // Only the low byte of the charset is kept, matching FontToStr, which writes only that byte.
  font.Charset = int(charset & 0xFF);
  font.Color = color;
  (void)height;  // the size below decides the character height
  font.Orientation = int(orientation);
  font.Pitch = int(pitch);
  font.Quality = int(quality);
  font.Font.setFamily(name);
  // The size field is read as signed; zero or a negative value leaves the point size as it was.
  const int points = int(qint32(size));
  if (points > 0) font.Font.setPointSize(points);
  // Styles are parsed last; on failure the caller discards the partly filled copy.
  if (!ParseStyles(style, font.Font)) return false;
  font.SyncFontHints();
  return true;
}
}  // namespace

QString FontToStr(const TFont &AFont) {
  const QString name = AFont.Font.family();
  const QString style = StyleText(AFont.Font);
  // pointSize() is -1 when the font's size is not given in points; the rounded pointSizeF() is
  // written instead.
  const int points = AFont.Font.pointSize() > 0 ? AFont.Font.pointSize() : qRound(AFont.Font.pointSizeF());
  // The height is negative, so its field holds the two's-complement value: -11 gives "FFFFFFF5".
  // The name and style lengths count UTF-16 units, the same units ParseFont cuts with mid.
  return Hex8(quint32(AFont.Charset) & 0xFF) + Hex8(AFont.Color) + Hex8(quint32(AFont.Height())) +
         Hex8(quint32(AFont.Orientation)) + Hex8(quint32(AFont.Pitch)) + Hex8(quint32(AFont.Quality)) +
         Hex8(quint32(points)) + Hex8(quint32(name.size())) + name + Hex8(quint32(style.size())) + style;
}

TFont MenuFont() {
  TFont f;
  // The application's menu font, used when a stored font text cannot be parsed; the other TFont
  // attributes keep their defaults.
  f.Font = QApplication::font("QMenu");
  return f;
}

void StrToFont(TFont &AFont, const QString &S) {
  if (S.isEmpty()) return;
  // Parsing works on a copy, so a failure partway through never leaves AFont half changed.
  TFont parsed = AFont;
  if (ParseFont(S, parsed))
    AFont = parsed;
  else
    AFont = MenuFont();
}

// ---------------------------------------------------------------- digest
QString GetStringMD5(const QString &S) {
  QByteArray bytes;
  bytes.reserve(S.size());
  // Characters outside ASCII become '?' before hashing, so strings that differ only there give the
  // same digest; the result is 32 upper-case hex digits.
  for (QChar c : S) bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}
