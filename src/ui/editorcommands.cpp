#include "ui/editorcommands.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "core/fileio.h"
#include "core/lineends.h"
#include "ui/editorstate.h"
#include "ui/printdialogs.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

namespace norvik::ui {

namespace {

// The text of a file as the editor shows it: every line followed by a line
// break, the last one too. CR LF, CR and LF all end a line.
QString linesEnded(QStringView text)
{
    QString out = lineends::toLf(text);
    if (!out.isEmpty() && !out.endsWith(u'\n'))
        out += u'\n';
    return out;
}

QString selectedText(const QTextCursor &cursor)
{
    return cursor.selection().toPlainText();
}

QString printerName(const QPrinter &printer)
{
    return printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
}

Status printFailure(const QPrinter &printer)
{
    return Status::failure(QStringLiteral("印刷できませんでした。\n%1").arg(printerName(printer)));
}

// Prints `text` line by line ('\n' ends a line), `copies` times, each copy
// starting on a new page. A line wider than the page wraps; a line that
// does not fit on the page goes to the next.
Status printLines(QPrinter &printer, const QString &text, const QFont &font, int copies)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return printFailure(printer);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const qreal pageWidth = printer.width();
    const qreal pageHeight = printer.height();

    QStringList lines = text.split(u'\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast(); // the break after the last line opens no line of its own

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0 && !printer.newPage())
            return printFailure(printer);
        qreal y = 0;
        for (const QString &line : std::as_const(lines)) {
            QTextLayout layout(line, font, &printer);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
                l.setLineWidth(pageWidth);
            layout.endLayout();
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine l = layout.lineAt(i);
                if (y > 0 && y + l.height() > pageHeight) {
                    if (!printer.newPage())
                        return printFailure(printer);
                    y = 0;
                }
                l.draw(&painter, QPointF(0, y - l.y()));
                y += l.height();
            }
        }
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return printFailure(printer);
    return {};
}

} // namespace

EditorCommands::EditorCommands(QPlainTextEdit *editor, EditorState &state, MessageBoxes &boxes, FileDialogs &files,
                               PrintDialogs &printDialogs, QWidget *window)
    : QObject(editor)
    , editor_(editor)
    , state_(state)
    , boxes_(boxes)
    , files_(files)
    , printDialogs_(printDialogs)
    , window_(window)
{
}

QString EditorCommands::folderPart(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.left(cut + 1);
}

QString EditorCommands::filePart(const QString &path)
{
    return path.mid(folderPart(path).size());
}

Status EditorCommands::readTextFile(const QString &path, QString &text)
{
    QByteArray bytes;
    Status s = fileio::readFile(path, bytes);
    text = s ? cp932::decode(bytes) : QString();
    return s;
}

Status EditorCommands::writeTextFile(const QString &path, QStringView text, bool *standIns)
{
    const QString lines = lineends::toCrLf(text);
    const QByteArray bytes = cp932::encode(lines);
    if (standIns)
        *standIns = cp932::decode(bytes).count(cp932::kStandIn) > lines.count(cp932::kStandIn);
    return fileio::writeFileAtomically(path, bytes);
}

Status EditorCommands::save(const QString &path, QStringView text)
{
    bool standIns = false;
    Status s = writeTextFile(path, text, &standIns);
    if (s && standIns)
        tell(boxes_, QStringLiteral("シフトJISで表せない文字は「〓」に置き換えて保存しました。\n%1").arg(path),
             MessageIcon::Information);
    return s;
}

void EditorCommands::report(const Status &status)
{
    if (!status)
        tell(boxes_, status.message(), MessageIcon::Warning);
}

void EditorCommands::selectAll()
{
    editor_->selectAll();
}

void EditorCommands::jumpToStart()
{
    editor_->moveCursor(QTextCursor::Start);
    editor_->setFocus();
}

void EditorCommands::jumpToEnd()
{
    editor_->moveCursor(QTextCursor::End);
    editor_->setFocus();
}

void EditorCommands::cut()
{
    QTextCursor cursor = editor_->textCursor();
    QGuiApplication::clipboard()->setText(selectedText(cursor));
    cursor.removeSelectedText();
    editor_->setTextCursor(cursor);
    editor_->setFocus();
}

