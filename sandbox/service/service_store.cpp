/*
 * Keeps the service's state in one SQLite database: users, login sessions, one-time codes and
 * orders. Each store method that reads or writes data takes the store's mutex first; exec,
 * migrate, seed and user_where do not lock and are only called with it held. open() must come
 * first: it creates the tables, adds the attempts column to older databases and seeds two demo
 * users into an empty users table. Paying an order updates the order and its user in one
 * transaction.
 */
#include "sandbox/service/service_store.h"

#include "sandbox/service/password_hash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <sqlite3.h>

namespace {

// Only this hash is stored, so the database never holds a usable cookie; the same token always
// gives the same 64-hex-digit key, which is how session_user finds it.
QString session_hash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Small RAII wrapper: bind by position, step, read columns.
class statement {
public:
    statement(sqlite3 *db, const char *sql)
    {
        // A failed prepare leaves stmt_ null. Every bind then does nothing and step() reports
        // SQLITE_ERROR, so the failure only shows through step() or done().
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    bool ok() const { return stmt_ != nullptr; }
    statement &bind(int i, const QString &v)
    {
        const QByteArray b = v.toUtf8();
        if (stmt_)
            sqlite3_bind_text(stmt_, i, b.constData(), b.size(), SQLITE_TRANSIENT);
        return *this;
    }
    statement &bind(int i, const QByteArray &v)
    {
        if (stmt_)
            sqlite3_bind_text(stmt_, i, v.constData(), v.size(), SQLITE_TRANSIENT);
        return *this;
    }
    statement &bind(int i, qint64 v)
    {
        if (stmt_)
            sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    statement &bind_null(int i)
    {
        if (stmt_)
            sqlite3_bind_null(stmt_, i);
        return *this;
    }
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // A returned row counts as not done, so done() suits statements that return no rows.
    bool done() { return step() == SQLITE_DONE; }
    QString text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        // A NULL column comes back as a null QString, as with the email of a phone-only user.
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col)) : QString();
    }
    QByteArray bytes(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        return p ? QByteArray(p, sqlite3_column_bytes(stmt_, col)) : QByteArray();
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// The column order must match the indexes read_user reads, 0 to 12.
const char *user_columns
    = "id, email, phone, user_name, vip_level, class_expire, transfer_enable, u, d, money_cents, "
      "sub_token, invite_code, created_at";

user_record read_user(const statement &s)
{
    user_record u;
    u.id = static_cast<int>(s.integer(0));
    u.email = s.text(1);
    u.phone = s.text(2);
    u.user_name = s.text(3);
    u.vip_level = static_cast<int>(s.integer(4));
    u.class_expire = s.integer(5);
    u.transfer_enable = s.integer(6);
    u.u = s.integer(7);
    u.d = s.integer(8);
    u.money_cents = s.integer(9);
    u.sub_token = s.text(10);
    u.invite_code = s.text(11);
    u.created_at = s.integer(12);
    return u;
}

order_record read_order(const statement &s)
{
    order_record o;
    o.tradeno = s.text(0);
    o.user_id = static_cast<int>(s.integer(1));
    o.shop_id = static_cast<int>(s.integer(2));
    o.discount_id = static_cast<int>(s.integer(3));
    o.price_cents = s.integer(4);
    o.pay_server = s.text(5);
    o.status = static_cast<int>(s.integer(6));
    o.created_at = s.integer(7);
    o.paid_at = s.integer(8);
    return o;
}

// The column order must match the indexes read_order reads, 0 to 8.
const char *order_columns
    = "tradeno, user_id, shop_id, discount_id, price_cents, pay_server, status, created_at, paid_at";

constexpr qint64 gib = 1024LL * 1024 * 1024;

} // namespace

// A code stops matching once five attempts have been counted against it.
const int max_code_attempts = 5;

// Each byte becomes two hex digits, so 16 bytes give a 32-character token and 24 bytes a
// 48-character one.
QString random_token(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char &c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// The digits are built as text, so leading zeros are kept, as in "04719203".
QString random_digits(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QChar('0' + QRandomGenerator::system()->bounded(10));
    return out;
}

service_store::~service_store()
{
    if (db_)
        sqlite3_close(db_);
}

bool service_store::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A handle can be allocated even when the open fails, so the error message is read from it
    // before it is closed and db_ is reset.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error
            = QStringLiteral("cannot open database %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // A statement waits up to 5 seconds on a lock held by another connection before it fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    // The result is not checked; if the mode cannot be set the database keeps its current journal
    // mode.
    exec("PRAGMA journal_mode=WAL");
    const bool created = migrate();
    // Databases from before the attempt counter get the column; on newer ones this fails harmlessly.
    exec("ALTER TABLE codes ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0");
    // On this path db_ stays open; the caller gets false and nothing is seeded.
    if (!created) {
        *error = QStringLiteral("cannot create tables in %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        return false;
    }
    // Runs on every open but only inserts when the users table is empty.
    seed(QDateTime::currentSecsSinceEpoch());
    return true;
}

bool service_store::exec(const char *sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool service_store::migrate()
{
    // IF NOT EXISTS lets this run on every open; the && chain stops at the first table that cannot
    // be created.
    return exec(
               "CREATE TABLE IF NOT EXISTS users ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE, phone TEXT UNIQUE, password TEXT,"
               "user_name TEXT NOT NULL, vip_level INTEGER NOT NULL, class_expire INTEGER NOT NULL,"
               "transfer_enable INTEGER NOT NULL, u INTEGER NOT NULL DEFAULT 0, d INTEGER NOT NULL DEFAULT 0,"
               "money_cents INTEGER NOT NULL DEFAULT 0, sub_token TEXT NOT NULL UNIQUE,"
               "invite_code TEXT NOT NULL UNIQUE, invited_by INTEGER, created_at INTEGER NOT NULL)")
        && exec("CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL,"
                "expires_at INTEGER NOT NULL)")
        && exec("CREATE TABLE IF NOT EXISTS codes (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
                "target TEXT NOT NULL, purpose INTEGER NOT NULL, code TEXT NOT NULL, created_at INTEGER NOT "
                "NULL,"
                "expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL "
                "DEFAULT 0)")
        && exec("CREATE TABLE IF NOT EXISTS orders (tradeno TEXT PRIMARY KEY, user_id INTEGER NOT NULL,"
                "shop_id INTEGER NOT NULL, discount_id INTEGER NOT NULL, price_cents INTEGER NOT NULL,"
                "pay_server TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,"
                "paid_at INTEGER NOT NULL DEFAULT 0)");
}

void service_store::seed(qint64 now)
{
    statement count(db_, "SELECT COUNT(*) FROM users");
    // Any existing user, or a count that fails, skips seeding, so the demo users are created at
    // most once per database.
    if (count.step() != SQLITE_ROW || count.integer(0) > 0)
        return;
    struct demo {
        const char *email;
        const char *phone;
        const char *password;
        const char *name;
        int level;
        qint64 expire;
        qint64 transfer;
        qint64 used;
        qint64 money;
    };
    // One e-mail user with a password and one phone-only user without one; their memberships end
    // 30 and 7 days after now.
    const demo demos[] = {
        { "demo@tervan.test", nullptr, "tervan123", "demo", 4, now + 30 * 86400, 200 * gib, 12 * gib, 8800 },
        { nullptr, "13800000000", nullptr, "138****0000", 1, now + 7 * 86400, 10 * gib, gib / 2, 0 },
    };
    for (const demo &d : demos) {
        statement s(db_,
                    "INSERT INTO users (email, phone, password, user_name, vip_level, class_expire,"
                    "transfer_enable, u, d, money_cents, sub_token, invite_code, created_at)"
                    " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        d.email ? s.bind(1, QString::fromUtf8(d.email)) : s.bind_null(1);
        d.phone ? s.bind(2, QString::fromUtf8(d.phone)) : s.bind_null(2);
        d.password ? s.bind(3, password_hash::make(QString::fromUtf8(d.password))) : s.bind_null(3);
        s.bind(4, QString::fromUtf8(d.name)).bind(5, qint64(d.level)).bind(6, d.expire).bind(7, d.transfer);
        // Used traffic is split a third to u and the rest to d: 12 GiB gives 4 GiB and 8 GiB, and
        // gib / 2 gives 178956970 and 357913942 bytes.
        s.bind(8, d.used / 3).bind(9, d.used - d.used / 3).bind(10, d.money);
        s.bind(11, random_token(16)).bind(12, random_digits(8)).bind(13, now);
        s.done();
    }
}

std::optional<user_record> service_store::user_where(const char *column, const QString &value)
{
    // The column name is pasted into the SQL and only the value is bound, so only the fixed names
    // passed by the user_by_ methods may go here.
    const QByteArray sql = QByteArray("SELECT ") + user_columns + " FROM users WHERE " + column + " = ?";
    statement s(db_, sql.constData());
    s.bind(1, value);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return read_user(s);
}

std::optional<user_record> service_store::user_by_id(int id)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The id is bound as text; the INTEGER column's affinity converts it to a number before the
    // comparison.
    return user_where("id", QString::number(id));
}

std::optional<user_record> service_store::user_by_email(const QString &email)
{
    std::lock_guard<std::mutex> guard(lock_);
    return user_where("email", email);
}

std::optional<user_record> service_store::user_by_phone(const QString &phone)
{
    std::lock_guard<std::mutex> guard(lock_);
    return user_where("phone", phone);
}

std::optional<user_record> service_store::user_by_sub_token(const QString &token)
{
    std::lock_guard<std::mutex> guard(lock_);
    return user_where("sub_token", token);
}

std::optional<user_record> service_store::user_by_invite_code(const QString &code)
{
    std::lock_guard<std::mutex> guard(lock_);
    return user_where("invite_code", code);
}

int service_store::create_user(const user_record &user, const QByteArray &password_record, int invited_by)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_,
                "INSERT INTO users (email, phone, password, user_name, vip_level, class_expire,"
                "transfer_enable, money_cents, sub_token, invite_code, invited_by, created_at)"
                " VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    // An empty e-mail or phone is stored as NULL, and SQLite lets many NULLs share a UNIQUE
    // column, so phone-only and e-mail-only users do not clash.
    user.email.isEmpty() ? s.bind_null(1) : s.bind(1, user.email);
    user.phone.isEmpty() ? s.bind_null(2) : s.bind(2, user.phone);
    password_record.isEmpty() ? s.bind_null(3) : s.bind(3, password_record);
    s.bind(4, user.user_name).bind(5, qint64(user.vip_level)).bind(6, user.class_expire);
    s.bind(7, user.transfer_enable)
        .bind(8, user.money_cents)
        .bind(9, random_token(16))
        .bind(10, random_digits(8));
    // An invited_by of zero or less means no inviter and stores NULL.
    invited_by > 0 ? s.bind(11, qint64(invited_by)) : s.bind_null(11);
    s.bind(12, user.created_at);
    // 0 means the insert failed, for example on a duplicate e-mail or phone. The row id is read
    // while the lock is still held, so no other insert of this store can come in between.
    if (!s.done())
        return 0;
    return static_cast<int>(sqlite3_last_insert_rowid(db_));
}

QByteArray service_store::password_record(int user_id)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_, "SELECT password FROM users WHERE id = ?");
    s.bind(1, qint64(user_id));
    // An empty result means either no such user or no password, as with the seeded phone user.
    return s.step() == SQLITE_ROW ? s.bytes(0) : QByteArray();
}

bool service_store::set_password(int user_id, const QByteArray &record)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_, "UPDATE users SET password = ? WHERE id = ?");
    s.bind(1, record).bind(2, qint64(user_id));
    // Exactly one row must change, so an unknown id returns false before any session is touched.
    if (!s.done() || sqlite3_changes(db_) != 1)
        return false;
    // Whoever knew the old password is logged out everywhere.
    statement end(db_, "DELETE FROM sessions WHERE user_id = ?");
    end.bind(1, qint64(user_id));
    return end.done();
}

