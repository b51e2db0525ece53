/*
 * Backs up the program folder's data into one pax/ustar tar archive and restores it from one.
 * `write` lists the parts (`partsOf`, then `itemsOf`), writes each entry as a pax header carrying
 * the full UTF-8 name and size followed by a ustar header and the padded data, and ends with a
 * manifest of SHA-256 digests. The archive is written to a hidden ".part" file, synced and renamed
 * into place. `restore` unpacks into a staging folder, checking every header, name and digest
 * against the manifest, then swaps the current parts aside and the restored ones in. A mark file
 * lets `finishCutRestore` undo or complete a swap that was cut short.
 */
#include "backup.h"

#include "core/fileio.h"
#include "core/programfolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik {

namespace {

// The tar block size: every header is one block, and every data area is padded with zeros to a
// multiple of it.
constexpr qint64 kBlock = 512;
// The copy buffer size (1 MiB); on restore it also caps a pax header, and 64 of it caps the
// manifest.
constexpr qint64 kChunk = 1 << 20;
// The manifest's first line; restore rejects a manifest that does not start with it.
const char kManifestHeader[] = "NORVIK-BACKUP 1\n";

// The parts of the program folder a backup holds, by their spelling there.
const char16_t *const kFolders[] = {u"★MailData", u"添付フォルダ", u"■TextQuickSave", u"顔文字データ"};

// Left out: what is rebuilt or only lives while work runs.
bool leftOut(const QString &relative)
{
    // Names are compared in lower case, so "★MailData/Search/x" is left out whatever the folder's
    // letter case.
    const QString lower = relative.toLower();
    return lower.startsWith(u"★maildata/search") || lower.startsWith(u"★maildata/originals/tmp") ||
           lower.startsWith(u"添付フォルダ/.incoming") || lower.endsWith(u".tmp");
}

// Message for an archive that cannot be opened or stat'ed.
QString readError(const QString &path, int err)
{
    return fileio::errorText(QStringLiteral("バックアップのファイルを読めません。"), path, err);
}

// Message for an archive that fails a check: the archive in native separators, then the reason in
// parentheses.
QString damaged(const QString &archive, const QString &why)
{
    return QStringLiteral(
               "バックアップのファイルが壊れているか、このプログラムのバックアップではありません。\n%1\n（%2）")
        .arg(QDir::toNativeSeparators(archive), why);
}

// Writes `value` as width - 1 octal digits, most significant first and zero-filled, then a NUL;
// higher digits are dropped. Example: width 8 and 0644 give "0000644\0".
void putOctal(char *field, int width, quint64 value)
{
    // width - 1 octal digits and a NUL.
    for (int i = width - 2; i >= 0; --i) {
        field[i] = char('0' + (value & 7));
        value >>= 3;
    }
    field[width - 1] = '\0';
}

// Builds one 512-byte ustar header. The name is cut to 99 bytes because the pax record before it
// carries the full name. Folders get mode 0755 and files 0644, with owner and group 0.
QByteArray header(const QByteArray &name, char type, quint64 size, qint64 mtime)
{
    QByteArray h(kBlock, '\0');
    char *b = h.data();
    std::memcpy(b, name.constData(), size_t(std::min<qsizetype>(name.size(), 99)));
    putOctal(b + 100, 8, type == '5' ? 0755 : 0644);
    putOctal(b + 108, 8, 0);
    putOctal(b + 116, 8, 0);
    // Eleven octal digits hold sizes below 2^33 (8 GiB); larger sizes are written as 0 and rely on
    // the pax "size" record.
    putOctal(b + 124, 12, size < (1ULL << 33) ? size : 0);
    // Times before the epoch are written as 0.
    putOctal(b + 136, 12, quint64(std::max<qint64>(0, mtime)));
    // The checksum is taken with its own field as eight spaces, as ustar requires and as restore
    // recomputes it.
    std::memset(b + 148, ' ', 8);
    b[156] = type;
    std::memcpy(b + 257, "ustar", 6);
    std::memcpy(b + 263, "00", 2);
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(b[i]);
    // Six digits and a NUL, then the space at 155 closes the field.
    putOctal(b + 148, 7, sum);
    b[155] = ' ';
    return h;
}

// A pax record "<length> key=value\n", its length counting itself.
QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    // The leading length counts its own digits, so it is found by trying values upward. Example: "
    // size=5\n" is 8 bytes; 9 gives 1 + 8 = 9, so "9 size=5\n". A 9-byte body tries 10 (2 + 9 =
    // 11), then 11, which fits.
    const QByteArray body = ' ' + key + '=' + value + '\n';
    qsizetype length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        ++length;
    return QByteArray::number(length) + body;
}

