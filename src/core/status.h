#pragma once

#include <QString>

namespace norvik {

// Outcome of an operation that can fail. The message is meant for the user
// (Japanese, with the file or server concerned) and is empty on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(QString message) { return Status(std::move(message)); }

    bool ok() const noexcept { return message_.isEmpty(); }
    explicit operator bool() const noexcept { return ok(); }
    const QString &message() const noexcept { return message_; }

private:
    explicit Status(QString message)
        : message_(std::move(message))
    {
        if (message_.isEmpty())
            message_ = QStringLiteral("不明なエラーです。");
    }
    QString message_;
};

} // namespace norvik
