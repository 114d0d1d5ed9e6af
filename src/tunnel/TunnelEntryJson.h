#pragma once

#include "TunnelRecord.h"

#include <QJsonObject>

#include <optional>

namespace tunnel {

// An entry as one JSON object: the form of its record file and of the scripts' listing. Keys:
// listenPort, targetHost, targetPort, certificate (text or null), pid, processStartTime,
// started (UTC, ISO 8601), startedBy, serverCertificate (object or null), pinnedCertificate (text or
// null). The last two may be missing in entries of earlier versions.
QJsonObject tunnelEntryToJson(const TunnelEntry& entry);

// A server certificate summary as one JSON object: subject, issuer, notBefore, notAfter (UTC, ISO
// 8601), sha256, verified (boolean), problem (text or null). The certificate itself is not kept.
QJsonObject serverCertificateToJson(const ServerCertificate& server);

// The entry that `object` describes; nothing, with the reason in `problem`, when a field is
// missing or out of range.
std::optional<TunnelEntry> tunnelEntryFromJson(const QJsonObject& object, QString* problem);

} // namespace tunnel
