#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class KyLineSelectCountryItem;
}

// One row of the line dialog's country column: the country's flag and name.
class KyLineSelectCountryItem : public QWidget {
    Q_OBJECT
public:
    explicit KyLineSelectCountryItem(QWidget *parent = nullptr);
    ~KyLineSelectCountryItem() override;

    void set_country(const QString &name);
    QString country() const { return name; }

    // The picture shown for a country; countries without one of their own share a neutral icon.
    static QString icon_path(const QString &country);

private:
    std::unique_ptr<Ui::KyLineSelectCountryItem> ui;
    QString name;
};
