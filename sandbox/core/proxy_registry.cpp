/*
 * Keeps the list of proxies and groups built from the configuration, together with the current
 * member of every Selector. The constructor fixes the entries and their order once. restore then
 * applies the selections from a JSON cache file, select changes one selection and rewrites the
 * file, and resolve follows the selections down to a plain proxy. Every public method except the
 * constructor takes the one mutex, and save_locked expects its caller to hold it already.
 */
#include "sandbox/core/proxy_registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

proxy_registry::proxy_registry(const core_config &cfg, std::string path)
    : cache_path(std::move(path))
{
    // Display order is DIRECT, REJECT, the configured proxies, the configured groups, and GLOBAL
    // last. REJECT is the only built-in entry without UDP.
    entries.push_back({ "DIRECT", "Direct", true, {}, {} });
    entries.push_back({ "REJECT", "Reject", false, {}, {} });
    // GLOBAL lists DIRECT, REJECT and then every proxy and group in configuration order, and it
    // starts on DIRECT.
    entry global { "GLOBAL", "Selector", true, { "DIRECT", "REJECT" }, "DIRECT" };
    for (const auto &p : cfg.proxies) {
        entries.push_back({ p.name, p.type, p.udp, {}, {} });
        global.members.push_back(p.name);
    }
    for (const auto &g : cfg.groups) {
        // Each group starts on its first member, so every configured group must have at least one
        // member.
        entries.push_back({ g.name, g.type, true, g.members, g.members.front() });
        global.members.push_back(g.name);
    }
    entries.push_back(std::move(global));
    // The index maps each name to its position. If two entries share a name, the later one wins.
    for (size_t i = 0; i < entries.size(); ++i)
        index[entries[i].name] = i;
}

void proxy_registry::restore()
{
    QFile file(QString::fromStdString(cache_path));
    // A missing cache file is the normal first run, and the defaults stay.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        core_log::warning("cannot read the stored selections: " + file.errorString().toStdString());
        return;
    }
    QJsonParseError err {};
    // At most 1 MiB is read. A larger file is cut off, fails to parse, and the defaults stay.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1 << 20), &err);
    const QJsonValue selected = doc.object().value(QStringLiteral("selected"));
    if (err.error != QJsonParseError::NoError || !selected.isObject()) {
        core_log::warning("stored selections are unreadable, starting with the defaults");
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    const QJsonObject map = selected.toObject();
    // Unknown names, groups that are not Selectors, and members no longer listed are skipped, so
    // that group keeps its current choice. Restoring never writes the file back.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto group = index.find(it.key().toStdString());
        if (group == index.end() || entries[group->second].type != "Selector")
            continue;
        entry &g = entries[group->second];
        const std::string member = it.value().toString().toStdString();
        if (std::find(g.members.begin(), g.members.end(), member) != g.members.end())
            g.now = member;
    }
}

std::vector<proxy_registry::entry> proxy_registry::all() const
{
    std::lock_guard<std::mutex> guard(lock);
    // A copy is returned so the caller can use it after the lock is released.
    return entries;
}

bool proxy_registry::find(const std::string &name, entry *out) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = index.find(name);
    // *out is left untouched when the name is unknown.
    if (found == index.end())
        return false;
    *out = entries[found->second];
    return true;
}

proxy_registry::select_result proxy_registry::select(const std::string &group, const std::string &member)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = index.find(group);
    if (found == index.end())
        return select_result::unknown_group;
    entry &g = entries[found->second];
    if (g.type != "Selector")
        return select_result::not_selector;
    if (std::find(g.members.begin(), g.members.end(), member) == g.members.end())
        return select_result::unknown_member;
    // The selection is kept in memory even when saving fails. The warning is the only trace of the
    // failure, and the result is still done.
    g.now = member;
    if (!save_locked())
        core_log::warning("cannot store the selection of " + group + " in " + cache_path);
    return select_result::done;
}

std::string proxy_registry::resolve(const std::string &name) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::string current = name;
    // Groups were checked for loops when the configuration was read; the bound is a second guard.
    for (size_t hops = 0; hops <= entries.size(); ++hops) {
        const auto found = index.find(current);
        if (found == index.end() || entries[found->second].members.empty())
            return current;
        current = entries[found->second].now;
    }
    return current;
}

bool proxy_registry::save_locked() const
{
    // The caller must hold the lock. Writes {"selected": {group: member}} for every Selector, the
    // same shape that restore reads.
    QJsonObject selected;
    for (const auto &e : entries) {
        if (e.type == "Selector")
            selected.insert(QString::fromStdString(e.name), QString::fromStdString(e.now));
    }
    // Written to a temporary file and renamed, so a crash never leaves half a file behind.
    QSaveFile file(QString::fromStdString(cache_path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("selected"), selected } }).toJson());
    // commit replaces the file only when every write succeeded. Otherwise the old file stays and
    // false is returned.
    return file.commit();
}
