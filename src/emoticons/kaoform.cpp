#include "emoticons/kaoform.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "core/lineends.h"
#include "ui/editorcommands.h"
#include "ui/formkit.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace norvik {

using namespace ui;

namespace {

// The client area as designed, in twips.
constexpr int kClientWidth = 5295;
constexpr int kClientHeight = 6180;

const QColor kInstructionText(0, 0, 255);

// The text as the file keeps it: its own line breaks, ended by exactly one
// (none for an empty text). Trailing empty lines would otherwise pile up.
QString fileLines(QString text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    if (!text.isEmpty())
        text += u'\n';
    return text;
}

} // namespace

KaoForm::KaoForm(QString emoticonFile, MessageBoxes &boxes, Links links)
    : Form(QStringLiteral("KaoForm"), QStringLiteral("絵・顔文字"), kFixedWindowFlags)
    , file_(std::move(emoticonFile))
    , boxes_(boxes)
    , links_(std::move(links))
{
    setFixedTwips(kClientWidth, kClientHeight);

    command1_ = button(this, QStringLiteral("Command1"), QStringLiteral("挿入（新規作成）"), 0, 0, 1695, 375);
    command2_ = button(this, QStringLiteral("Command2"), QStringLiteral("挿入（返事を書く）"), 1800, 0, 1815, 375);
    command3_ = button(this, QStringLiteral("Command3"), QStringLiteral("編集（貼付）"), 4200, 0, 1095, 375);

    kao1_ = new QPlainTextEdit(this);
    place(kao1_, QStringLiteral("Kao1"), 0, 480, 5295, 4575);
    kao1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    kao1_->setAccessibleName(QStringLiteral("絵・顔文字集"));
    // Tab leaves the collection as it leaves any other box.
    kao1_->setTabChangesFocus(true);

    label1_ = label(this, QStringLiteral("Label1"), QStringLiteral("①挿入した範囲をマウスで選択（青色反転）"), 0, 5160,
                    5295, 255, kInstructionText);
    label2_ =
        label(this, QStringLiteral("Label2"), QStringLiteral("①挿入する場所を選択。「新規作成」または「返事を書く」"),
              0, 5400, 4575, 255, kInstructionText);
    label3_ =
        label(this, QStringLiteral("Label3"),
              QStringLiteral("※名前他を編集すると自動で保存されます。新データの追加は編集　　　（貼付）で行います。"),
              0, 5760, 5295, 495, kInstructionText);
    label3_->setWordWrap(true);
    label3_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    closeOnEscape();
    connect(command1_, &QPushButton::clicked, this, &KaoForm::insertIntoCompose);
    connect(command2_, &QPushButton::clicked, this, &KaoForm::insertIntoReply);
    connect(command3_, &QPushButton::clicked, this, &KaoForm::pasteEdit);

    load();
}

KaoForm::~KaoForm() = default;

void KaoForm::load()
{
    QString text;
    if (Status s = ui::EditorCommands::readTextFile(file_, text); !s) {
        if (QFileInfo::exists(file_)) {
            // Saving over a file that could not be read would lose it.
            writable_ = false;
            kao1_->setReadOnly(true);
            command3_->setEnabled(false);
            tell(boxes_,
                 s.message() + QStringLiteral("\n\n顔文字のファイルを読み込めなかったため、今回は編集できません。"
                                              "ファイルはそのまま残ります。"),
                 MessageIcon::Warning);
        }
        text.clear(); // no file yet: an empty palette, saved once something is put in
    }
    text = lineends::toLf(text);
    // The line break that ends the last line belongs to the file, not to the
    // palette (it would show as an empty line).
    if (text.endsWith(u'\n'))
        text.chop(1);
    kao1_->setPlainText(text);
    loadedText_ = kao1_->toPlainText();
}

void KaoForm::insertIntoCompose()
{
    insertInto(links_.insertIntoCompose, QStringLiteral("新規作成"));
}

void KaoForm::insertIntoReply()
{
    insertInto(links_.insertIntoReply, QStringLiteral("返事を書く"));
}

void KaoForm::insertInto(const std::function<bool(const QString &)> &target, const QString &windowName)
{
    QTextCursor cursor = kao1_->textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    const bool marked = cursor.hasSelection();
    const QString text = marked ? cursor.selection().toPlainText() : QString();
    // The clipboard keeps the mark as it is, spaces included.
    QGuiApplication::clipboard()->setText(text);
    cursor.setPosition(marked ? cursor.selectionEnd() : 0);
    kao1_->setTextCursor(cursor);
    kao1_->setFocus();

    if (!target || !target(trimSpaces(text))) {
        // Nothing to put it in: the mark stays for another try once the
        // window is open.
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        kao1_->setTextCursor(cursor);
        QString message = QStringLiteral("「%1」の画面が開いていないため、挿入できませんでした。").arg(windowName);
        if (!text.isEmpty())
            message += QStringLiteral("\n選んだ文字はクリップボードにコピーしてあります。");
        tell(boxes_, message, MessageIcon::Information);
        return;
    }
    close();
}

void KaoForm::pasteEdit()
{
    if (!writable_)
        return;
    kao1_->setFocus();
    kao1_->insertPlainText(trimSpaces(lineends::toLf(QGuiApplication::clipboard()->text())));
    kao1_->setFocus();
}

bool KaoForm::save()
{
    if (!writable_)
        return true;
    const QString text = kao1_->toPlainText();
    if (text == loadedText_)
        return true;
    // The program folder's emoticon folder may have gone since start-up.
    QDir().mkpath(QFileInfo(file_).absolutePath());
    bool standIns = false;
    if (Status s = ui::EditorCommands::writeTextFile(file_, fileLines(text), &standIns); !s) {
        const QString question = s.message() + QStringLiteral("\n\n顔文字の変更は保存されていません。"
                                                              "保存せずに閉じますか？（「いいえ」で画面に戻ります）");
        return boxes_.ask({question, QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo}) ==
               MessageAnswer::Yes;
    }
    loadedText_ = text;
    if (standIns)
        tell(boxes_, QStringLiteral("シフトJISで表せない文字は「〓」に置き換えて保存しました。\n%1").arg(file_),
             MessageIcon::Information);
    return true;
}

bool KaoForm::closing()
{
    return save();
}

} // namespace norvik
