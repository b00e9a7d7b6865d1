// The command line of kestrova-record: settings that override the settings
// file's values for one recording.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

struct TRecordArgs {
  std::optional<int> Mode;  // RecordMode: 0 area, 1 window, 2 screen, 3 camera
  std::optional<QRect> Area;
  std::optional<long long> Window;
  std::optional<QString> Backend, Type, Size, Audio, Camera, Store, ImageWatermark, TextWatermark, Codec;
  std::optional<int> Rate, LimitMB, LimitMin;
  bool Cursor = false;
  double Seconds = 0;  // 0: until a signal or a limit ends the recording
};

// Parses the arguments (without the program name). Returns an error text for
// the first argument that cannot be used, empty on success.
QString ParseRecordArgs(const QStringList &args, TRecordArgs &out);

// Applies the arguments to the settings (after the settings file was read).
// Returns an error text for a value the settings cannot take.
QString ApplyRecordArgs(const TRecordArgs &a);

extern const char *const RecordUsage;
