#pragma once

#include "core/dialogs.h"

#include <QString>

#include <functional>

namespace norvik::ui {

// Message boxes shown with QMessageBox, modal to the active window.
class QtMessageBoxes : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override;
};

// The desktop's file-open and file-save dialogs. They open in the folder of
// the last file chosen in this run, at first in the user's home folder (not
// in the program's folder, which may be hidden), unless the request names a
// file with its folder.
class QtFileDialogs : public FileDialogs {
public:
    std::optional<QString> choose(const FileRequest &request) override;

    // Where a dialog for `fileName` starts.
    QString startPath(const QString &fileName) const;
    // `chosen` was chosen: the next dialog starts in its folder.
    void remember(const QString &chosen);

private:
    QString lastFolder_;
};

// Files and folders opened through QDesktopServices, which on Linux starts
// xdg-open (xdg-utils). Without xdg-open nothing can open them: that is said
// with what to install, instead of a bare failure.
class QtDesktopOpener : public DesktopOpener {
public:
    // Finds a program by name on the PATH (QStandardPaths::findExecutable);
    // empty when there is none.
    using ProgramFinder = std::function<QString(const QString &name)>;

    QtDesktopOpener();
    explicit QtDesktopOpener(ProgramFinder findProgram);

    Status open(const QString &path) override;

private:
    ProgramFinder findProgram_;
};

} // namespace norvik::ui
