/*
 * Reads the recorder's options into a TRecordArgs whose fields stay empty unless given, then
 * writes the given ones over the global settings. ParseRecordArgs returns an empty string on
 * success, or else a message naming the bad word, and checks values against the setting lists and
 * ranges as it goes. ApplyRecordArgs overwrites those globals, so it must run after the settings
 * file is read. It then settles the record mode, and for area or window mode the region or the
 * window handle.
 */
#include "RecordArgs.h"

#include <QDir>
#include <QRect>

#include "platform/ScreenBackend.h"
#include "settings/UnitDef.h"

const char *const RecordUsage =
    "usage: kestrova-record [--mode screen|area|window|camera] [--area X,Y,W,H] [--window ID]\n"
    "         [--type WMV|MP4|MOV|FLV] [--rate N] [--size TEXT] [--audio default|none|both|NAME|NAME,NAME]\n"
    "         [--camera NAME] [--cursor] [--seconds N] [--limit-mb N] [--limit-min N]\n"
    "         [--store DIR] [--image-watermark FILE] [--text-watermark TEXT] [--codec mpeg4|h264]\n"
    "         [--backend x11|portal]\n"
    "Records with the settings file's values, overridden by the options for this run.\n"
    "--backend: the screen through the X server or through the desktop portal (Wayland);\n"
    "by default the session decides.\n"
    "Prints the recording's path as the last line. SIGINT/SIGTERM stop, SIGUSR1 pauses/resumes.\n";

namespace {
bool ToInt(const QString &s, int &v) {
  bool ok = false;
  // toInt leaves 0 in v on failure, so callers must test the return value rather than v.
  v = s.toInt(&ok, 10);
  return ok;
}
}  // namespace

QString ParseRecordArgs(const QStringList &args, TRecordArgs &out) {
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    // value takes the next word whatever it is, so "--store --cursor" stores "--cursor" as the
    // folder.
    auto value = [&](QString &v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    QString v;
    int n = 0;
    if (a == "--cursor") {
      out.Cursor = true;
      continue;
    }
    // Every option except --cursor takes a value, so a word without "--" can only be a stray.
    if (!a.startsWith("--")) return QStringLiteral("Unexpected argument '%1'.").arg(a);
    if (!value(v)) return QStringLiteral("Missing argument for option '%1'.").arg(a);
    if (a == "--mode") {
      static const QStringList modes = {"area", "window", "screen", "camera"};
      // The position in the list is the mode code: area 0, window 1, screen 2, camera 3, the codes
      // ApplyRecordArgs switches on.
      const int m = modes.indexOf(v);
      if (m < 0) return QStringLiteral("Invalid mode '%1'.").arg(v);
      out.Mode = m;
    } else if (a == "--area") {
      const QStringList p = v.split(',');
      int x, y, w, h;
      // For example "10,-20,640,480" is accepted: X and Y may be negative, but W and H must be
      // positive.
      if (p.size() != 4 || !ToInt(p[0], x) || !ToInt(p[1], y) || !ToInt(p[2], w) || !ToInt(p[3], h) || w <= 0 ||
          h <= 0)
        return QStringLiteral("Invalid area '%1' (X,Y,W,H).").arg(v);
      out.Area = QRect(x, y, w, h);
    } else if (a == "--window") {
      bool ok = false;
      // "0x1a" is read as hex and gives 26, a plain number is read as decimal, and zero or a
      // negative value is refused.
      const long long id = v.startsWith("0x") ? v.mid(2).toLongLong(&ok, 16) : v.toLongLong(&ok, 10);
      if (!ok || id <= 0) return QStringLiteral("Invalid window '%1'.").arg(v);
      out.Window = id;
    } else if (a == "--backend") {
      // "auto" is accepted as well.
      if (v != "x11" && v != "portal" && v != "auto") return QStringLiteral("Invalid backend '%1' (x11 or portal).").arg(v);
      out.Backend = v;
    } else if (a == "--type") {
      // The type is compared and stored upper-cased, so "mp4" becomes "MP4".
      if (!VideoTypeList.contains(v.toUpper())) return QStringLiteral("Invalid type '%1'.").arg(v);
      out.Type = v.toUpper();
    } else if (a == "--rate") {
      if (!ToInt(v, n) || n < MinVideoRate || n > MaxVideoRate)
        return QStringLiteral("Invalid rate '%1' (%2 to %3).").arg(v).arg(MinVideoRate).arg(MaxVideoRate);
      out.Rate = n;
    } else if (a == "--size") {
      if (!VideoSizeList.contains(v)) return QStringLiteral("Invalid size '%1' (one of: %2).").arg(v, VideoSizeList.join(", "));
      out.Size = v;
    } else if (a == "--audio") {
      out.Audio = v;
    } else if (a == "--camera") {
      out.Camera = v;
    } else if (a == "--seconds") {
      bool ok = false;
      out.Seconds = v.toDouble(&ok);
      if (!ok || out.Seconds <= 0) return QStringLiteral("Invalid seconds '%1'.").arg(v);
    } else if (a == "--limit-mb") {
      // Zero passes this check, here and for the time limit.
      if (!ToInt(v, n) || n < 0) return QStringLiteral("Invalid size limit '%1'.").arg(v);
      out.LimitMB = n;
    } else if (a == "--limit-min") {
      if (!ToInt(v, n) || n < 0) return QStringLiteral("Invalid time limit '%1'.").arg(v);
      out.LimitMin = n;
    } else if (a == "--store") {
      out.Store = v;
    } else if (a == "--image-watermark") {
      out.ImageWatermark = v;
    } else if (a == "--text-watermark") {
      out.TextWatermark = v;
    } else if (a == "--codec") {
      if (v != "mpeg4" && v != "h264") return QStringLiteral("Invalid codec '%1' (mpeg4 or h264).").arg(v);
      out.Codec = v;
    } else {
      return QStringLiteral("Unrecognized option '%1'.").arg(a);
    }
  }
  return {};
}

