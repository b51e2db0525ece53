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

} // namespace norvik::ui
