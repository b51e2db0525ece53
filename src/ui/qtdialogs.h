#pragma once

#include "core/dialogs.h"

#include <QString>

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

// Files and folders opened through QDesktopServices (xdg-open and the
// desktop's portal on Linux).
class QtDesktopOpener : public DesktopOpener {
public:
    bool open(const QString &path) override;
};

} // namespace norvik::ui