QString service_store::create_session(int user_id, qint64 expires_at)
{
    // Only the caller gets the raw token; the table keeps its hash. An empty string means the
    // insert failed.
    const QString token = random_token(24);
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_, "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?,?,?)");
    s.bind(1, session_hash(token)).bind(2, qint64(user_id)).bind(3, expires_at);
    return s.done() ? token : QString();
}

std::optional<int> service_store::session_user(const QString &token, qint64 now)
{
    // An empty token never matches and never reaches the database.
    if (token.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    // Expired rows stay in the table, but expires_at must be later than now for a row to match.
    statement s(db_, "SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
    s.bind(1, session_hash(token)).bind(2, now);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return static_cast<int>(s.integer(0));
}

void service_store::add_code(const code_record &code)
{
    std::lock_guard<std::mutex> guard(lock_);
    // One open code per address: a new one voids the others, so codes cannot be piled up to guess against.
    statement void_open(
        db_, "UPDATE codes SET expires_at = MIN(expires_at, ?) WHERE kind = ? AND target = ? AND used = 0");
    // Open codes are cut to expire at the new code's creation time, which take_code's expires_at >
    // now then treats as ended; MIN keeps an expiry that is already earlier.
    void_open.bind(1, code.created_at).bind(2, code.kind).bind(3, code.target);
    void_open.done();
    statement s(
        db_, "INSERT INTO codes (kind, target, purpose, code, created_at, expires_at) VALUES (?,?,?,?,?,?)");
    s.bind(1, code.kind).bind(2, code.target).bind(3, qint64(code.purpose)).bind(4, code.code);
    s.bind(5, code.created_at).bind(6, code.expires_at);
    s.done();
}

bool service_store::take_code(const QString &kind, const QString &target, int purpose, const QString &code,
                              qint64 now)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_,
                "SELECT id FROM codes WHERE kind = ? AND target = ? AND purpose = ? AND code = ? AND used = 0"
                " AND expires_at > ? AND attempts < ? ORDER BY id DESC LIMIT 1");
    // Among the unused, unexpired matching codes with fewer than five attempts, the newest one is
    // taken.
    s.bind(1, kind).bind(2, target).bind(3, qint64(purpose)).bind(4, code).bind(5, now);
    s.bind(6, qint64(max_code_attempts));
    if (s.step() != SQLITE_ROW) {
        // Wrong guesses count against every open code of the address, so six digits cannot be tried through.
        statement miss(
            db_,
            "UPDATE codes SET attempts = attempts + 1 WHERE kind = ? AND target = ? AND purpose = ?"
            " AND used = 0 AND expires_at > ?");
        // The count rises on every open code of that kind, target and purpose, including the right
        // one, so after five misses even the correct code is refused until a new one is sent.
        miss.bind(1, kind).bind(2, target).bind(3, qint64(purpose)).bind(4, now);
        miss.done();
        return false;
    }
    statement use(db_, "UPDATE codes SET used = 1 WHERE id = ?");
    use.bind(1, s.integer(0));
    // The code is marked used so it works only once; the held mutex keeps other callers of this
    // store out between the SELECT and this UPDATE.
    return use.done();
}

