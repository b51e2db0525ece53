#pragma once

#include <QString>

namespace norvik::ui {

// What the body editors of the compose and received-mail windows share for
// the whole run (never saved): one instance in the program, handed to the
// EditorCommands of each window.
struct EditorState {
    // The file that New saves to; the received-mail window also loads it
    // when it opens. Empty until the first New.
    QString fileName;
    // Set when the received-mail window's body changes; cleared by New and
    // by saving to fileName.
    bool modified = false;
    // What the next click of Bold, Italic or Underline does in either
    // window: true removes the attribute, false sets it.
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

} // namespace norvik::ui
