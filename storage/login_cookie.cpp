/*
 * Keeps the login session record in the shared application settings: the auto-login flag, the
 * stored cookies and the last email and phone accounts. The getters and is_cookie_expired load the
 * record on their first call through load_cookie, which keeps the stored cookies only when
 * auto-login is on. save_cookie writes back only persistent cookies, or an empty list when
 * auto-login is off. clear_cookies and notice_cookie_expired empty the in-memory list and store
 * that at once, and the latter also emits session_expired. The mutex is held only around settings
 * access; the in-memory fields are read and written outside it.
 */
#include "storage/login_cookie.h"

#include "storage/app_settings.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QStringList>

namespace {

const QString key_auto_login = QStringLiteral("auto_login");
const QString key_cookies = QStringLiteral("Cookies");
const QString key_email = QStringLiteral("email_acc");
const QString key_phone = QStringLiteral("phone_acc");

// One hour in milliseconds (60 × 60 × 1000): a cookie that expires within this margin already
// counts as expired.
constexpr qint64 expiry_margin_ms = 3600000;

} // namespace

// Builds, for example, "uid(1 bytes), key(3 bytes)" for cookies uid=8 and key=k3y, so logs never
// show cookie values.
QString cookie_summary(const QList<QNetworkCookie> &cookies)
{
    QStringList parts;
    for (const QNetworkCookie &cookie : cookies)
        parts << QString::fromUtf8(cookie.name()) + QStringLiteral("(%1 bytes)").arg(cookie.value().size());
    return parts.join(QStringLiteral(", "));
}

login_cookie::login_cookie(QObject *parent)
    : QObject(parent)
{
}

void login_cookie::load_cookie()
{
    QByteArray stored;
    {
        QMutexLocker lock(&mutex);
        QSettings *settings = app_settings();
        _is_auto_login = settings->value(key_auto_login, false).toBool();
        stored = settings->value(key_cookies).toByteArray();
        _email_acc = settings->value(key_email).toString();
        _phone_acc = settings->value(key_phone).toString();
    }
    // Parsing happens after the lock is released; save_cookie writes each cookie on its own
    // newline-ended line, which parseCookies reads back as separate cookies.
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(stored);
    qDebug().nospace() << "login_cookie::load_cookie _is_auto_login: " << _is_auto_login;
    qDebug().noquote() << QStringLiteral("login_cookie::load_cookie        cookies: ")
            + cookie_summary(parsed);
    // With auto-login off, the stored cookies are dropped so the run starts logged out, while the
    // accounts are still loaded.
    if (_is_auto_login)
        _cookies = parsed;
    // Set even when nothing was stored, so the getters never read the settings a second time.
    _loaded = true;
}

void login_cookie::save_cookie()
{
    qDebug() << "login_cookie::save_cookie enter";
    QByteArray bytes;
    QList<QNetworkCookie> stored;
    // With auto-login off, bytes stays empty and overwrites any cookies stored earlier.
    if (_is_auto_login) {
        for (const QNetworkCookie &cookie : qAsConst(_cookies)) {
            // Session cookies have no expiry date and belong to this run only, so they are never
            // written.
            if (cookie.isSessionCookie())
                continue;
            bytes += cookie.toRawForm(QNetworkCookie::Full) + '\n';
            stored << cookie;
        }
    }
    qDebug().noquote() << QStringLiteral("login_cookie::save_cookie save cookies: ") + cookie_summary(stored);
    // Locks only for the settings writes; building the bytes above reads _cookies without the
    // lock.
    QMutexLocker lock(&mutex);
    QSettings *settings = app_settings();
    settings->setValue(key_cookies, bytes);
    settings->setValue(key_auto_login, _is_auto_login);
    // Marks the record as loaded, so a later getter does not reload it from settings and replace
    // the in-memory cookies.
    _loaded = true;
    save_app_settings(QStringLiteral("the login session is"));
}

void login_cookie::save_accounts()
{
    QMutexLocker lock(&mutex);
    QSettings *settings = app_settings();
    // An empty account never erases one that is already stored.
    if (!_email_acc.isEmpty())
        settings->setValue(key_email, _email_acc);
    if (!_phone_acc.isEmpty())
        settings->setValue(key_phone, _phone_acc);
}

bool login_cookie::is_auto_login()
{
    if (!_loaded)
        load_cookie();
    return _is_auto_login;
}

QString login_cookie::email_account()
{
    if (!_loaded)
        load_cookie();
    return _email_acc;
}

QString login_cookie::phone_account()
{
    if (!_loaded)
        load_cookie();
    return _phone_acc;
}

bool login_cookie::is_cookie_expired()
{
    if (!_loaded)
        load_cookie();
    // No cookies at all means there is no session, which is reported as expired.
    if (_cookies.isEmpty())
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QNetworkCookie &cookie : qAsConst(_cookies)) {
        // A cookie without expiry reads as 0 ms ahead, so it counts as expired as well.
        if (now.msecsTo(cookie.expirationDate()) <= expiry_margin_ms)
            return true;
    }
    return false;
}

void login_cookie::set_auto_login(bool auto_login)
{
    // An unchanged value skips the settings write; the stored cookies are not touched in either
    // case.
    if (auto_login == _is_auto_login)
        return;
    _is_auto_login = auto_login;
    QMutexLocker lock(&mutex);
    app_settings()->setValue(key_auto_login, _is_auto_login);
}

void login_cookie::clear_cookies()
{
    _cookies.clear();
    save_cookie();
}

void login_cookie::notice_cookie_expired()
{
    qDebug() << "login_cookie::notice_cookie_expired";
    // Clears the cookies and stores that before emitting, so listeners see a session that is
    // already empty both in memory and in the settings.
    _cookies.clear();
    save_cookie();
    emit session_expired();
}
