// What the update check and its server say to each other: the addresses of
// the three requests, the checks on the replies, the computer identifier and
// the installation marker. No threads and no windows here.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>

#include "update/HttpGet.h"

// This version's tag; a reply tag that sorts after it names a newer version.
inline const QString CurrentVersionTag = QStringLiteral("[1000]");

// Where the server is unless KESTROVA_UPDATE_URL names another base address.
inline const QString DefaultUpdateServerURL = QStringLiteral("https://update.kestrova.net");
inline const QString VersionPath = QStringLiteral("/update/kestrova10-uses.php?id=");
inline const QString InstallPath = QStringLiteral("/update/kestrova10-install.php?id=");
inline const QString DownloadURLPath = QStringLiteral("/update/doownload-url.php");

// Everything a request thread needs, gathered on the main thread so that the
// thread reads no environment or global of its own.
struct TUpdateContext {
  QString ServerURL;      // base address, no trailing "/"
  QString ComputerId;     // see ComputerIdentifier()
  QString MarkerFile;     // the installation marker's settings file
  THttpLimits Limits;
};

// The full address of one request: the server's base address and the path.
std::string RequestURL(const TUpdateContext &context, const QString &pathAndQuery);

// The context of this process: KESTROVA_UPDATE_URL or the default server, the
// marker file under the user's config folder, the default limits.
TUpdateContext CurrentUpdateContext();

// Identifies this computer and user to the server: a hash of the machine id
// and the user name, never the machine id itself. 32 lower-case hex digits.
QString ComputerIdentifier();

// The installation marker: "Software\Kestrova\1.0" value "kestrova" of the
// current user, kept as <config folder>/Kestrova/1.0.conf.
QString InstallMarkerFileName();

// Checks a version reply: its first six characters are the tag, the rest must
// be the tag's MD5 in upper-case hex. Returns the tag, or an empty text when
// the reply is not valid.
QString CheckVersionReply(const QByteArray &reply);

// True when tag sorts after this version's tag (ordinal comparison).
bool IsNewerVersion(const QString &tag);

// The download address as it may be opened: only an http or https URL with a
// host; anything else gives an empty QUrl.
QUrl AcceptDownloadURL(const QByteArray &reply);
