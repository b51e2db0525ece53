#pragma once

#include "core/status.h"

#include <QString>
#include <QStringView>

namespace norvik {

// The program folder (the executable's own folder) and the names of
// everything kept in it. Names are matched without regard to letter case,
// so a data folder copied from a Windows installation works as it is; what
// the program creates gets the spelling below.
class ProgramFolder {
public:
    // `currentDir` is where the server-settings file is looked up.
    explicit ProgramFolder(QString programDir, QString currentDir = QString());

    // The folder of the running executable.
    static QString executableDir();

    const QString &dir() const noexcept { return dir_; }
    const QString &currentDir() const noexcept { return currentDir_; }

    // A path below the program folder, given with '\' or '/' separators.
    QString path(QStringView relative) const;

    QString dataFolder() const { return path(u"★MailData"); }
    QString settingsFile() const { return path(u"★MailData\\ini.ini"); }
    QString accountFile() const { return path(u"★MailData\\iniIdPass.ini"); }
    QString receivedMailFile() const { return path(u"★MailData\\zpxdata2.data"); }
    QString receivedMailTemp() const { return path(u"★MailData\\ZPXDATA2.TMP"); }
    QString heldMailFile() const { return path(u"★MailData\\zpxdata10.data"); }
    QString heldMailTemp() const { return path(u"★MailData\\ZPXDATA10.TMP"); }
    QString addressFile() const { return path(u"★MailData\\zpxdata20.data"); }
    QString addressTemp() const { return path(u"★MailData\\ZPXDATA20.TMP"); }
    QString lampOnPicture() const { return path(u"★MailData\\Red.gif"); }
    QString lampOffPicture() const { return path(u"★MailData\\Green.gif"); }
    QString attachmentFolder() const { return path(u"添付フォルダ"); }
    QString quickSaveFolder() const { return path(u"■TextQuickSave"); }
    QString emoticonFile() const { return path(u"顔文字データ\\Kao1.txt"); }
    // Unique ids of the messages already stored (see mail::UidlStore).
    QString storedUidsFile() const { return path(u"★MailData\\uidl.dat"); }
    // When each message kept on the server was first stored, and the large
    // messages left there (see mail::ServerBox).
    QString serverBoxFile() const { return path(u"★MailData\\uidl.box"); }
    // What the user decided about each mail server's encryption (see
    // mail::TrustStore).
    QString serverTrustFile() const { return path(u"★MailData\\trust.ini"); }
    // The received messages as the server sent them, one file a message
    // (mail::Originals).
    QString originalsFolder() const { return path(u"★MailData\\originals"); }
    // The search index of the received mail (mail::MailIndex); never needed
    // for correctness, deleting it is safe.
    QString searchIndexFile() const { return path(u"★MailData\\search\\received.sqlite"); }
    // The spool of retrieval: the message being received is written into
    // it as it arrives and parsed from there, so that it is never held
    // whole in memory. Inside its hidden work folder (below), where no
    // attachment can land, so that no attachment name (not even "0.txt")
    // ever meets it.
    QString retrievalWorkFile() const { return path(u"添付フォルダ\\.incoming\\0.txt"); }
    // The journal of the mail check under way (see mail::RetrievalJournal).
    QString retrievalJournal() const { return path(u"★MailData\\uidl.pending"); }
    // Where the attachments of the message being stored wait until its
    // record is written (see mail::AttachmentWork); inside the attachment
    // folder, so that they move from there by a rename.
    QString attachmentWorkFolder() const { return path(u"添付フォルダ\\.incoming"); }

    // "zorpex.ini" in the current directory.
    QString serverSettingsFile() const;

    bool hasDataFolder() const;

    // Creates the output folders the program writes into (attachments,
    // quick saves, emoticons) when they are missing. The data folder itself is
    // never created: without it the installation is incomplete, and making an
    // empty one would hide the user's mail behind a fresh, empty mailbox.
    Status ensureOutputFolders() const;

private:
    QString dir_;
    QString currentDir_;
};

} // namespace norvik
