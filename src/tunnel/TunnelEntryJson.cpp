/*
 * Converts tunnel entries and server certificate summaries to JSON objects and back. Writing puts
 * down every key, with null for an absent text or certificate. Reading checks the fields one after
 * another and stops at the first broken one, whose key goes into the reason; the entry is built
 * only after all checks have passed. Both directions share the key constants and the startedBy
 * names, so what one writes the other recognises.
 */
#include "TunnelEntryJson.h"

#include <QJsonValue>

#include <limits>

namespace tunnel {

namespace {

// These spellings are the stored format: with one changed, entries already written no longer read
// back the same, or are refused.
const QLatin1StringView listenPortKey("listenPort");
const QLatin1StringView targetHostKey("targetHost");
const QLatin1StringView targetPortKey("targetPort");
const QLatin1StringView certificateKey("certificate");
const QLatin1StringView pidKey("pid");
const QLatin1StringView startTimeKey("processStartTime");
const QLatin1StringView startedKey("started");
const QLatin1StringView startedByKey("startedBy");
const QLatin1StringView serverKey("serverCertificate");
const QLatin1StringView pinKey("pinnedCertificate");
const QLatin1StringView subjectKey("subject");
const QLatin1StringView issuerKey("issuer");
const QLatin1StringView notBeforeKey("notBefore");
const QLatin1StringView notAfterKey("notAfter");
const QLatin1StringView sha256Key("sha256");
const QLatin1StringView verifiedKey("verified");
const QLatin1StringView problemKey("problem");

// An integral JSON number in [low, high]; doubles with a fraction and other types are refused.
std::optional<qint64> integerIn(const QJsonObject& object, QLatin1StringView key, qint64 low, qint64 high)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() returns this default for a number with a fraction, such as 80.5. A stored value
    // equal to it is refused too, which costs nothing as long as `low` lies above it, as it does
    // for the callers here.
    const qint64 missing = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(missing);
    if (number == missing || number < low || number > high)
        return std::nullopt;
    return number;
}

// Returns the empty result itself, so that a failed check can report and leave in one statement.
// `problem` may be null when the caller does not want the reason.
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

// Null stands for empty text; on reading, toString() turns the null back into an empty string.
QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A certificate summary as the record keeps it; nothing, with `key` in `problem`, for a broken one.
std::optional<ServerCertificate> serverFromJson(const QJsonObject& object, QLatin1StringView* brokenKey)
{
    ServerCertificate server;
    for (const auto& [key, text] : {std::pair{subjectKey, &server.subject}, std::pair{issuerKey, &server.issuer},
                                    std::pair{sha256Key, &server.sha256}}) {
        // A missing key gives an undefined value, which is no string, so it is refused as well. An
        // empty string passes.
        if (!object.value(key).isString()) {
            *brokenKey = key;
            return std::nullopt;
        }
        *text = object.value(key).toString();
    }
    // A missing or non-text value becomes an empty string here, which parses to an invalid time
    // and is refused below.
    for (const auto& [key, time] :
         {std::pair{notBeforeKey, &server.notBefore}, std::pair{notAfterKey, &server.notAfter}}) {
        *time = QDateTime::fromString(object.value(key).toString(), Qt::ISODate).toUTC();
        if (!time->isValid()) {
            *brokenKey = key;
            return std::nullopt;
        }
    }
    if (!object.value(verifiedKey).isBool()) {
        *brokenKey = verifiedKey;
        return std::nullopt;
    }
    server.verified = object.value(verifiedKey).toBool();
    const QJsonValue problem = object.value(problemKey);
    // Null means no problem was noted. A missing key is undefined rather than null, so it is
    // refused.
    if (!problem.isNull() && !problem.isString()) {
        *brokenKey = problemKey;
        return std::nullopt;
    }
    server.problem = problem.toString();
    // `pem` stays empty, since the JSON form does not carry it.
    return server;
}

} // namespace

