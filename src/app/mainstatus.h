#pragma once

#include <QObject>
#include <QString>

namespace norvik {

// What the main window's status strip and hidden holders show: the status
// text (its numeric value is the minute count of automatic checking, Text1),
// the seconds count (Text9), the stored-mail count (Text4), the new-mail
// count (Text6) and the lamp. Automatic checking and the mail check change
// these values; the main window shows them.
class MainStatus : public QObject {
    Q_OBJECT
public:
    const QString &status() const { return status_; }
    const QString &seconds() const { return seconds_; }
    const QString &total() const { return total_; }
    const QString &newMail() const { return newMail_; }

    void setStatus(const QString &text) { set(status_, text); }
    void setSeconds(const QString &text) { set(seconds_, text); }
    void setTotal(const QString &text) { set(total_, text); }
    void setNewMail(const QString &text) { set(newMail_, text); }
    // Every call counts (the lamp picture is loaded anew each time).
    void setLamp(bool red) { Q_EMIT lampChanged(red); }

Q_SIGNALS:
    void changed();
    void lampChanged(bool red);

private:
    void set(QString &value, const QString &text)
    {
        if (value == text)
            return;
        value = text;
        Q_EMIT changed();
    }

    QString status_;
    QString seconds_;
    QString total_;
    QString newMail_;
};

} // namespace norvik
