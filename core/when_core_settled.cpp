#include "core/when_core_settled.h"

#include "core/clash_manager.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>

void when_core_settled(QObject *context, std::function<void()> then)
{
    // Making the manager now would start its worker thread only to find nothing to stop.
    if (!clash_manager::exists()) {
        then();
        return;
    }
    clash_manager *manager = clash_manager::instance();
    manager->stop_process(true);
    if (manager->is_settled()) {
        then();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection
        = QObject::connect(manager, &clash_manager::settled, context, [connection, then = std::move(then)] {
              // A second settled() (a later start and stop) is not ours.
              QObject::disconnect(*connection);
              then();
          });
}

void quit_when_core_settled()
{
    when_core_settled(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}