QString ApplyRecordArgs(const TRecordArgs &a) {
  if (a.Backend) ScreenBackend = *a.Backend;
  if (a.Type) VideoType = *a.Type;
  if (a.Codec) VideoCodec = *a.Codec;
  if (a.Rate) VideoRate = *a.Rate;
  if (a.Size) VideoSize = *a.Size;
  if (a.LimitMB) LimitVideoSize = *a.LimitMB;
  if (a.LimitMin) LimitVideoTime = *a.LimitMin;
  // Made absolute against the current folder at this moment.
  if (a.Store) VideoStoreDir = QDir(*a.Store).absolutePath();
  if (a.ImageWatermark) WMark_ImageFileName = *a.ImageWatermark;
  if (a.TextWatermark) WMark_TextStr = *a.TextWatermark;
  if (a.Camera) VideoDevices = *a.Camera;
  if (a.Audio) {
    // The three keywords map to stored setting words; any other text is passed through unchanged
    // as a device name or a comma-separated pair.
    if (*a.Audio == "default") AudioDevices = QStringLiteral("WindowsDefaultDevices");
    else if (*a.Audio == "none") AudioDevices = QStringLiteral("Disble");
    else if (*a.Audio == "both") AudioDevices = QStringLiteral("ComputerSoundAndMicrophone");
    else AudioDevices = *a.Audio;
  }
  // Always assigned, so without --cursor the cursor is off for this run whatever the settings say.
  // Likewise, a missing --mode gives screen mode 2 rather than the saved mode.
  RecordCursor = a.Cursor;
  RecordMode = a.Mode.value_or(2);
  switch (RecordMode) {
    case 0: {
      // Falls back to the saved area, and width and height are raised to at least 32, so --area
      // 0,0,20,10 records 32 by 32 from 0,0.
      const QRect r = a.Area.value_or(QRect(AreaLeft, AreaTop, AreaWidth, AreaHeight));
      ScrLeft = r.left();
      ScrTop = r.top();
      RcdWidth = std::max(r.width(), 32);
      RcdHeight = std::max(r.height(), 32);
      break;
    }
    case 1:
      // With no handle from --window or from the settings, the run is refused only when the
      // backend resolves to X11.
      if (a.Window) RecordWindowHandle = static_cast<int>(*a.Window);
      // Through the portal the window is chosen in the desktop's dialog.
      if (RecordWindowHandle <= 0 && ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::X11)
        return QStringLiteral("Window mode needs --window ID.");
      break;
    default: break;
  }
  return {};
}