QVector<code_record> service_store::outbox(int limit)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_,
                "SELECT id, kind, target, purpose, code, created_at, expires_at, used FROM"
                " (SELECT * FROM codes ORDER BY id DESC LIMIT ?) ORDER BY id");
    // The inner query takes the newest limit codes and the outer one puts them back in ascending
    // order: limit 3 over ids 1 to 10 gives 8, 9, 10.
    s.bind(1, qint64(limit));
    QVector<code_record> out;
    while (s.step() == SQLITE_ROW) {
        code_record c;
        c.id = s.integer(0);
        c.kind = s.text(1);
        c.target = s.text(2);
        c.purpose = static_cast<int>(s.integer(3));
        c.code = s.text(4);
        c.created_at = s.integer(5);
        c.expires_at = s.integer(6);
        c.used = s.integer(7) != 0;
        out.append(c);
    }
    return out;
}

bool service_store::create_order(const order_record &o)
{
    std::lock_guard<std::mutex> guard(lock_);
    statement s(db_,
                "INSERT INTO orders (tradeno, user_id, shop_id, discount_id, price_cents, pay_server, status,"
                " created_at) VALUES (?,?,?,?,?,?,0,?)");
    // A duplicate tradeno breaks the primary key and returns false; a new order is unpaid (status
    // 0) and paid_at takes its default of 0.
    s.bind(1, o.tradeno).bind(2, qint64(o.user_id)).bind(3, qint64(o.shop_id)).bind(4, qint64(o.discount_id));
    s.bind(5, o.price_cents).bind(6, o.pay_server).bind(7, o.created_at);
    return s.done();
}

