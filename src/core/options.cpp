/*
 * Maps each Option to its settings key and to the text stored for it, and moves Options to and
 * from the settings file through ProfileFile. load reads every key; save writes only the options
 * it is given.
 */
#include "core/options.h"

#include "core/cp932.h"

#include <algorithm>

namespace norvik {

QStringView Options::key(Option option)
{
    switch (option) {
    case Option::Explanation:
        return u"NUMBER";
    case Option::AutoShow:
        return u"NUMBER2";
    case Option::KeepOnServer:
        return u"NUMBER3";
    case Option::Interval:
        return u"NUMBER4";
    case Option::Theme:
        return u"NUMBER6";
    case Option::Picture:
        return u"NAME";
    case Option::SignIn:
        return u"SIGNIN";
    case Option::KeepDays:
        return u"KEEPDAYS";
    case Option::LargeMail:
        return u"LARGEMB";
    case Option::BoxLimit:
        return u"BOXMB";
    }
    return {};
}

QString Options::text(Option option) const
{
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    switch (option) {
    case Option::Explanation:
        return flag(explanation);
    case Option::AutoShow:
        return flag(autoShow);
    case Option::KeepOnServer:
        return flag(keepOnServer);
    case Option::Interval:
        return interval;
    case Option::Theme:
        return QString::number(theme);
    case Option::Picture:
        return trimSpaces(picture);
    case Option::SignIn:
        return QString::number(signIn);
    case Option::KeepDays:
        return trimSpaces(keepDays);
    case Option::LargeMail:
        return QString::number(largeMail);
    case Option::BoxLimit:
        return QString::number(boxLimit);
    }
    return {};
}

std::optional<int> Options::keptDays() const
{
    const QString typed = trimSpaces(keepDays);
    // A text that does not start with a digit after trimming, such as "", "-3" or "ずっと", means
    // kept for ever. "30日" gives 30, and larger numbers are held to 100000.
    if (typed.isEmpty() || !typed.front().isDigit())
        return std::nullopt;
    return int(std::clamp<long long>(leadingNumber(typed), 0, 100000));
}

QString Options::storedInterval(QStringView typed)
{
    return QString::number(leadingNumber(trimSpaces(typed)));
}

void OptionStore::load()
{
    const auto flag = [this](Option option, bool &value) {
        // A missing key reads as 0 through readInt's fallback, which turns the flag off. Any value
        // other than 0 and 1 leaves the flag as it was.
        if (const int v = file_.readInt(kSettingsSection, Options::key(option)); v == 0 || v == 1)
            value = v == 1;
    };
    flag(Option::Explanation, values_.explanation);
    flag(Option::AutoShow, values_.autoShow);
    flag(Option::KeepOnServer, values_.keepOnServer);
    // The value is read as a number and written back as text, so a stored "007" or "5分" comes back
    // as "7" or "5".
    values_.interval = QString::number(file_.readInt(kSettingsSection, Options::key(Option::Interval)));
    values_.theme = file_.readInt(kSettingsSection, Options::key(Option::Theme));
    values_.picture = file_.readText(kSettingsSection, Options::key(Option::Picture), QStringLiteral("GetPPSErr"));
    // Values outside 0 to 2 leave the sign-in at its default of 0.
    if (const int v = file_.readInt(kSettingsSection, Options::key(Option::SignIn)); v >= 0 && v <= 2)
        values_.signIn = v;
    values_.keepDays = file_.readText(kSettingsSection, Options::key(Option::KeepDays), QString());
    // A negative size reads as 0, which the option's meaning takes as no limit or no warning.
    values_.largeMail = std::max(0, file_.readInt(kSettingsSection, Options::key(Option::LargeMail)));
    values_.boxLimit = std::max(0, file_.readInt(kSettingsSection, Options::key(Option::BoxLimit)));
}

Status OptionStore::save(std::initializer_list<Option> options) const
{
    Status first;
    for (const Option option : options) {
        // Each option is a separate read and atomic rewrite of the file, so saving three options
        // rewrites it three times; only the first failure is kept.
        if (Status s = file_.writeText(kSettingsSection, Options::key(option), values_.text(option));
            !s.ok() && first.ok())
            first = s;
    }
    return first;
}

} // namespace norvik
