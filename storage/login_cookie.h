#pragma once

#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

// The login session: the service's cookies for this run, their stored copy, the auto-login choice
// and the last accounts used to log in.
class login_cookie : public QObject {
    Q_OBJECT
public:
    explicit login_cookie(QObject *parent = nullptr);

    void load_cookie();
    void save_cookie();
    void save_accounts();

    bool is_auto_login();
    QString email_account();
    QString phone_account();

    bool is_cookie_expired();
    void set_auto_login(bool auto_login);
    void clear_cookies();
    void notice_cookie_expired();

    QList<QNetworkCookie> cookies() const { return _cookies; }
    void set_cookies(const QList<QNetworkCookie> &cookies) { _cookies = cookies; }

    QList<QNetworkCookie> _cookies;
    QMutex mutex; // guards this record's settings reads and writes
    bool _is_auto_login = true;
    bool _loaded = false;
    QString _email_acc;
    QString _phone_acc;

signals:
    // The service rejected the session; the account service forwards this to the pages, since
    // storage must not know the services above it.
    void session_expired();
};

// Cookie names with the lengths of their values, for diagnostics: values are credentials.
QString cookie_summary(const QList<QNetworkCookie> &cookies);
