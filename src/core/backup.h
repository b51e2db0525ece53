#pragma once

#include "core/status.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace norvik {

// Everything the program keeps in its folder, in one file and back: the
// data folder (record files, originals, the ids of mail already fetched,
// held mail, address book, settings, the account's ID; not the search
// index, which is built again), the attachment folder, the quick saves, the
// emoticons, and the settings files beside them (*.ini). The password is
// not in it (the system keyring keeps that).
//
// The file is a tar archive (POSIX pax: names in UTF-8, any length; `tar`
// lists and unpacks it) ending with a manifest ("MANIFEST.sha256": a line
// "<SHA-256> <size> <name>" for each file). It is written beside the target
// under a hidden name, flushed and renamed into place: a backup that fails
// or is killed never leaves a file under the target's name.
class Backup {
public:
    // The folder's parts that a backup holds (top-level names).
    static QStringList partsOf(const QString &programDir);
    // Whether the folder holds mail data already (a restore would replace
    // it): records, the ids of mail fetched, the account, attachments.
    static bool hasData(const QString &programDir);

    // Progress: bytes done and in all; returning false stops the work.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    // Writes the backup of `programDir` to `target`.
    static Status write(const QString &programDir, const QString &target, const Progress &progress = {});

    // Unpacks `archive` beside the folder's data and checks it against its
    // manifest (every file there, its size and SHA-256, nothing else;
    // names only below the folder: no absolute names, no "..", no links);
    // then puts it in the place of the folder's parts. With `replace`, the
    // parts there now are kept aside ("復元前のデータ") until the restore
    // has completed; without it a folder that has data is refused.
    static Status restore(const QString &archive, const QString &programDir, bool replace,
                          const Progress &progress = {});

    // At start: a restore cut short (a crash, a power loss) is finished.
    // Cut while unpacking, nothing of the folder had moved and the unpacked
    // files go; cut while the current parts went aside, they come back; cut
    // while the restored parts went in, the rest of them go in. Then
    // nothing of it is left beside the folder.
    static Status finishCutRestore(const QString &programDir);

    // The name of the manifest in the archive.
    static QString manifestName();
    // Where a restore unpacks and where it keeps the current parts aside.
    static QString stagingFolder(const QString &programDir);
    static QString asideFolder(const QString &programDir);
};

} // namespace norvik
