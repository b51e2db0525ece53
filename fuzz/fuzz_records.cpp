// Any bytes as a record file: reading, listing and compacting must neither
// crash nor lose a live record.
#include "store/recordfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace norvik::store;

namespace {

const QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void put(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char *>(data), qint64(size));
}

// Records are scaled down by repeating a small input, so that short inputs
// still make whole mail records.
template <typename File> void exercise(File &file, const QString &path)
{
    QList<QByteArray> live;
    for (int n = 1;; ++n) {
        if (file.read(n) != ReadResult::Ok)
            break;
        (void)file.buffer().field(0, 90);
        if (file.buffer().liveFlag() != 0)
            live << file.buffer().bytes();
    }
    (void)file.count();
    if (!file.compact().ok())
        std::abort();
    QList<QByteArray> after;
    for (int n = 1; file.read(n) == ReadResult::Ok; ++n)
        after << file.buffer().bytes();
    if (after != live)
        std::abort();
    if (QFile::exists(file.tempPath()))
        std::abort();
    QFile::remove(path + QStringLiteral(".partial"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString dir = scratch().path();
    const bool mail = data[0] & 1;
    if (mail) {
        // Mail records are 32 KB: build the file from the input repeated.
        QByteArray bytes;
        const qsizetype target = qsizetype(data[0] >> 1) * 32284 / 16;
        while (bytes.size() < target)
            bytes.append(reinterpret_cast<const char *>(data), qsizetype(size));
        bytes.truncate(target);
        const QString path = dir + QStringLiteral("/zpxdata2.data");
        put(path, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        MailFile file(path, dir + QStringLiteral("/ZPXDATA2.TMP"));
        std::vector<MailHeader> headers;
        (void)file.readHeaders(headers);
        exercise(file, path);
    } else {
        const QString path = dir + QStringLiteral("/zpxdata20.data");
        put(path, data + 1, size - 1);
        AddressFile file(path, dir + QStringLiteral("/ZPXDATA20.TMP"));
        exercise(file, path);
    }
    return 0;
}
