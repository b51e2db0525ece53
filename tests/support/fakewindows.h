/*
 * Stands in for the window side of a mail check in tests. Each call from the retrieval code is
 * either stored in a public field for the test to inspect afterwards, or answered from a field the
 * test set beforehand. Message requests are appended to boxes in call order and answered by the
 * answer callback. Progress calls are kept as strings and also forwarded to onProgress, so a test
 * can act in the middle of a check.
 */
#pragma once

#include "mail/retrieval.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace norvik::testing {

// The window side of a mail check, recorded for tests.
class FakeWindows : public mail::RetrievalWindows {
public:
    MessageAnswer ask(const MessageRequest &request) override
    {
        boxes << request;
        return answer ? answer(request) : MessageAnswer::Ok;
    }
    void setStatusText(const QString &text) override { status = text; }
    void setNewMailCount(const QString &text) override { newMail = text; }
    void showProgress(int n, int c) override
    {
        // Each call adds one entry such as "2/5" for n 2 and c 5, so the whole run of progress
        // compares as one list.
        progress << QStringLiteral("%1/%2").arg(n).arg(c);
        if (onProgress)
            onProgress(n, c);
    }
    void setAccountBoxes(const QString &id, const QString &password) override
    {
        accountId = id;
        accountPassword = password;
    }
    // A count rather than a flag, so a test can tell one dialog from two.
    void showAccountDialog() override { ++accountDialogShown; }
    void stageMessage(const mail::ReceivedMail &message) override { staged = message; }
    bool keepOnServer() const override { return keep; }
    bool autoShow() const override { return autoShowOption; }
    mail::ServerBoxSettings serverBox() const override { return box; }
    void showReceivedList() override { ++receivedListShown; }

    QList<MessageRequest> boxes;
    std::function<MessageAnswer(const MessageRequest &)> answer; // Ok when unset
    QString status;
    QString newMail;
    QStringList progress;
    std::function<void(int, int)> onProgress;
    QString accountId, accountPassword;
    int accountDialogShown = 0;
    mail::ReceivedMail staged;
    bool keep = false;
    bool autoShowOption = false;
    mail::ServerBoxSettings box;
    int receivedListShown = 0;
};

} // namespace norvik::testing
