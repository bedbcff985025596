#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <mutex>
#include <optional>

struct sqlite3;

struct user_record {
    int id = 0;
    QString email;
    QString phone;
    QString user_name;
    int vip_level = 1;
    qint64 class_expire = 0; // seconds since the epoch
    qint64 transfer_enable = 0;
    qint64 u = 0;
    qint64 d = 0;
    qint64 money_cents = 0;
    QString sub_token;
    QString invite_code;
    qint64 created_at = 0;
};

struct code_record {
    qint64 id = 0;
    QString kind; // "sms" or "email"
    QString target;
    int purpose = 0;
    QString code;
    qint64 created_at = 0;
    qint64 expires_at = 0;
    bool used = false;
};

struct order_record {
    QString tradeno;
    int user_id = 0;
    int shop_id = 0;
    int discount_id = 0;
    qint64 price_cents = 0;
    QString pay_server;
    int status = 0; // 0 waiting, 1 paid
    qint64 created_at = 0;
    qint64 paid_at = 0;
};

// The sandbox's data in one SQLite file. Every call takes the lock, so the HTTP worker threads can share it.
class service_store {
public:
    service_store() = default;
    ~service_store();
    service_store(const service_store &) = delete;
    service_store &operator=(const service_store &) = delete;

    bool open(const QString &path, QString *error);

    std::optional<user_record> user_by_id(int id);
    std::optional<user_record> user_by_email(const QString &email);
    std::optional<user_record> user_by_phone(const QString &phone);
    std::optional<user_record> user_by_sub_token(const QString &token);
    std::optional<user_record> user_by_invite_code(const QString &code);
    // Returns the new id, or 0 when the e-mail or phone is taken.
    int create_user(const user_record &user, const QByteArray &password_record, int invited_by);
    QByteArray password_record(int user_id);
    // Also ends every session of the account.
    bool set_password(int user_id, const QByteArray &password_record);

    // The raw token goes into the cookie; only its hash is kept.
    QString create_session(int user_id, qint64 expires_at);
    std::optional<int> session_user(const QString &token, qint64 now);

    // Voids the open codes of the same address.
    void add_code(const code_record &code);
    // Consumes the newest unused, unexpired code for the target; false when the code does not match.
    bool take_code(const QString &kind, const QString &target, int purpose, const QString &code, qint64 now);
    QVector<code_record> outbox(int limit);

    bool create_order(const order_record &order);
    std::optional<order_record> order(const QString &tradeno);
    QVector<order_record> orders_of(int user_id);
    // Marks the order paid and adds the plan to the account in one transaction.
    // Returns false when the order is unknown or was paid before.
    bool pay_order(const QString &tradeno, int level, int days, qint64 traffic_bytes, qint64 now);

private:
    bool exec(const char *sql);
    bool migrate();
    void seed(qint64 now);
    std::optional<user_record> user_where(const char *column, const QString &value);

    std::mutex lock_;
    sqlite3 *db_ = nullptr;
};

// Wrong entries after which the open codes of an address stop working.
extern const int max_code_attempts;

QString random_token(int bytes);
QString random_digits(int count);
