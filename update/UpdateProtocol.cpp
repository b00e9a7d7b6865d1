/*
 * Builds the request addresses for the update server and checks the replies to the version and
 * download requests. It also derives the per-user computer identifier and the installation marker
 * path. CurrentUpdateContext gathers the server address, identifier and marker path into a context
 * that request threads read.
 */
#include "update/UpdateProtocol.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "settings/UnitDef.h"

namespace {

// The reply must be longer than this, so at least one digest character follows the tag.
constexpr qsizetype TagLength = 6;

QByteArray UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no limit, and then a fixed size is used.
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return QByteArray(found->pw_name);
  // Without a passwd entry the numeric user id stands in for the name.
  return QByteArray::number(qulonglong(geteuid()));
}

}  // namespace

std::string RequestURL(const TUpdateContext &context, const QString &pathAndQuery) {
  return (context.ServerURL + pathAndQuery).toStdString();
}

QString ComputerIdentifier() {
  QByteArray machine = QSysInfo::machineUniqueId();
  if (machine.isEmpty()) machine = QSysInfo::machineHostName().toUtf8();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView("kestrova-update"));
  // The NUL separators keep the fields apart, so that "ab"+"c" and "a"+"bc" hash differently.
  hash.addData(QByteArrayView("\0", 1));
  hash.addData(machine);
  hash.addData(QByteArrayView("\0", 1));
  hash.addData(UserName());
  // This keeps 32 of the 64 hex digits of the SHA-256 result.
  return QString::fromLatin1(hash.result().toHex().left(32));
}

QString InstallMarkerFileName() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // An empty name makes MarkInstalled return false, so the installation is not reported.
  if (config.isEmpty()) return {};
  return config + QStringLiteral("/Kestrova/1.0.conf");
}

TUpdateContext CurrentUpdateContext() {
  TUpdateContext context;
  QString server = qEnvironmentVariable("KESTROVA_UPDATE_URL").trimmed();
  while (server.endsWith(u'/')) server.chop(1);
  context.ServerURL = server.isEmpty() ? DefaultUpdateServerURL : server;
  context.ComputerId = ComputerIdentifier();
  context.MarkerFile = InstallMarkerFileName();
  return context;
}

QString CheckVersionReply(const QByteArray &reply) {
  if (reply.size() <= TagLength) return {};
  const QByteArray tag = reply.left(TagLength);
  // The digest is made from the tag's ASCII bytes; a tag with other bytes
  // cannot be signed faithfully.
  for (char c : tag)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return {};
  const QString tagText = QString::fromLatin1(tag);
  // The rest of the reply must equal GetStringMD5 of the tag exactly; the QString comparison is
  // case-sensitive.
  if (QString::fromLatin1(reply.mid(TagLength)) != GetStringMD5(tagText)) return {};
  return tagText;
}

bool IsNewerVersion(const QString &tag) {
  // With tags of equal length, "[1001]" sorts after "[1000]" and so counts as newer.
  return QString::compare(tag, CurrentVersionTag, Qt::CaseSensitive) > 0;
}

QUrl AcceptDownloadURL(const QByteArray &reply) {
  const QUrl url(QString::fromUtf8(reply).trimmed(), QUrl::StrictMode);
  // Requiring a host rejects URLs that have no host even when they parse as valid.
  if (!url.isValid() || url.host().isEmpty()) return {};
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return {};
  return url;
}
