// Any text in the URL box: the parser returns one of its three outcomes and keeps the promises of
// each (a path beginning with "/", a host without "/", a TCP port).
#include "FuzzCheck.h"
#include "tunnel/TargetUrl.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TargetUrl target = parseTargetUrl(text);
    switch (target.outcome) {
    case TargetUrl::Outcome::Parsed:
        FUZZ_CHECK(target.requestPath.startsWith(u'/'));
        FUZZ_CHECK(!target.connectToHost.contains(u'/'));
        FUZZ_CHECK(target.connectToPort >= 1 && target.connectToPort <= 65535);
        FUZZ_CHECK(target.portText.isEmpty());
        // The path is a piece of the joined address, or "/" when that has none.
        {
            const QString joined = QString(text).remove(QStringLiteral("\r\n")).replace(u'\\', u'/');
            FUZZ_CHECK(joined.contains(u'/') ? joined.contains(target.requestPath) : target.requestPath == u"/");
        }
        break;
    case TargetUrl::Outcome::EmptyAddress:
        FUZZ_CHECK(target.connectToHost.isEmpty() && target.requestPath.isEmpty() && target.portText.isEmpty());
        break;
    case TargetUrl::Outcome::InvalidPort:
        FUZZ_CHECK(target.connectToHost.isEmpty() && target.requestPath.isEmpty());
        FUZZ_CHECK(!target.portText.contains(u':') && !target.portText.contains(u'/'));
        break;
    }
    // Pure: the same text gives the same outcome again.
    const TargetUrl again = parseTargetUrl(text);
    FUZZ_CHECK(again.outcome == target.outcome && again.connectToHost == target.connectToHost
               && again.connectToPort == target.connectToPort && again.requestPath == target.requestPath
               && again.portText == target.portText);
    return 0;
}