// Zero bytes up to the next block boundary: 700 gives 324, 1024 gives 0.
QByteArray padding(qint64 size)
{
    return QByteArray((kBlock - size % kBlock) % kBlock, '\0');
}

// Writes to an open descriptor; `put` keeps errno in `err_` so the caller can build the message
// after a failure.
class Writer {
public:
    Writer(int fd, const QString &path)
        : fd_(fd)
        , path_(path)
    {
    }
    bool put(const QByteArray &bytes)
    {
        if (!fileio::writeAll(fd_, bytes.constData(), bytes.size())) {
            err_ = errno;
            return false;
        }
        return true;
    }
    // The pax header and the ustar header of an entry.
    bool entry(const QString &name, char type, quint64 size, qint64 mtime)
    {
        const QByteArray utf8 = name.toUtf8();
        const QByteArray records = paxRecord("path", utf8) + paxRecord("size", QByteArray::number(size));
        return put(header("PaxHeaders/entry", 'x', quint64(records.size()), mtime)) && put(records) &&
               put(padding(records.size())) && put(header(utf8.left(99), type, size, mtime));
    }
    int err_ = 0;

private:
    int fd_;
    QString path_;
};

// One thing to back up: `relative` is its name from the program folder and in the archive, `path`
// is where it is read from, and `size` is as listed.
struct Item {
    QString relative;
    QString path;
    bool folder = false;
    qint64 size = 0;
};

// The files and folders to back up, parents before children, in name order.
QList<Item> itemsOf(const QString &programDir, qint64 &total)
{
    QList<Item> items;
    total = 0;
    const QDir dir(programDir);
    for (const QString &part : Backup::partsOf(programDir)) {
        const QFileInfo top(dir.filePath(part));
        if (top.isFile()) {
            items.append({part, top.filePath(), false, top.size()});
            total += top.size();
            continue;
        }
        items.append({part, top.filePath(), true, 0});
        QDirIterator it(top.filePath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QList<Item> below;
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isSymLink())
                continue;
            const QString relative = dir.relativeFilePath(info.filePath());
            if (leftOut(relative))
                continue;
            if (info.isDir())
                below.append({relative, info.filePath(), true, 0});
            else if (info.isFile())
                below.append({relative, info.filePath(), false, info.size()});
        }
        // A folder's name is a prefix of its children's names, so sorting puts it before them.
        std::sort(below.begin(), below.end(), [](const Item &a, const Item &b) { return a.relative < b.relative; });
        for (const Item &i : std::as_const(below))
            total += i.size;
        items << below;
    }
    return items;
}

// A relative name that stays inside the folder: no absolute name, no "."
// or ".." component, no empty one, no NUL or backslash.
bool confined(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &p = parts[i];
        if (p == u"." || p == u".." || (p.isEmpty() && i + 1 != parts.size()))
            return false;
    }
    return true;
}

// A path that is not there counts as removed.
Status removeTree(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    if (!QDir(path).removeRecursively())
        return Status::failure(fileio::errorText(QStringLiteral("フォルダーを削除できません。"), path, errno));
    return {};
}

