#pragma once

// Dialogs answered by a script: message boxes, file dialogs and the print
// dialog, each recording what it was asked.
#include "core/dialogs.h"
#include "ui/printdialogs.h"

#include <QList>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace norvik::testing {

// Message boxes answered at once (OK, or the queued answers), recorded.
class ScriptedBoxes : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override
    {
        asked << request;
        if (answers.empty())
            return request.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    QList<MessageRequest> asked;
    std::deque<MessageAnswer> answers;
};

// File dialogs answered from a queue (nullopt = cancel), recorded.
class ScriptedFiles : public FileDialogs {
public:
    std::optional<QString> choose(const FileRequest &request) override
    {
        asked << request;
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> a;
        a.swap(answers.front());
        answers.pop_front();
        return a;
    }
    QList<FileRequest> asked;
    std::deque<std::optional<QString>> answers;
};

// The print dialog answered with a PDF file and a number of copies (no
// answer = cancel); records whether a selection was offered.
// Records what the window asked the desktop to open; `opens` is the answer
// (when false, the desktop says `why`).
class ScriptedDesktop : public DesktopOpener {
public:
    Status open(const QString &path) override
    {
        opened << path;
        return opens ? Status() : Status::failure(why + u'\n' + path);
    }
    QStringList opened;
    bool opens = true;
    QString why = QStringLiteral("開くことができませんでした。");
};

class ScriptedPrinter : public ui::PrintDialogs {
public:
    struct Answer {
        QString pdf;
        int copies = 1;
    };
    bool choose(QPrinter &printer, bool hasSelection) override
    {
        asked << hasSelection;
        if (!answer)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(answer->pdf);
        printer.setCopyCount(answer->copies);
        return true;
    }
    std::optional<Answer> answer;
    QList<bool> asked;
};

} // namespace norvik::testing
