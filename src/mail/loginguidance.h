#pragma once

#include <QString>
#include <QStringView>

namespace norvik::mail {

// What the user must do after a server refused a password login, in
// Japanese, from the server's answer (`serverText`, the text after "-ERR" or
// the SMTP reply) and the server's host name: create an app password and
// enable POP for Gmail, sign in with Microsoft for Outlook.com and Microsoft
// 365, otherwise check the user name and the password. Never empty.
QString loginGuidance(QStringView serverText, QStringView host);

} // namespace norvik::mail
