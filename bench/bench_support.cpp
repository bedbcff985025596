/*
 * Builds the synthetic subscription text that the benchmarks encode and parse, and measures the
 * process itself. Memory comes from /proc/self/status, so it is Linux-only, and CPU time comes
 * from getrusage. It also delivers a synchronous synthetic left click to a widget.
 */
#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <sys/resource.h>

namespace bench_support {

namespace {

QByteArray b64(const QByteArray &text)
{
    return text.toBase64();
}

// Reads the whole status file and uses the first line that starts with name. It then takes the
// first space-separated token after that name and treats it as kB. Example: "VmHWM:\t  204800 kB"
// gives 200.0. It returns -1 when the file cannot be opened or the field is missing.
double status_field_mb(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

QByteArray subscription_text(int count, const char *country)
{
    // With no country given, line i takes entry i % 5, so the five cycle in order.
    static const char *const countries[] = { "香港", "日本", "新加坡", "台湾", "美国" };
    QByteArray text = "MAX=" + QByteArray::number(count) + "\nREMARKS=Tervan\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray place = country ? QByteArray(country) : QByteArray(countries[i % 5]);
        // Loopback servers on the discard port: a latency test the client starts on these lines
        // stays on this machine and is refused at once.
        const QByteArray server
            = "127.1." + QByteArray::number(i / 250) + '.' + QByteArray::number(1 + i % 250);
        const QByteArray body = server
            + ":9:auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:" + b64("password" + n)
            + "/?obfsparam=" + b64("cdn.example.com") + "&protoparam=" + b64("32:abcdef") + "&remarks="
            + QByteArray(place + " 高速" + n + " - 推荐").toBase64(QByteArray::Base64UrlEncoding)
            + "&group=" + b64("Tervan") + "&node_id=" + b64(QByteArray::number(i + 1)) + "&rtts="
            + b64(QByteArray::number(i % 400)) + "&node_class=" + b64(QByteArray::number(1 + i % 4))
            + "&line_person_num=" + b64(QByteArray::number((i * 7) % 50)) + "&node_remark=" + b64("推荐")
            + "&node_remark_color=" + b64("#6CA4FF");
        text += "ssr://" + body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            + '\n';
    }
    // Returned undecoded. Callers apply the outer base64 themselves.
    return text;
}

double peak_memory_mb()
{
    // For finding where memory goes: the resident size of every mapping, to standard error.
    if (qEnvironmentVariableIsSet("TERVAN_BENCH_SMAPS")) {
        // The dump is written before VmHWM is read, so the reading includes the memory the dump
        // itself used.
        QFile maps(QStringLiteral("/proc/self/smaps"));
        if (maps.open(QIODevice::ReadOnly)) {
            const QByteArray text = maps.readAll();
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        }
    }
    return status_field_mb("VmHWM:");
}

double resident_memory_mb()
{
    return status_field_mb("VmRSS:");
}

double process_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Whole seconds plus microseconds: user 1 s 500000 µs plus system 0 s 250000 µs gives 1.75.
    // Because usage starts zeroed, a failed getrusage yields 0.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void click(QWidget *widget)
{
    const QPoint centre = widget->rect().center();
    const QPoint global = widget->mapToGlobal(centre);
    // The press reports the left button as held. The release reports no button held, since none is
    // down after it. sendEvent delivers each event directly and synchronously, not through the
    // event queue.
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace bench_support