// Reads the leading octal digits of a field and stops at the first other byte (NUL or space), so
// "0000644\0" gives 420.
quint64 octal(const char *field, int width)
{
    quint64 v = 0;
    for (int i = 0; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        v = v * 8 + quint64(field[i] - '0');
    return v;
}

// The mark of a swap whose current parts are all aside, durable with them.
QString allAsideMark(const QString &programDir)
{
    return QDir(Backup::asideFolder(programDir)).filePath(QStringLiteral(".all-aside"));
}

// Syncs both folders before the mark exists, so a mark found after a crash means every rename
// aside is on disk. The last sync makes the mark itself durable.
Status markAllAside(const QString &programDir)
{
    if (Status s = fileio::syncDirectory(programDir); !s.ok())
        return s;
    if (Status s = fileio::syncDirectory(Backup::asideFolder(programDir)); !s.ok())
        return s;
    QFile mark(allAsideMark(programDir));
    if (!mark.open(QIODevice::WriteOnly))
        return Status::failure(fileio::errorText(QStringLiteral("ファイルを書き込めません。"), mark.fileName(), errno));
    mark.close();
    return fileio::syncDirectory(Backup::asideFolder(programDir));
}

// Moves every entry of `from` into `to` (what is there by that name is
// replaced only when `replace`).
Status moveEntries(const QString &from, const QString &to)
{
    for (const QString &p : QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (p == u".all-aside")
            continue;
        if (!QDir().rename(from + u'/' + p, to + u'/' + p))
            return Status::failure(fileio::errorText(QStringLiteral("ファイルを移せません。"), from + u'/' + p, errno));
    }
    return fileio::syncDirectory(to);
}

} // namespace

// Decides from what is left on disk. No aside folder means only the staging folder existed. With
// the mark the swap is completed; without it the parts aside are moved back. Both folders are then
// removed.
Status Backup::finishCutRestore(const QString &programDir)
{
    const QString staging = stagingFolder(programDir), aside = asideFolder(programDir);
    const QString failed = QStringLiteral("途中で止まった復元を片付けられません。\n");
    if (!QFileInfo(aside).isDir()) {
        // Cut short while unpacking: nothing of the folder had moved.
        if (Status s = removeTree(staging); !s.ok())
            return Status::failure(failed + s.message());
        return {};
    }
    if (QFileInfo::exists(allAsideMark(programDir))) {
        // Every current part was aside and the restored ones, checked and
        // on disk, were going in: the rest of them go in.
        if (QFileInfo(staging).isDir()) {
            // A missing staging folder means every restored entry had already moved in.
            if (Status s = moveEntries(staging, programDir); !s.ok())
                return Status::failure(failed + s.message());
        }
    } else {
        // Cut short while the current parts went aside: they come back.
        if (Status s = moveEntries(aside, programDir); !s.ok())
            return Status::failure(failed + s.message());
    }
    if (Status s = removeTree(staging); !s.ok())
        return Status::failure(failed + s.message());
    if (Status s = removeTree(aside); !s.ok())
        return Status::failure(failed + s.message());
    return {};
}

QString Backup::manifestName()
{
    return QStringLiteral("MANIFEST.sha256");
}

// Inside the program folder, so moving its entries into place is a rename; restore rejects archive
// names starting with ".restore".
QString Backup::stagingFolder(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral(".restore"));
}

QString Backup::asideFolder(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("復元前のデータ"));
}

