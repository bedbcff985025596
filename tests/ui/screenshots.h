#pragma once
// Pictures saved by tervan_screenshots. Each area of the client registers its own in a file
// shots_<area>.cpp next to this one:
//     static const screenshot_registrar login_shots({ { "login_phone", make_login_page, 300 } });
// A shot's make() returns a new top-level widget, shown and grabbed after settle_ms; it may also
// answer with a prepare() that runs once the widget is visible (e.g. to open a menu).

#include <QList>
#include <QWidget>

#include <functional>

struct screenshot {
    const char *name;
    std::function<QWidget *()> make;
    int settle_ms = 100; // lets animations reach a representative frame
    std::function<void(QWidget *)> prepare = {};
};

QList<screenshot> &screenshot_registry();

struct screenshot_registrar {
    explicit screenshot_registrar(const QList<screenshot> &shots) { screenshot_registry() += shots; }
};
