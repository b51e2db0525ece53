#pragma once

#include "ui/form.h"

#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace norvik {

class MessageBoxes;

// The emoticon palette: the user's emoticons as one editable text, read
// from the emoticon file when the window opens and written back when it
// closes. A stretch marked with the mouse goes into the body of the compose
// window or of the reply window, and the palette closes.
//
// The file is cp932 text with CR LF line ends. It is rewritten only when the
// text was changed, through a temporary file, and ends with exactly one line
// break; a missing file opens an empty palette. A file that can not be read
// opens an empty palette that can not be edited, so that closing it never
// overwrites the user's emoticons.
class KaoForm : public ui::Form {
    Q_OBJECT
public:
    // What the palette asks of the two body windows: put a text in place of
    // the body's selection. False when that window is not open.
    struct Links {
        std::function<bool(const QString &)> insertIntoCompose;
        std::function<bool(const QString &)> insertIntoReply;
    };

    KaoForm(QString emoticonFile, MessageBoxes &boxes, Links links);
    ~KaoForm() override;

    // "挿入（新規作成）" and "挿入（返事を書く）": the marked text (an empty
    // text when nothing is marked) goes onto the clipboard as it is and,
    // without leading and trailing spaces, into the body; then the palette
    // closes. When the body's window is not open the user is told so and the
    // palette stays open with its mark.
    void insertIntoCompose();
    void insertIntoReply();
    // "編集（貼付）": the clipboard's text, without leading and trailing
    // spaces, in place of the palette's marked text.
    void pasteEdit();

    QPlainTextEdit *emoticonBox() const { return kao1_; } // Kao1
    const QString &fileName() const { return file_; }

protected:
    bool closing() override;

private:
    void insertInto(const std::function<bool(const QString &)> &target, const QString &windowName);
    void load();
    // Writes the palette's text back when it was changed; false when the
    // user chose to keep the window open after a failed write.
    bool save();

    QString file_;
    MessageBoxes &boxes_;
    Links links_;
    // The text as loaded: an unchanged palette leaves the file alone.
    QString loadedText_;
    bool writable_ = true;

    QPushButton *command1_;
    QPushButton *command2_;
    QPushButton *command3_;
    QPlainTextEdit *kao1_;
    QLabel *label1_;
    QLabel *label2_;
    QLabel *label3_;
};

} // namespace norvik
