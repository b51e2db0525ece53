#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace norvik::bench {

// Tells a waiting `perf record -D -1 --control=fifo:<fifo>` to start
// ("enable") or stop ("disable") when NORVIK_PERF_CTL names that fifo, so
// that a profile holds only the part a benchmark times.
inline void perfControl(const char *command)
{
    static const QByteArray fifo = qgetenv("NORVIK_PERF_CTL");
    if (fifo.isEmpty())
        return;
    QFile ctl(QString::fromLocal8Bit(fifo));
    if (ctl.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ctl.write(QByteArray(command) + '\n');
}

} // namespace norvik::bench