// Times are converted to UTC before they are written, and this ISO form keeps whole seconds only.
QJsonObject serverCertificateToJson(const ServerCertificate& server)
{
    return {
        {subjectKey, server.subject},
        {issuerKey, server.issuer},
        {notBeforeKey, server.notBefore.toUTC().toString(Qt::ISODate)},
        {notAfterKey, server.notAfter.toUTC().toString(Qt::ISODate)},
        {sha256Key, server.sha256},
        {verifiedKey, server.verified},
        {problemKey, textOrNull(server.problem)},
    };
}

// These texts are stored in the entries and compared exactly on reading, so changing one makes
// entries that hold the old text unreadable.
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
    // Reached only for a value outside the enumerators; the empty name it gives is refused on
    // reading.
    return {};
}

// Searches by way of startedByName(), so the spellings exist once. A new enumerator must join this
// list too, or entries carrying it would be written but refused when read.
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
        {serverKey, entry.server ? QJsonValue(serverCertificateToJson(*entry.server)) : QJsonValue(QJsonValue::Null)},
        {pinKey, textOrNull(entry.pinnedCertificate)},
    };
}

// `problem` is written only on refusal and left alone on success. Keys not known here are ignored.
std::optional<TunnelEntry> tunnelEntryFromJson(const QJsonObject& object, QString* problem)
{
    constexpr qint64 int32Max = std::numeric_limits<int32_t>::max();
    // Up to 2^53 a double holds each whole number exactly; beyond it neighbouring numbers merge,
    // and a process id or start time could read back as another.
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
    // Null or a non-empty text. An empty text is refused, because the writer puts null for no
    // certificate, and so is a missing key.
    if (!certificate.isNull() && !(certificate.isString() && !certificate.toString().isEmpty()))
        return refuse(problem, badField(certificateKey));
    const auto pid = integerIn(object, pidKey, 1, exactInDouble);
    if (!pid)
        return refuse(problem, badField(pidKey));
    const auto startTime = integerIn(object, startTimeKey, 0, exactInDouble);
    if (!startTime)
        return refuse(problem, badField(startTimeKey));
    // As with the certificate's times, a missing or non-text value ends up as an invalid time.
    const QDateTime started = QDateTime::fromString(object.value(startedKey).toString(), Qt::ISODate);
    if (!started.isValid())
        return refuse(problem, badField(startedKey));
    const auto startedBy = startedByFromName(object.value(startedByKey).toString());
    if (!startedBy)
        return refuse(problem, badField(startedByKey));
    // Entries written before the server's certificate was recorded have neither of the two.
    std::optional<ServerCertificate> server;
    // Three cases: an object must be sound in full, null or a missing key leaves `server` empty,
    // and any other type refuses the entry.
    const QJsonValue serverValue = object.value(serverKey);
    if (serverValue.isObject()) {
        // serverFromJson() replaces this with the inner key at fault, so a bad fingerprint is
        // reported as "sha256" and not as the whole certificate.
        QLatin1StringView broken = serverKey;
        server = serverFromJson(serverValue.toObject(), &broken);
        if (!server)
            return refuse(problem, badField(broken));
    } else if (!serverValue.isNull() && !serverValue.isUndefined()) {
        return refuse(problem, badField(serverKey));
    }
    const QJsonValue pin = object.value(pinKey);
    // Unlike the client certificate above, the pin may be missing altogether; an empty text is
    // still refused.
    if (!pin.isNull() && !pin.isUndefined() && !(pin.isString() && !pin.toString().isEmpty()))
        return refuse(problem, badField(pinKey));

    TunnelEntry entry;
    // The range checks above make the narrowing casts here and for the target port lossless.
    entry.listenPort = static_cast<int32_t>(*listenPort);
    entry.targetHost = host.toString();
    entry.targetPort = static_cast<int32_t>(*targetPort);
    entry.certificate = certificate.toString();
    // The start time was checked to be at least 0, so the unsigned cast keeps its value.
    entry.listener = {*pid, static_cast<uint64_t>(*startTime)};
    entry.started = started.toUTC();
    entry.startedBy = *startedBy;
    entry.server = server;
    // Null and a missing key both become an empty text, which stands for no pin.
    entry.pinnedCertificate = pin.toString();
    return entry;
}

} // namespace tunnel