std::optional<order_record> service_store::order(const QString &tradeno)
{
    std::lock_guard<std::mutex> guard(lock_);
    const QByteArray sql = QByteArray("SELECT ") + order_columns + " FROM orders WHERE tradeno = ?";
    statement s(db_, sql.constData());
    s.bind(1, tradeno);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return read_order(s);
}

QVector<order_record> service_store::orders_of(int user_id)
{
    std::lock_guard<std::mutex> guard(lock_);
    const QByteArray sql = QByteArray("SELECT ") + order_columns
        + " FROM orders WHERE user_id = ? ORDER BY created_at DESC, rowid DESC";
    statement s(db_, sql.constData());
    s.bind(1, qint64(user_id));
    QVector<order_record> out;
    while (s.step() == SQLITE_ROW)
        out.append(read_order(s));
    return out;
}

bool service_store::pay_order(const QString &tradeno, int level, int days, qint64 traffic_bytes, qint64 now)
{
    std::lock_guard<std::mutex> guard(lock_);
    // IMMEDIATE takes the write lock at the start, so the two updates below either both land or
    // neither does.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    statement mark(db_, "UPDATE orders SET status = 1, paid_at = ? WHERE tradeno = ? AND status = 0");
    mark.bind(1, now).bind(2, tradeno);
    // Only an unpaid order can turn paid: paying it twice, or an unknown tradeno, changes no row
    // and rolls back.
    if (!mark.done() || sqlite3_changes(db_) != 1) {
        exec("ROLLBACK");
        return false;
    }
    // Days are added to the running membership, or from now when it has ended.
    statement extend(db_,
                     "UPDATE users SET class_expire = CASE WHEN ?2 > 0 THEN MAX(class_expire, ?1) + ?2"
                     " ELSE class_expire END,"
                     " vip_level = CASE WHEN ?3 > 0 THEN ?3 ELSE vip_level END,"
                     " transfer_enable = transfer_enable + ?4"
                     " WHERE id = (SELECT user_id FROM orders WHERE tradeno = ?5)");
    // A membership ending in 5 days plus 30 days ends in 35; one that ended last week plus 30 ends
    // 30 days from now. Zero days keeps the expiry and level 0 keeps the level.
    extend.bind(1, now)
        .bind(2, qint64(days) * 86400)
        .bind(3, qint64(level))
        .bind(4, traffic_bytes)
        .bind(5, tradeno);
    // If the order's user no longer exists, the order's paid mark is rolled back as well.
    if (!extend.done() || sqlite3_changes(db_) != 1) {
        exec("ROLLBACK");
        return false;
    }
    return exec("COMMIT");
}
