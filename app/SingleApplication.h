#pragma once

#include <QApplication>
#include <QByteArray>

class SingleApplicationPrivate;

// One primary instance per key: a shared block names the primary, a local server lets later
// instances reach it. A secondary may send the primary a message and end.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    enum InstanceOption {
        PerUser = 1,
        NotifyOnSecondary = 4,
        IgnoreVersion = 8,
        IgnorePath = 16,
    };
    Q_DECLARE_FLAGS(InstanceOptions, InstanceOption)

    SingleApplication(int &argc, char *argv[], bool secondariesAllowed, InstanceOptions options,
                      int timeoutMs);
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondaryInstance() const;
    quint32 instanceId() const;
    // Name of the shared block and of the primary's local server.
    QString instanceKey() const;

    // Sends raw bytes to the primary; false from the primary itself or when it cannot be reached.
    bool sendToPrimary(const QByteArray &message, int timeoutMs);

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    friend class tst_single_application;
    SingleApplicationPrivate *d_ptr;
    Q_DECLARE_PRIVATE(SingleApplication)
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::InstanceOptions)