void EditorCommands::copy()
{
    QTextCursor cursor = editor_->textCursor();
    const int caret = cursor.hasSelection() ? cursor.selectionEnd() : 0;
    QGuiApplication::clipboard()->setText(selectedText(cursor));
    cursor.setPosition(caret);
    editor_->setTextCursor(cursor);
    editor_->setFocus();
}

void EditorCommands::paste()
{
    QTextCursor cursor = editor_->textCursor();
    cursor.insertText(trimSpaces(QGuiApplication::clipboard()->text()));
    editor_->setTextCursor(cursor);
    editor_->setFocus();
}

void EditorCommands::toggleBold()
{
    QFont font = editor_->font();
    state_.bold = !state_.bold;
    font.setBold(state_.bold);
    editor_->setFont(font);
}

void EditorCommands::toggleItalic()
{
    QFont font = editor_->font();
    state_.italic = !state_.italic;
    font.setItalic(state_.italic);
    editor_->setFont(font);
}

void EditorCommands::toggleUnderline()
{
    QFont font = editor_->font();
    state_.underline = !state_.underline;
    font.setUnderline(state_.underline);
    editor_->setFont(font);
}

void EditorCommands::print()
{
    const QTextCursor cursor = editor_->textCursor();
    const bool hasSelection = cursor.hasSelection();
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrintRange(hasSelection ? QPrinter::Selection : QPrinter::AllPages);
    if (!printDialogs_.choose(printer, hasSelection))
        return;
    const bool selectionOnly = hasSelection && printer.printRange() == QPrinter::Selection;
    const QString text = selectionOnly ? selectedText(cursor) : editor_->toPlainText();

    // The copies are printed here, one after the other in one job.
    const int copies = std::max(1, printer.copyCount());
    printer.setCopyCount(1);

    // The editor's font name, size, bold and italic (not its underline).
    const QFont editorFont = editor_->font();
    QFont font = editorFont;
    font.setUnderline(false);
    font.setStrikeOut(false);
    if (font.pointSizeF() <= 0)
        font.setPointSizeF(QFontInfo(editorFont).pointSizeF());

    report(printLines(printer, text, font, copies));
}

Status EditorCommands::saveCurrent()
{
    if (state_.fileName.isEmpty())
        return Status::failure(QStringLiteral("保存するファイルの名前がありません。"));
    QString text = editor_->toPlainText();
    Status s = save(state_.fileName, text);
    if (s)
        state_.modified = false;
    return s;
}

void EditorCommands::newFile()
{
    if (state_.fileName.contains(newFileName()))
        return;
    // Changed text goes to its file first; when it can not be written the
    // editor keeps it, so nothing is lost. Without a file name there is
    // nowhere to keep it (the text of a received mail, say).
    if (state_.modified && !state_.fileName.isEmpty()) {
        if (Status s = saveCurrent(); !s) {
            report(s);
            return;
        }
    }
    editor_->clear();
    state_.fileName = folderPart(state_.fileName) + newFileName();
    // The new file starts empty; an existing one may hold the user's text
    // from an earlier run and is left as it is.
    if (!QFileInfo(state_.fileName).isFile())
        report(saveCurrent());
    state_.modified = false;
    window_->setWindowTitle(newFileName() + QStringLiteral("      ") + state_.fileName);
}

void EditorCommands::openFile()
{
    const auto name = files_.choose({FileDialogKind::Open, QStringLiteral("ファイルを開く"), fileFilter(), QString()});
    if (!name)
        return;
    QString text;
    if (Status s = readTextFile(*name, text); !s) {
        report(s);
        return;
    }
    editor_->setPlainText(linesEnded(text));
}

bool EditorCommands::saveAs()
{
    const auto name =
        files_.choose({FileDialogKind::Save, QStringLiteral("名前を付けて保存"), fileFilter(), QString()});
    if (!name)
        return false;
    Status s = save(*name, editor_->toPlainText() + u'\n');
    report(s);
    if (s)
        window_->setWindowTitle(*name);
    return s.ok();
}

} // namespace norvik::ui
