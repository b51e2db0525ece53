/*
 * Implements the message-box, file-dialog and desktop-open interfaces with Qt: each call shows a
 * modal Qt dialog over the active window, and its answer is mapped back to the program's own
 * types. The file dialogs share one piece of state, lastFolder_, which every successful choice
 * updates and which startPath() reads for the next dialog. Opening a file first checks that
 * xdg-open can be found, through a finder that can be replaced, and only then hands the path to
 * QDesktopServices.
 */
#include "ui/qtdialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace norvik::ui {

namespace {

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    // None, like any value not listed, gives a box without an icon.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons toQt(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return QMessageBox::Ok;
    case MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    // Reached only for a value outside the enum; a single OK button keeps the box answerable.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton toQt(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok:
        return QMessageBox::Ok;
    case MessageAnswer::Cancel:
        return QMessageBox::Cancel;
    case MessageAnswer::Yes:
        return QMessageBox::Yes;
    case MessageAnswer::No:
        return QMessageBox::No;
    }
    // NoButton is never a button of the box, so the box.button() check below drops such a default.
    return QMessageBox::NoButton;
}

} // namespace

MessageAnswer QtMessageBoxes::ask(const MessageRequest &request)
{
    QMessageBox box(toQt(request.icon), request.title.isEmpty() ? programTitle() : request.title, request.text,
                    toQt(request.buttons), QApplication::activeWindow());
    // Captions relabel the Yes, No and Cancel buttons, in that order and at most three. A button
    // the box does not have is skipped, so with YesNo a third caption is ignored.
    if (!request.captions.isEmpty()) {
        const QMessageBox::StandardButton standard[] = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        for (qsizetype i = 0; i < request.captions.size() && i < 3; ++i) {
            if (QAbstractButton *b = box.button(standard[i]))
                b->setText(request.captions[i]);
        }
    }
    if (request.defaultAnswer) {
        // Enter (the focus starts there), Escape and the close box.
        const QMessageBox::StandardButton safe = toQt(*request.defaultAnswer);
        // A default naming a button the box lacks (No with OkCancel, say) is ignored, and Qt's own
        // default and escape handling stay.
        if (box.button(safe)) {
            box.setDefaultButton(safe);
            box.setEscapeButton(safe);
        }
    }
    // A box must be answered even when it comes up during a mail check,
    // whatever cursor the check has set.
    const bool busy = QApplication::overrideCursor() != nullptr;
    // The arrow is pushed onto Qt's override-cursor stack and popped right after exec(), so the
    // caller's busy cursor returns when the box closes.
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    switch (answer) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    // Cancel and any other result land here, including the Escape key when no escape button was
    // set.
    default:
        // The close box answers as Cancel does (or as OK when OK is alone).
        return request.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
}

std::optional<QString> QtFileDialogs::choose(const FileRequest &request)
{
    QWidget *parent = QApplication::activeWindow();
    const QString start = startPath(request.fileName);
    QString name;
    switch (request.kind) {
    case FileDialogKind::Open:
        name = QFileDialog::getOpenFileName(parent, request.title, start, request.filter);
        break;
    case FileDialogKind::Save:
        name = QFileDialog::getSaveFileName(parent, request.title, start, request.filter);
        break;
    case FileDialogKind::Folder:
        name = QFileDialog::getExistingDirectory(parent, request.title, start);
        // A folder choice stores the folder itself, not its parent, and skips remember().
        // Cancelling leaves the last folder unchanged.
        if (!name.isEmpty())
            lastFolder_ = name;
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }
    // An empty name means the dialog was cancelled; nothing is remembered then.
    if (name.isEmpty())
        return std::nullopt;
    remember(name);
    return name;
}

QtDesktopOpener::QtDesktopOpener()
    : QtDesktopOpener([](const QString &name) { return QStandardPaths::findExecutable(name); })
{
}

QtDesktopOpener::QtDesktopOpener(ProgramFinder findProgram)
    : findProgram_(std::move(findProgram))
{
}

Status QtDesktopOpener::open(const QString &path)
{
    // The lookup runs on each call, so installing xdg-utils while the program runs takes effect at
    // the next open.
    if (findProgram_(QStringLiteral("xdg-open")).isEmpty())
        return Status::failure(QStringLiteral("ファイルを開くプログラムが見つかりません（xdg-open）。"
                                              "xdg-utils パッケージをインストールしてください。\n%1")
                                   .arg(path));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return Status::failure(QStringLiteral("開くことができませんでした。\n%1").arg(path));
    // A default-constructed Status is returned when openUrl accepted the path.
    return {};
}

QString QtFileDialogs::startPath(const QString &fileName) const
{
    // A path with its folder is used as given. A bare name is joined to the last folder, or to the
    // home folder at first: with lastFolder_ "/home/u/mail", "a.txt" gives "/home/u/mail/a.txt"
    // and an empty name gives "/home/u/mail".
    if (QFileInfo(fileName).isAbsolute())
        return fileName;
    const QString folder = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
    return fileName.isEmpty() ? folder : QDir(folder).filePath(fileName);
}

void QtFileDialogs::remember(const QString &chosen)
{
    lastFolder_ = QFileInfo(chosen).absolutePath();
}

} // namespace norvik::ui
