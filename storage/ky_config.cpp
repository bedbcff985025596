/*
 * Holds the client configuration read from the service's JSON reply and the list of API base URLs,
 * which the service can extend and which is stored in the settings file as newline-separated
 * UTF-8. A mutex guards the list. merge_api_urls loads the stored list when the in-memory one is
 * empty, prepends unseen URLs, and saves when it added any. api_url returns the last entry and
 * falls back to the first default.
 */
#include "storage/ky_config.h"

#include "base/json_reading.h"
#include "storage/app_settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSet>

#ifndef TERVAN_API_BASE_URL
#error "TERVAN_API_BASE_URL must be defined by the build"
#endif

namespace {

const QString key_api_urls = QStringLiteral("api_urls");

} // namespace

// The default list starts as the single build-time URL, and set_default_api_urls can replace it.
ky_config::ky_config(QObject *parent)
    : QObject(parent)
    , default_api_urls { QStringLiteral(TERVAN_API_BASE_URL) }
{
}

void ky_config::init_data(const QJsonObject &data)
{
    website = data.value(QStringLiteral("website")).toString();
    nav = data.value(QStringLiteral("nav")).toString();
    problem = data.value(QStringLiteral("problem")).toString();
    ticket = data.value(QStringLiteral("ticket")).toString();
    repasswd = data.value(QStringLiteral("repasswd")).toString();
    ad_time = json_reading::number(data, QStringLiteral("ad_time"));
    share = json_reading::number(data, QStringLiteral("share"));
    notice = json_reading::number(data, QStringLiteral("notice"));
    // An absent or non-boolean value reads as false.
    is_open_share_send = data.value(QStringLiteral("is_open_share_send")).toBool(false);

    // A missing or non-object "ad" or "version" gives an empty object, so the string fields under
    // it read as empty.
    const QJsonObject ad = data.value(QStringLiteral("ad")).toObject();
    ad_img = ad.value(QStringLiteral("img")).toString();
    ad_link = ad.value(QStringLiteral("link")).toString();

    const QJsonObject version = data.value(QStringLiteral("version")).toObject();
    const QJsonObject ios = version.value(QStringLiteral("ios")).toObject();
    ios_max = json_reading::number(ios, QStringLiteral("max"));
    ios_min = json_reading::number(ios, QStringLiteral("min"));
    ios_down = ios.value(QStringLiteral("down")).toString();
    ios_info = ios.value(QStringLiteral("info")).toString();
    ios_qq_chat = ios.value(QStringLiteral("qq_chat")).toString();
    const QJsonObject android = version.value(QStringLiteral("android")).toObject();
    android_max = json_reading::number(android, QStringLiteral("max"));
    android_min = json_reading::number(android, QStringLiteral("min"));
    android_down = android.value(QStringLiteral("down")).toString();
    android_info = android.value(QStringLiteral("info")).toString();
    android_qq_chat = android.value(QStringLiteral("qq_chat")).toString();
    pc_qq_chat = version.value(QStringLiteral("pc_qq_chat")).toString();

    QStringList urls;
    const QJsonArray api = data.value(QStringLiteral("api")).toArray();
    // Non-string entries become empty strings. They are not filtered out and are merged like any
    // other URL.
    for (const QJsonValue &entry : api)
        urls << entry.toString();
    merge_api_urls(urls);
}

QString ky_config::api_url() const
{
    QMutexLocker lock(&api_urls_mutex);
    // New URLs go to the front, so the last entry is the oldest: the first stored URL or a
    // default, never one just learnt.
    if (!api_urls.isEmpty())
        return api_urls.last();
    // An empty default list yields an empty string.
    return default_api_urls.value(0);
}

QStringList ky_config::api_url_list() const
{
    QMutexLocker lock(&api_urls_mutex);
    return api_urls;
}

void ky_config::set_default_api_urls(const QStringList &urls)
{
    QMutexLocker lock(&api_urls_mutex);
    default_api_urls = urls;
}

void ky_config::merge_api_urls(const QStringList &urls)
{
    bool empty;
    {
        QMutexLocker lock(&api_urls_mutex);
        // The lock is released before loading because load_url_from_local takes the same mutex.
        empty = api_urls.isEmpty();
    }
    if (empty)
        load_url_from_local();

    bool inserted = false;
    {
        QMutexLocker lock(&api_urls_mutex);
        // The set is the list before this merge: a URL repeated in one reply is inserted twice.
        const QSet<QString> known(api_urls.cbegin(), api_urls.cend());
        for (const QString &url : urls) {
            if (known.contains(url))
                continue;
            // Example: the list [A] with the reply [B, C] becomes [C, B, A], and api_url still
            // returns A.
            api_urls.insert(0, url);
            inserted = true;
        }
    }
    // Saving runs after the lock is released, since save_url_2_local takes the lock itself.
    if (inserted)
        save_url_2_local();
}

void ky_config::load_url_from_local()
{
    QMutexLocker lock(&api_urls_mutex);
    // The stored list replaces whatever is in memory.
    api_urls.clear();
    const QByteArray stored = app_settings()->value(key_api_urls).toByteArray();
    qDebug().noquote().nospace() << "load_url_from_local urls: " << stored;
    // Read back what the save wrote, so URLs learnt from the service survive a restart.
    const QList<QByteArray> pieces = stored.split('\n');
    for (const QByteArray &piece : pieces) {
        // Splitting leaves an empty piece after the trailing newline, and skipping empty pieces
        // drops it.
        if (!piece.isEmpty())
            api_urls << QString::fromUtf8(piece);
    }
    // With nothing stored, the defaults become the list that merges add to.
    if (api_urls.isEmpty())
        api_urls = default_api_urls;
}

void ky_config::save_url_2_local()
{
    qDebug() << "ky_config::save_url_2_local enter";
    QMutexLocker lock(&api_urls_mutex);
    QByteArray bytes;
    for (const QString &url : qAsConst(api_urls))
        bytes += url.toUtf8() + '\n';
    qDebug().noquote().nospace() << "ky_config::save_url_2_local urls: " << bytes;
    // Only sets the value on the shared settings object. It reaches the file at that object's next
    // save, not here.
    app_settings()->setValue(key_api_urls, bytes);
}
