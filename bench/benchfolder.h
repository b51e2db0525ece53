#pragma once
// A program folder for the benchmarks that start the real program on it: an
// account that is never reached and the settings a first start would ask for.
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

namespace norvik::bench {

inline void writeProgramFolder(const QString &dir)
{
    QDir(dir).mkpath(QStringLiteral("★MailData"));
    auto write = [&](const QString &name, const char *text) {
        QFile f(dir + u'/' + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) < 0)
            std::exit(1);
    };
    write(QStringLiteral("★MailData/ini.ini"), "[EXEINI]\r\nNAME=\r\n");
    write(QStringLiteral("★MailData/iniIdPass.ini"), "[EXEINI]\r\nNAME=alice\r\nNAME2=x\r\n");
    write(QStringLiteral("zorpex.ini"), "POP3=127.0.0.1:1\r\n");
}

} // namespace norvik::bench
