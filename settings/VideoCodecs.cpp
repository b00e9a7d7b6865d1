/*
 * Answers whether H.264 can be encoded through a replaceable probe; the default loads the encoder
 * libraries from CLibAVPath only if not yet loaded, then looks up libx264 by name.
 */
#include "settings/VideoCodecs.h"

#include "engine/FFLoad.h"
#include "settings/UnitDef.h"

namespace {
bool ProbeLoadedLibraries(QString &AWhy) {
  if (!FFLoader.Loaded(CEncoderLibraries)) {
    FFLoader.SetLibraryPath(CLibAVPath.toStdString());
    if (!FFLoader.Load(CEncoderLibraries)) {
      AWhy = QString::fromStdString(FFLoader.LastErrMsg());
      return false;
    }
  }
  if (!FF::avcodec_find_encoder_by_name("libx264")) {
    AWhy = QStringLiteral("The FFmpeg libraries have no libx264 encoder.");
    return false;
  }
  return true;
}
}  // namespace

std::function<bool(QString &)> &H264EncoderProbe() {
  static std::function<bool(QString &)> probe = ProbeLoadedLibraries;
  return probe;
}

bool H264EncoderAvailable(QString &AWhy) {
  // Cleared first so that a true result never carries an earlier reason.
  AWhy.clear();
  return H264EncoderProbe()(AWhy);
}
