#pragma once

#include "core/profile.h"
#include "core/status.h"

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>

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
    KeepDays,     // KEEPDAYS: days kept on the server with KeepOnServer, as typed ("" = for ever, 0 = none)
    LargeMail,    // LARGEMB: messages larger than this many MB are not fetched (0 = no limit)
    BoxLimit,     // BOXMB: warn when the mailbox on the server holds more than this many MB (0 = never)
};

struct Options {
    bool explanation = false;
    bool autoShow = false;
    bool keepOnServer = false;
    QString interval = QStringLiteral("0");
    int theme = 0;
    QString picture;
    int signIn = 0; // a missing or unknown value reads as 0: the password, as before
    // The mailbox on the server. A missing key reads as before these
    // existed: kept for ever, every size fetched, no warning.
    QString keepDays;  // as typed; see keptDays()
    int largeMail = 0; // MB
    int boxLimit = 0;  // MB

    // The days a message stays on the server when kept there: none for
    // ever (the text does not begin with a number), 0 for deletion at once.
    std::optional<int> keptDays() const;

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
