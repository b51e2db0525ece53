#pragma once

#include "core/dialogs.h"

namespace norvik::ui {

// Message boxes shown with QMessageBox, modal to the active window.
class QtMessageBoxes : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override;
};

// The desktop's file-open and file-save dialogs.
class QtFileDialogs : public FileDialogs {
public:
    std::optional<QString> choose(const FileRequest &request) override;
};

// Files and folders opened through QDesktopServices (xdg-open and the
// desktop's portal on Linux).
class QtDesktopOpener : public DesktopOpener {
public:
    bool open(const QString &path) override;
};

} // namespace norvik::ui
