#pragma once

#include "TunnelRecord.h"

#include <QJsonObject>

#include <optional>

namespace tunnel {

// An entry as one JSON object: the form of its record file and of the scripts' listing. Keys:
// listenPort, targetHost, targetPort, certificate (text or null), pid, processStartTime,
// started (UTC, ISO 8601), startedBy.
QJsonObject tunnelEntryToJson(const TunnelEntry& entry);

// The entry that `object` describes; nothing, with the reason in `problem`, when a field is
// missing or out of range.
std::optional<TunnelEntry> tunnelEntryFromJson(const QJsonObject& object, QString* problem);

} // namespace tunnel
