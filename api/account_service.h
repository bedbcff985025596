/*
 * Singleton receiver of the account requests that api_service starts. Each slot handles one reply
 * and reports through a signal, and the private constructor leaves instance() as the only way to
 * reach it.
 */
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

// The account side of the web API: logins, registration, password reset, verification codes and
// the user's data.
class account_service : public QObject {
    Q_OBJECT
public:
    static account_service *instance();

signals:
    // err_msg is the envelope's msg: either the service's text or the transport's "网络错误: " text.
    void user_login_finished(bool is_succ, QString err_msg);
    void user_login_cookie_expired();
    void send_sms_finished(bool is_succ, QString err_msg);
    void send_email_code_finished(bool is_succ, QString err_msg);
    void email_reg_finished(bool is_succ, QString err_msg);
    // is_init tells whether the user record had been filled before this update.
    void user_data_updated(bool is_init);

public slots:
    void user_login_webapi_reply(QNetworkReply *reply);
    void send_sms_webapi_reply(QNetworkReply *reply);
    void send_email_code_webapi_reply(QNetworkReply *reply);
    void email_reg_webapi_reply(QNetworkReply *reply);
    void user_data_webapi_reply(QNetworkReply *reply);
    void user_data_webapi_reply_no_sub(QNetworkReply *reply);

private:
    account_service();
    Q_DISABLE_COPY(account_service)

    bool take_login_cookies(QNetworkReply *reply);
    void handle_user_data(QNetworkReply *reply, bool with_sub);
};
