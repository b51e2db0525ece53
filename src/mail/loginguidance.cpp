/*
 * Maps a server's refusal of a password login, together with the host that gave it, to the
 * guidance text shown to the user. loginGuidance walks kRefusals in order. An entry matches when
 * its host class fits (hostIs) and its text occurs in the answer, letter case ignored. The first
 * match's guidance is returned, or the general advice to check the user name and password when
 * none matches.
 */
#include "mail/loginguidance.h"

#include "mail/providers.h"

#include <array>

namespace norvik::mail {

namespace {

// Any matches every host; the other two defer to isGoogleHost and isMicrosoftHost.
enum class Host { Any, Google, Microsoft };

struct Refusal {
    const char16_t *text; // found anywhere in the answer, letter case ignored
    Host host;            // the servers that answer so
    const char16_t *guidance;
};

constexpr char16_t kAppPassword[] =
    u"Gmail は通常のパスワードではログインできません。Google アカウントで 2 段階認証プロセスを有効にし、"
    u"アプリ パスワードを作成して、パスワードの代わりに入れてください。"
    u"Gmail のウェブ画面の設定で POP を有効にしてください。";
constexpr char16_t kWebLogin[] =
    u"Google がこのログインを止めています。ブラウザで Gmail にログインして確認を済ませ、"
    u"アプリ パスワード（2 段階認証プロセスを有効にして作成）をパスワードに入れてください。"
    u"Gmail のウェブ画面の設定で POP が有効になっているかも確認してください。";
constexpr char16_t kMicrosoft[] = u"Outlook.com・Hotmail・Microsoft 365 はパスワードでのログインを受け付けません"
                                  u"（2024年9月16日以降）。Microsoft のサインインが必要です。";

// First match wins: the specific texts before the per-provider ones.
constexpr std::array kRefusals{
    Refusal{u"Application-specific password required", Host::Any, kAppPassword},
    Refusal{u"Web login required", Host::Any, kWebLogin},
    Refusal{u"basic authentication is disabled", Host::Any, kMicrosoft},
    Refusal{u"Username and Password not accepted", Host::Google, kAppPassword},
    Refusal{u"", Host::Google, kAppPassword},
    Refusal{u"", Host::Microsoft, kMicrosoft},
};

bool hostIs(Host want, QStringView host)
{
    switch (want) {
    case Host::Any:
        return true;
    case Host::Google:
        return isGoogleHost(host);
    case Host::Microsoft:
        return isMicrosoftHost(host);
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

} // namespace

QString loginGuidance(QStringView serverText, QStringView host)
{
    // Order matters: the texts that fit any host are tried before the host-specific entries below
    // them.
    for (const Refusal &r : kRefusals) {
        if (hostIs(r.host, host) && serverText.contains(QStringView(r.text), Qt::CaseInsensitive))
            return QString::fromUtf16(r.guidance);
    }
    return QStringLiteral("ユーザー名（ID）とパスワードを確認してください。"
                          "プロバイダーによっては、メールアドレス全体がユーザー名です。");
}

} // namespace norvik::mail
