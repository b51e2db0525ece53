#pragma once

#include "core/profile.h"
#include "core/status.h"

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace norvik {

// The program-wide options as the settings file "ini.ini" keeps them
// (section EXEINI). The windows show these values and change them; each is
// written back at its own moment (see the windows).
enum class Option {
    Explanation,  // NUMBER: hover help on
    AutoShow,     // NUMBER2: show the received mail after a check that brought some
    KeepOnServer, // NUMBER3: leave fetched mail on the server
    Interval,     // NUMBER4: minutes between automatic checks, as typed (0 = off)
    Theme,        // NUMBER6: 1 the green phone, 2 the pink one, other: as designed
    Picture,      // NAME: the path of the user's picture
    SignIn,       // SIGNIN: how the account logs in (mail::SignIn: 0 password, 1 app password, 2 Microsoft)
};

struct Options {
    bool explanation = false;
    bool autoShow = false;
    bool keepOnServer = false;
    QString interval = QStringLiteral("0");
    int theme = 0;
    QString picture;
    int signIn = 0; // a missing or unknown value reads as 0: the password, as before

    // The settings key of an option.
    static QStringView key(Option option);
    // The text written for an option.
    QString text(Option option) const;
    // The interval as the settings file gives it back: its whole leading
    // number ("1.5" reads back as "1", "" as "0").
    static QString storedInterval(QStringView typed);
};

// The options of the running program and the file they are kept in.
class OptionStore {
public:
    explicit OptionStore(QString settingsFile)
        : file_(std::move(settingsFile))
    {
    }

    // Reads every option as start-up does: an on/off option keeps its
    // default unless the file holds 0 or 1; a missing NAME reads as
    // "GetPPSErr" (which no picture loads from).
    void load();

    Options &values() { return values_; }
    const Options &values() const { return values_; }
    const ProfileFile &file() const { return file_; }

    // Writes the options named, in order; the first failure (every option
    // is still tried).
    Status save(std::initializer_list<Option> options) const;

private:
    ProfileFile file_;
    Options values_;
};

} // namespace norvik
