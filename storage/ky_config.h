#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The service's application configuration and the list of API base URLs every request starts from.
class ky_config : public QObject {
    Q_OBJECT
public:
    explicit ky_config(QObject *parent = nullptr);

    // Overwrites every member from the configuration reply's "data" object, then merges its "api" list.
    void init_data(const QJsonObject &data);

    QString api_url() const;
    void merge_api_urls(const QStringList &urls);
    void load_url_from_local();
    void save_url_2_local();

    QStringList api_url_list() const;
    // The built-in list normally holds only the compiled-in base URL; tests aim it at a local service.
    void set_default_api_urls(const QStringList &urls);

    QString website;
    QString nav;
    QString problem;
    QString ticket;
    QString repasswd;
    int ad_time = 0;
    int share = 0;
    int notice = -1;
    bool is_open_share_send = true;
    QString ad_img;
    QString ad_link;
    int ios_max = -1;
    int ios_min = -1;
    QString ios_down;
    QString ios_info;
    QString ios_qq_chat;
    int android_max = -1;
    int android_min = -1;
    QString android_down;
    QString android_info;
    QString android_qq_chat;
    QString pc_qq_chat;

private:
    mutable QMutex api_urls_mutex; // guards api_urls, default_api_urls and the "api_urls" key
    QStringList api_urls;
    QStringList default_api_urls;
};