// Result order is the `kFolders` order, then the top-level ini files by name. A case-insensitive
// match keeps the entry's own spelling, and several spellings of one folder are all kept.
QStringList Backup::partsOf(const QString &programDir)
{
    // The folders as the program folder spells them (letter case aside).
    const QStringList entries =
        QDir(programDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList parts;
    for (const char16_t *wanted : kFolders) {
        for (const QString &e : entries) {
            if (e.compare(QStringView(wanted), Qt::CaseInsensitive) == 0 &&
                QFileInfo(QDir(programDir).filePath(e)).isDir())
                parts << e;
        }
    }
    for (const QString &e : entries) {
        const QFileInfo info(QDir(programDir).filePath(e));
        // Only regular files with an "ini" suffix count; symlinks are skipped.
        if (info.isFile() && !info.isSymLink() && info.suffix().compare(u"ini", Qt::CaseInsensitive) == 0)
            parts << e;
    }
    return parts;
}

// True when any of the three record files is non-empty, the fetched-ids file or account file
// exists, or the attachment folder has any entry.
bool Backup::hasData(const QString &programDir)
{
    // A new installation has its data folder with the program's own
    // pictures in it; mail data is a record file with records, the ids of
    // mail fetched, or attachments.
    const ProgramFolder folder(programDir);
    for (const QString &file : {folder.receivedMailFile(), folder.heldMailFile(), folder.addressFile()}) {
        if (QFileInfo(file).size() > 0)
            return true;
    }
    return QFileInfo::exists(folder.storedUidsFile()) || QFileInfo::exists(folder.accountFile()) ||
           !QDir(folder.attachmentFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Writes to "." + name + ".part" beside the target (for example "/x/b.tar" gives
// "/x/.b.tar.part"), so the target appears only when complete. Each failure removes that file.
Status Backup::write(const QString &programDir, const QString &target, const Progress &progress)
{
    qint64 total = 0;
    const QList<Item> items = itemsOf(programDir, total);
    const QFileInfo where(target);
    const QString temp = where.dir().filePath(QStringLiteral(".") + where.fileName() + QStringLiteral(".part"));
    fileio::Fd fd(::open(fileio::nativeName(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Status::failure(
            fileio::errorText(QStringLiteral("バックアップのファイルを作れません。"), target, errno));
    Writer out(fd.get(), temp);
    auto failWrite = [&](int err) {
        fd.close();
        QFile::remove(temp);
        return Status::failure(
            fileio::errorText(QStringLiteral("バックアップのファイルを書き込めません。"), target, err));
    };
    QByteArray manifest(kManifestHeader);
    qint64 done = 0;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (const Item &item : items) {
        const qint64 mtime = QFileInfo(item.path).lastModified().toSecsSinceEpoch();
        if (item.folder) {
            if (!out.entry(item.relative + u'/', '5', 0, mtime))
                return failWrite(out.err_);
            continue;
        }
        const fileio::Fd in(::open(fileio::nativeName(item.path).constData(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!in.valid() || ::fstat(in.get(), &st) != 0) {
            const int err = errno;
            fd.close();
            QFile::remove(temp);
            return Status::failure(fileio::errorText(QStringLiteral("ファイルを読めません。"), item.path, err));
        }
        // The header gives the size from fstat of the opened file, not the listed size, and
        // exactly that many bytes must follow it.
        const quint64 size = quint64(st.st_size);
        if (!out.entry(item.relative, '0', size, mtime))
            return failWrite(out.err_);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        quint64 left = size;
        while (left > 0) {
            const ssize_t got = ::read(in.get(), chunk.data(), size_t(std::min<quint64>(left, quint64(kChunk))));
            if (got < 0 && errno == EINTR)
                continue;
            // A read returning 0 before `size` bytes means the file shrank; it is reported as EIO.
            if (got <= 0) {
                // The file shrank or can not be read: the backup would lie.
                const int err = got < 0 ? errno : EIO;
                fd.close();
                QFile::remove(temp);
                return Status::failure(fileio::errorText(QStringLiteral("ファイルを読めません。"), item.path, err));
            }
            hash.addData(QByteArrayView(chunk.constData(), got));
            if (!out.put(QByteArray::fromRawData(chunk.constData(), got)))
                return failWrite(out.err_);
            left -= quint64(got);
            done += got;
            // `done` counts file bytes copied against the listed `total`; a false return from
            // `progress` cancels and removes the partial file.
            if (progress && !progress(done, total)) {
                fd.close();
                QFile::remove(temp);
                return Status::failure(QStringLiteral("バックアップを取りやめました。"));
            }
        }
        if (!out.put(padding(qint64(size))))
            return failWrite(out.err_);
        // One manifest line per file: hex digest, size, relative name. Folders are not listed.
        manifest += hash.result().toHex() + ' ' + QByteArray::number(size) + ' ' + item.relative.toUtf8() + '\n';
    }
    // The manifest is the last file entry, followed by the two zero blocks that end a tar archive.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!out.entry(manifestName(), '0', quint64(manifest.size()), now) || !out.put(manifest) ||
        !out.put(padding(manifest.size())) || !out.put(QByteArray(2 * kBlock, '\0')))
        return failWrite(out.err_);
    // The data is flushed before the rename, so the renamed file is complete on disk.
    if (::fsync(fd.get()) != 0)
        return failWrite(errno);
    if (!fd.close())
        return failWrite(errno);
    if (::rename(fileio::nativeName(temp).constData(), fileio::nativeName(target).constData()) != 0) {
        const int err = errno;
        QFile::remove(temp);
        return Status::failure(
            fileio::errorText(QStringLiteral("バックアップのファイルを書き込めません。"), target, err));
    }
    (void)fileio::syncDirectory(where.absolutePath());
    if (progress)
        progress(total, total);
    return {};
}

// With `replace` false, a folder that already holds mail data is refused before anything is read.
Status Backup::restore(const QString &archive, const QString &programDir, bool replace, const Progress &progress)
{
    if (!replace && hasData(programDir))
        return Status::failure(QStringLiteral("このフォルダーにはすでにメールのデータがあります。\n%1")
                                   .arg(QDir::toNativeSeparators(programDir)));
    const fileio::Fd in(::open(fileio::nativeName(archive).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0)
        return Status::failure(readError(archive, errno));
    // The archive size is the progress total; `done` counts archive bytes read.
    const qint64 total = st.st_size;

    // Unpacked beside the data first (a killed restore leaves it there; the
    // next restore starts it again).
    const QString staging = stagingFolder(programDir);
    // Clears a staging folder left by a killed restore; `fail` below removes it on every later
    // error.
    if (Status s = removeTree(staging); !s.ok())
        return s;
    if (!QDir().mkpath(staging))
        return Status::failure(fileio::errorText(QStringLiteral("フォルダーを作れません。"), staging, errno));
    auto fail = [&](const QString &text) {
        (void)removeTree(staging);
        return Status::failure(text);
    };

    qint64 done = 0;
    // Reads exactly `size` bytes, retrying on EINTR and short reads; it returns false at end of
    // file or on an error. `done` grows only after a full read.
    auto readExact = [&](char *into, qint64 size) {
        qint64 have = 0;
        while (have < size) {
            const ssize_t got = ::read(in.get(), into + have, size_t(size - have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            have += got;
        }
        done += size;
        return true;
    };
    QHash<QString, QPair<QByteArray, quint64>> unpacked; // name -> digest, size
    QByteArray manifest;
    bool sawManifest = false, sawEnd = false;
    QString paxPath;
    qint64 paxSize = -1;
    QByteArray block(kBlock, '\0');
    QByteArray chunk(kChunk, Qt::Uninitialized);
    while (readExact(block.data(), kBlock)) {
        // The first all-zero block ends the archive; what follows is not read.
        if (block.count('\0') == kBlock) {
            sawEnd = true;
            break;
        }
        const char *b = block.constData();
        // Recomputes the checksum with the field counted as spaces, matching `header`, and
        // requires the "ustar" magic.
        unsigned sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(b[i]);
        if (octal(b + 148, 8) != sum || std::memcmp(b + 257, "ustar", 5) != 0)
            return fail(damaged(archive, QStringLiteral("見出しの検査値が合いません")));
        const char type = b[156];
        qint64 size = qint64(octal(b + 124, 12));
        // 'x' carries records for the next entry; 'g' (global) is read past and ignored.
        if (type == 'x' || type == 'g') {
            if (size > kChunk)
                return fail(damaged(archive, QStringLiteral("拡張見出しが大きすぎます")));
            QByteArray records(size, '\0');
            if (!readExact(records.data(), size))
                return fail(damaged(archive, QStringLiteral("途中で終わっています")));
            QByteArray pad = padding(size);
            if (!readExact(pad.data(), pad.size()))
                return fail(damaged(archive, QStringLiteral("途中で終わっています")));
            if (type == 'g')
                continue;
            // Each record is "<length> key=value\n", with the length counting the whole record.
            // For "9 size=5\n": at 0, space 1, and mid(2, 6) gives "size=5".
            for (qsizetype at = 0; at < records.size();) {
                const qsizetype space = records.indexOf(' ', at);
                const qint64 length = space < 0 ? 0 : records.mid(at, space - at).toLongLong();
                if (length <= 0 || at + length > records.size())
                    return fail(damaged(archive, QStringLiteral("拡張見出しが読めません")));
                const QByteArray record = records.mid(space + 1, at + length - space - 2);
                const qsizetype eq = record.indexOf('=');
                if (eq > 0 && record.left(eq) == "path")
                    paxPath = QString::fromUtf8(record.mid(eq + 1));
                else if (eq > 0 && record.left(eq) == "size")
                    paxSize = record.mid(eq + 1).toLongLong();
                at += length;
            }
            continue;
        }
        // The pax name wins over the header's NUL-ended name of up to 100 bytes. Pax values apply
        // to this entry only and are cleared.
        QString name = paxPath.isEmpty() ? QString::fromUtf8(b, qsizetype(strnlen(b, 100))) : paxPath;
        if (paxSize >= 0)
            size = paxSize;
        paxPath.clear();
        paxSize = -1;
        // Only regular files ('0', or '\0' in old archives) and folders are accepted.
        if (type != '0' && type != '\0' && type != '5')
            return fail(damaged(
                archive, QStringLiteral("ファイルでもフォルダーでもないもの（リンクなど）があります: %1").arg(name)));
        if (!confined(name) || name.startsWith(u".restore"))
            return fail(damaged(archive, QStringLiteral("フォルダーの外を指す名前があります: %1").arg(name)));
        // The trailing '/' of folder names is dropped before paths are built.
        if (name.endsWith(u'/'))
            name.chop(1);
        const QString path = staging + u'/' + name;
        if (type == '5') {
            if (!QDir().mkpath(path))
                return fail(fileio::errorText(QStringLiteral("フォルダーを作れません。"), path, errno));
            continue;
        }
        // The manifest is kept in memory, up to 64 MiB, and is not written to the staging folder.
        if (name == manifestName()) {
            if (size > 64 * kChunk)
                return fail(damaged(archive, QStringLiteral("一覧が大きすぎます")));
            manifest.resize(size);
            QByteArray pad = padding(size);
            if (!readExact(manifest.data(), size) || !readExact(pad.data(), pad.size()))
                return fail(damaged(archive, QStringLiteral("途中で終わっています")));
            sawManifest = true;
            continue;
        }
        // One digest per name, so the manifest check cannot be matched by one of two copies.
        if (unpacked.contains(name))
            return fail(damaged(archive, QStringLiteral("同じ名前が二つあります: %1").arg(name)));
        if (!QDir().mkpath(QFileInfo(path).path()))
            return fail(fileio::errorText(QStringLiteral("フォルダーを作れません。"), QFileInfo(path).path(), errno));
        // O_EXCL and O_NOFOLLOW make the open fail on an existing file or link at that path
        // instead of writing through it.
        fileio::Fd out(
            ::open(fileio::nativeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out.valid())
            return fail(fileio::errorText(QStringLiteral("ファイルを書き込めません。"), path, errno));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 left = size; left > 0;) {
            const qint64 n = std::min(left, kChunk);
            if (!readExact(chunk.data(), n))
                return fail(damaged(archive, QStringLiteral("途中で終わっています")));
            hash.addData(QByteArrayView(chunk.constData(), n));
            if (!fileio::writeAll(out.get(), chunk.constData(), n))
                return fail(fileio::errorText(QStringLiteral("ファイルを書き込めません。"), path, errno));
            left -= n;
            if (progress && !progress(done, total))
                return fail(QStringLiteral("復元を取りやめました。"));
        }
        if (!out.close())
            return fail(fileio::errorText(QStringLiteral("ファイルを書き込めません。"), path, errno));
        QByteArray pad = padding(size);
        if (!readExact(pad.data(), pad.size()))
            return fail(damaged(archive, QStringLiteral("途中で終わっています")));
        // Digest and size kept for the manifest check.
        unpacked.insert(name, {hash.result().toHex(), quint64(size)});
    }
    // Both the end-of-archive block and the manifest must have been seen.
    if (!sawEnd || !sawManifest)
        return fail(damaged(archive, QStringLiteral("途中で終わっているか、一覧がありません")));

    // Every file as the manifest has it, and nothing else.
    if (!manifest.startsWith(kManifestHeader))
        return fail(damaged(archive, QStringLiteral("一覧の形式が違います")));
    QSet<QString> listed;
    // Splits at the first two spaces, so names may contain spaces; each line's digest and size
    // must match an unpacked file.
    for (const QByteArray &line : manifest.mid(qsizetype(std::strlen(kManifestHeader))).split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype a = line.indexOf(' '), b2 = line.indexOf(' ', a + 1);
        if (a < 0 || b2 < 0)
            return fail(damaged(archive, QStringLiteral("一覧が読めません")));
        const QString name = QString::fromUtf8(line.mid(b2 + 1));
        const auto it = unpacked.constFind(name);
        if (it == unpacked.constEnd() || it->first != line.left(a) ||
            it->second != line.mid(a + 1, b2 - a - 1).toULongLong())
            return fail(damaged(archive, QStringLiteral("一覧と中身が合いません: %1").arg(name)));
        listed.insert(name);
    }
    // Every listed name is unpacked, so equal counts mean no unpacked file is missing from the
    // manifest.
    if (listed.size() != unpacked.size())
        return fail(damaged(archive, QStringLiteral("一覧にないファイルがあります")));

    // On disk before anything of the current folder moves.
    if (const fileio::Fd dirFd(::open(fileio::nativeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        !dirFd.valid() || ::syncfs(dirFd.get()) != 0)
        return fail(fileio::errorText(QStringLiteral("ファイルを書き込めません。"), staging, errno));

    // The current parts aside, the restored ones into their place. The
    // folder aside is there for the whole swap, and a mark in it says when
    // every current part is in it: a swap cut short (see
    // finishCutRestore) is undone before the mark and completed after it.
    const QString aside = asideFolder(programDir);
    // The parts are taken before anything moves; they are what goes aside.
    const QStringList current = partsOf(programDir);
    if (Status s = removeTree(aside); !s.ok())
        return fail(s.message());
    if (!QDir().mkpath(aside) || !fileio::syncDirectory(programDir).ok())
        return fail(fileio::errorText(QStringLiteral("フォルダーを作れません。"), aside, errno));
    const QDir dir(programDir);
    QStringList moved;
    // Moves back what was put aside so far; failed renames are ignored.
    auto putBack = [&] {
        for (const QString &p : std::as_const(moved))
            (void)QDir().rename(aside + u'/' + p, dir.filePath(p));
    };
    // Each part goes aside in turn; if one rename fails, the earlier ones are undone.
    for (const QString &p : current) {
        if (!QDir().rename(dir.filePath(p), aside + u'/' + p)) {
            putBack();
            return fail(fileio::errorText(QStringLiteral("ファイルを移せません。"), dir.filePath(p), errno));
        }
        moved << p;
    }
    // Only after the mark is durable may the restored parts go in.
    if (Status s = markAllAside(programDir); !s.ok()) {
        putBack();
        return fail(s.message());
    }
    const QStringList restored =
        QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // If one move fails, every restored name is deleted from the program folder, both as a folder
    // and as a file, before the old parts come back.
    for (const QString &p : restored) {
        if (!QDir().rename(staging + u'/' + p, dir.filePath(p))) {
            const int err = errno;
            for (const QString &q : restored)
                (void)removeTree(dir.filePath(q)), QFile::remove(dir.filePath(q));
            putBack();
            return fail(fileio::errorText(QStringLiteral("ファイルを移せません。"), dir.filePath(p), err));
        }
    }
    (void)fileio::syncDirectory(programDir);
    (void)removeTree(staging);
    (void)removeTree(aside);
    // A final call reports completion as total of total.
    if (progress)
        progress(total, total);
    return {};
}

} // namespace norvik
