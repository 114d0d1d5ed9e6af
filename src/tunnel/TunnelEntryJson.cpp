#include "TunnelEntryJson.h"

#include <QJsonValue>

#include <limits>

namespace tunnel {

namespace {

const QLatin1StringView listenPortKey("listenPort");
const QLatin1StringView targetHostKey("targetHost");
const QLatin1StringView targetPortKey("targetPort");
const QLatin1StringView certificateKey("certificate");
const QLatin1StringView pidKey("pid");
const QLatin1StringView startTimeKey("processStartTime");
const QLatin1StringView startedKey("started");
const QLatin1StringView startedByKey("startedBy");

// An integral JSON number in [low, high]; doubles with a fraction and other types are refused.
std::optional<qint64> integerIn(const QJsonObject& object, QLatin1StringView key, qint64 low, qint64 high)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const qint64 missing = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(missing);
    if (number == missing || number < low || number > high)
        return std::nullopt;
    return number;
}

std::optional<TunnelEntry> refuse(QString* problem, const QString& reason)
{
    if (problem)
        *problem = reason;
    return std::nullopt;
}

QString badField(QLatin1StringView key)
{
    return QStringLiteral("the field \"%1\" is missing or out of range").arg(key);
}

} // namespace

QString startedByName(StartedBy startedBy)
{
    switch (startedBy) {
    case StartedBy::Dravel:
        return QStringLiteral("Dravel");
    case StartedBy::Ostrand:
        return QStringLiteral("Ostrand");
    case StartedBy::DravelTunnel:
        return QStringLiteral("Dravel --tunnel");
    }
    return {};
}

std::optional<StartedBy> startedByFromName(const QString& name)
{
    for (StartedBy startedBy : {StartedBy::Dravel, StartedBy::Ostrand, StartedBy::DravelTunnel})
        if (name == startedByName(startedBy))
            return startedBy;
    return std::nullopt;
}

QJsonObject tunnelEntryToJson(const TunnelEntry& entry)
{
    return {
        {listenPortKey, entry.listenPort},
        {targetHostKey, entry.targetHost},
        {targetPortKey, entry.targetPort},
        {certificateKey, entry.certificate.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(entry.certificate)},
        {pidKey, qint64(entry.listener.pid)},
        // Clock ticks since boot stay far below 2^53, so a JSON number holds them exactly.
        {startTimeKey, qint64(entry.listener.startTime)},
        {startedKey, entry.started.toUTC().toString(Qt::ISODate)},
        {startedByKey, startedByName(entry.startedBy)},
    };
}

std::optional<TunnelEntry> tunnelEntryFromJson(const QJsonObject& object, QString* problem)
{
    constexpr qint64 int32Max = std::numeric_limits<int32_t>::max();
    constexpr qint64 exactInDouble = qint64(1) << 53;
    const auto listenPort = integerIn(object, listenPortKey, 1, 65535);
    if (!listenPort)
        return refuse(problem, badField(listenPortKey));
    // The target is what the user typed and stunnel accepted; the record does not judge it.
    const auto targetPort = integerIn(object, targetPortKey, std::numeric_limits<int32_t>::min(), int32Max);
    if (!targetPort)
        return refuse(problem, badField(targetPortKey));
    const QJsonValue host = object.value(targetHostKey);
    if (!host.isString())
        return refuse(problem, badField(targetHostKey));
    const QJsonValue certificate = object.value(certificateKey);
    if (!certificate.isNull() && !(certificate.isString() && !certificate.toString().isEmpty()))
        return refuse(problem, badField(certificateKey));
    const auto pid = integerIn(object, pidKey, 1, exactInDouble);
    if (!pid)
        return refuse(problem, badField(pidKey));
    const auto startTime = integerIn(object, startTimeKey, 0, exactInDouble);
    if (!startTime)
        return refuse(problem, badField(startTimeKey));
    const QDateTime started = QDateTime::fromString(object.value(startedKey).toString(), Qt::ISODate);
    if (!started.isValid())
        return refuse(problem, badField(startedKey));
    const auto startedBy = startedByFromName(object.value(startedByKey).toString());
    if (!startedBy)
        return refuse(problem, badField(startedByKey));

    TunnelEntry entry;
    entry.listenPort = static_cast<int32_t>(*listenPort);
    entry.targetHost = host.toString();
    entry.targetPort = static_cast<int32_t>(*targetPort);
    entry.certificate = certificate.toString();
    entry.listener = {*pid, static_cast<uint64_t>(*startTime)};
    entry.started = started.toUTC();
    entry.startedBy = *startedBy;
    return entry;
}

} // namespace tunnel
