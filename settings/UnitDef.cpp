#include "settings/UnitDef.h"

#include <QCryptographicHash>

QString GetStringMD5(const QString &S) {
  QByteArray bytes;
  bytes.reserve(S.size());
  for (QChar c : S) bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}
