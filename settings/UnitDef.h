// The recorder's settings: process-wide variables read and written directly by
// every part of the program, the folders computed at start, the settings file
// (ReadVideoCapture / SaveVideoCapture), the naming of recordings and the text
// form of the watermark font.
//
// Threads: everything here is read and written on the main thread, except that
// a running recording's frame callback reads the watermark variables and
// RecordCursor on an engine worker thread. No dialog that changes them can be
// open while a recording runs, so no lock guards them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

#include "settings/TFont.h"

// ---------------------------------------------------------------- persisted
extern QString VideoType;            // "WMV", "MP4", "MOV" or "FLV"
// "mpeg4" (the presets' MPEG-4 Part 2) or "h264" (libx264) for MP4, MOV and FLV;
// WMV always uses its own codec. Any other stored value reads as "mpeg4".
extern QString VideoCodec;
extern int VideoRate;                // input frames per second, 3..25
extern QString VideoSize;            // "Auto" or an entry of VideoSizeList
extern int LimitVideoSize;           // megabytes, 0 = no limit
extern int LimitVideoTime;           // minutes, 0 = no limit
extern QString VideoStoreDir;        // folder of the recordings, no trailing "/"
extern QString AudioDevices;         // "WindowsDefaultDevices", "Disble" or a device name
extern QString VideoDevices;         // camera last chosen
extern int AreaLeft, AreaTop, AreaWidth, AreaHeight;
extern int RecordWindowHandle;       // X11 window id of the window last chosen; -1 = none
extern int RecordMode;               // 0 area, 1 window, 2 full screen, 3 camera
extern bool RecordCursor;
extern QString ScreenBackend;        // "auto" (by the session), "x11" or "portal" (the desktop portal, Wayland)
extern QString PortalMonitorToken;   // the desktop portal's token that restores the last monitor shared
extern QString PortalWindowToken;    // ... the last window shared
extern int WMark_ImageHorAlign, WMark_ImageVerAlign;
extern int WMark_ImageHorAlignMargin, WMark_ImageVerAlignMargin;
extern QString WMark_ImageFileName;
extern int WMark_TextHorAlign, WMark_TextVerAlign;
extern int WMark_TextHorAlignMargin, WMark_TextVerAlignMargin;
extern QString WMark_TextStr;
extern QString WMark_TextFontInfo;

// ---------------------------------------------------------------- not persisted
extern TFont *WMark_TextFont;        // created at start, kept equal to WMark_TextFontInfo
extern QString VideoFrameRateStr;
extern bool WatermarkImageEnabled, WatermarkTextEnabled;
extern int AWMark_TextWidth, AWMark_TextHeight;
extern int ScrLeft, ScrTop, RcdWidth, RcdHeight;
extern QString AppPath;              // folder of the executable, with a trailing "/"
extern QString CLibAVPath;
extern QString SettingsFileName;

// ---------------------------------------------------------------- shared texts
// Set by LoadLanguage; empty before its first call.
extern QString OkStr, CancelStr, StartStr, PauseStr, ResumeStr, StopStr, DefaultStr,
    AudioInputDevicesStr, MoreStr, ConfigureStr, WindowsDefaultDevicesStr, DisbleStr, ErrorCodeStr,
    ComputerSoundAndMicrophoneStr;

// ---------------------------------------------------------------- lists offered
extern const QStringList VideoSizeList;   // "Auto" first
extern const QStringList VideoTypeList;   // "WMV", "MP4", "MOV", "FLV"
constexpr int MinVideoRate = 3, MaxVideoRate = 25;

// Writes the portal's restore tokens to the settings file at once (a
// recording's start; the command-line recorder saves nothing else).
void SavePortalTokens();

// ---------------------------------------------------------------- start-up
// Special folders on this platform (no trailing separator).
enum TSpecialFolder { CSIDL_PERSONAL = 5, CSIDL_APPDATA = 0x1A };
QString GetSpecialFolderDir(int Folderid);

// Computes AppPath, LanguagesDir, CLibAVPath, the default VideoStoreDir and the
// settings file name, creating the folders that are missing. appDir is the
// executable's folder. LanguagesDir is appDir/Languages, or for an installed
// program without that folder appDir/../share/kestrova/Languages.
void InitFolders(const QString &appDir);

// Creates WMark_TextFont as a copy of the given window font and sets
// WMark_TextFontInfo to its text form.
void InitWatermarkFont(const TFont &windowFont);

// The main window's font: Tahoma, 8 points, window-text colour, plain.
TFont DefaultWindowFont();

// Sets every variable back to its value before the settings are read.
void ResetSettingsToInitial();

void ReadVideoCapture();
void SaveVideoCapture();

// A new file path in AVideoStoreDir named after the local time to the
// hundredth of a second; FileType is the extension with its dot (".wmv").
QString GetVideoFileName(const QString &AVideoStoreDir, const QString &FileType);
// The same with the clock given (tests).
QString GetVideoFileName(const QString &AVideoStoreDir, const QString &FileType,
                         const std::function<QDateTime()> &now);

QString FontToStr(const TFont &AFont);
void StrToFont(TFont &AFont, const QString &S);
// The system menu font, the fallback of StrToFont.
TFont MenuFont();

// MD5 of the text's 7-bit ASCII bytes ("?" for anything else), 32 upper-case hex digits.
QString GetStringMD5(const QString &S);
