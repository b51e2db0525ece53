#pragma once

#include "core/status.h"

#include <QString>
#include <QStringView>

namespace norvik {

// A Windows-style profile file ("[section]" lines and "key=value" lines,
// cp932, CR LF) with the semantics of the Windows profile functions:
// section and key names match without regard to case, the first matching
// key in the first matching section counts, texts come back with at most
// 255 characters, integers are the value's leading number.
//
// Each call reads or rewrites the file anew; nothing is cached.
class ProfileFile {
public:
    static constexpr qsizetype kTextLimit = 255;

    explicit ProfileFile(QString path)
        : path_(std::move(path))
    {
    }
    const QString &path() const noexcept { return path_; }

    // The key's leading number; `fallback` when the key (or the file) is
    // missing; 0 when the value does not begin with a number.
    int readInt(QStringView section, QStringView key, int fallback = 0) const;

    // The key's value, spaces around it removed and surrounding double quotes
    // dropped, cut to 255 characters; `fallback` when the key is missing.
    QString readText(QStringView section, QStringView key, const QString &fallback = QString()) const;

    // Sets the key, creating the file, section or key as needed. Every other
    // byte of the file stays as it was. The file is replaced atomically. A
    // line break in `value` becomes a space, so a value can never add a line.
    Status writeText(QStringView section, QStringView key, QStringView value) const;

    // The same on file contents in memory (also used by the fuzz target).
    static std::optional<QString> find(QByteArrayView contents, QStringView section, QStringView key);
    static QByteArray withKey(QByteArrayView contents, QStringView section, QStringView key, QStringView value);

private:
    QString path_;
};

// The section every settings file of the program uses.
inline constexpr QStringView kSettingsSection = u"EXEINI";

} // namespace norvik
