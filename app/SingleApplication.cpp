// Placeholder: every instance is primary until the arbitration is built.
#include "app/SingleApplication.h"

SingleApplication::SingleApplication(int &argc, char *argv[], bool, InstanceOptions, int)
    : QApplication(argc, argv)
    , d_ptr(nullptr)
{
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isPrimary() const
{
    return true;
}

bool SingleApplication::isSecondaryInstance() const
{
    return false;
}

quint32 SingleApplication::instanceId() const
{
    return 0;
}

bool SingleApplication::sendToPrimary(const QByteArray &, int)
{
    return false;
}
