#pragma once

#include <QString>

namespace norvik {

// Message boxes as the core asks for them. The windows show them with Qt;
// tests answer them and check what was asked.
enum class MessageIcon { None, Information, Warning, Critical, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;

    bool operator==(const MessageRequest &) const = default;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MessageAnswer ask(const MessageRequest &request) = 0;
};

// The title of a message box that has none of its own.
inline QString programTitle()
{
    return QStringLiteral("ノルヴィク");
}

} // namespace norvik
