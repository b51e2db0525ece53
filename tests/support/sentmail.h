#pragma once

// What Python's email package reads from a message the SMTP sink stored
// (tests/support/check_sent.py), for tests that send through the windows.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace norvik::testing {

inline QJsonObject pythonView(const QString &emlPath)
{
    QProcess p;
    p.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/support/check_sent.py"), emlPath});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "check_sent.py failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// A text with CR LF line ends as LF ones.
inline QString unixLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace norvik::testing
