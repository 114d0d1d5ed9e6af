/*
 * Cuts the text of an address box into host, port and request path, and builds the matching local
 * address. Parsing goes from the outside in: spaces, line breaks and scheme come off first, then
 * the path is split from the host, then the port from what is left. A bad port ends the parse with
 * its text kept for the caller.
 */
#include "TargetUrl.h"

namespace {

constexpr int32_t defaultPort = 443;
constexpr int32_t lowestPort = 1;
constexpr int32_t highestPort = 65535;

// Letter case is ignored for ASCII only, so look-alikes such as U+017F do not spell a scheme.
bool startsWithAsciiNoCase(const QString& text, QLatin1StringView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            c = c - u'A' + u'a';
        // Only `text` is folded, so `prefix` must be given in lower case.
        if (c != char16_t(prefix.at(i).toLatin1()))
            return false;
    }
    return true;
}

QString trimSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// Only plain ASCII decimal digits with an optional leading minus sign count as a number.
bool isPlainDecimal(const QString& text)
{
    const qsizetype first = text.startsWith(u'-') ? 1 : 0;
    if (text.size() == first)
        return false;
    for (qsizetype i = first; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return false;
    }
    return true;
}

TargetUrl invalidPort(const QString& portText)
{
    TargetUrl result;
    result.outcome = TargetUrl::Outcome::InvalidPort;
    result.portText = portText;
    return result;
}

} // namespace

TargetUrl parseTargetUrl(const QString& text)
{
    QString address = trimSpaces(text);
    address.remove(QStringLiteral("\r\n"));
    if (startsWithAsciiNoCase(address, QLatin1StringView("https://")))
        address.remove(0, 8);
    if (startsWithAsciiNoCase(address, QLatin1StringView("http://")))
        address.remove(0, 7);
    address.replace(u'\\', u'/');
    // A default TargetUrl already carries the outcome EmptyAddress.
    if (address.isEmpty())
        return {};

    // With no slash the path becomes "/", so it begins with "/" either way: "host:8443/a" gives
    // "host:8443" and "/a".
    const qsizetype slash = address.indexOf(u'/');
    QString hostPart = slash < 0 ? address : address.left(slash);
    const QString requestPath = slash < 0 ? QStringLiteral("/") : address.mid(slash);

    int32_t port = defaultPort;
    const qsizetype colon = hostPart.indexOf(u':');
    if (colon >= 0) {
        const qsizetype nextColon = hostPart.indexOf(u':', colon + 1);
        // A length of -1 takes everything up to the end of the host part.
        const QString portText = hostPart.mid(colon + 1, nextColon < 0 ? -1 : nextColon - colon - 1);
        hostPart.remove(QLatin1Char(':') + portText);
        // Checked before toInt(), which would also take a leading plus sign. "-5" passes here and
        // is refused by the range below.
        if (!isPlainDecimal(portText))
            return invalidPort(portText);
        // A number beyond TCP's ports would reach the tunnel wrapped around, or as a port it cannot connect to.
        bool fitsInt = false;
        port = portText.toInt(&fitsInt, 10);
        if (!fitsInt || port < lowestPort || port > highestPort)
            return invalidPort(portText);
    }

    TargetUrl result;
    result.outcome = TargetUrl::Outcome::Parsed;
    result.connectToHost = hostPart;
    result.connectToPort = port;
    result.requestPath = requestPath;
    return result;
}

QString localAddress(int32_t listenPort, const QString& requestPath)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(listenPort) + requestPath;
}
