#include "originals.h"

#include "store/records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace norvik::mail {

Originals::Originals(QString folder)
    : folder_(std::move(folder))
{
}

QString Originals::nameFor(QByteArrayView record)
{
    const QByteArrayView fields = record.first(std::min(record.size(), store::MailRecord::kLayout.lineEndOffset));
    return QString::fromLatin1(QCryptographicHash::hash(fields, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".eml");
}

QString Originals::find(QByteArrayView record) const
{
    const QString path = QDir(folder_).filePath(nameFor(record));
    return QFileInfo::exists(path) ? path : QString();
}

std::optional<QByteArray> Originals::read(QByteArrayView record, Status *error) const
{
    const QString path = find(record);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Status::failure(QStringLiteral("受信したメールの原本を読み込めません。\n%1\n%2")
                                         .arg(QDir::toNativeSeparators(path), file.errorString()));
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace norvik::mail
