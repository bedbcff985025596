#pragma once

#include <QString>

// The web API's request operations. Each returns at once; its answer arrives as a signal of the
// service named in its comment.
namespace api_service {

// account_service
void email_login(const QString &email, const QString &passwd);
void phone_login(const QString &phone, const QString &phoneCode, const QString &device, const QString &type);
void email_register(const QString &email, const QString &emailcode, const QString &passwd,
                    const QString &code);
void email_reset(const QString &email, const QString &emailCode, const QString &password);
void send_email_code(const QString &email, const QString &type);
void send_sms(const QString &phone, const QString &type);
void user_info(bool with_sub);

// config_service, notice_service
void get_config();
void get_notice();

// shop_service
void get_shop();
void get_discount();
void get_pay_channel();
void buy(int shop_id, int discount_id, const QString &pay_server);
void get_pay_order();

} // namespace api_service
