/*
 * Words the messages about a tunnel that cannot be started, as plain strings that the caller
 * shows. The fixed part is translated; paths, port texts and descriptions are appended untouched.
 */
#include "TunnelMessages.h"

#include <QCoreApplication>

namespace tunnelmessages {

namespace {

const QString crlf = QStringLiteral("\r\n");

// The window's own translation context, so that one translation serves both front ends.
QString tr(const char* text)
{
    return QCoreApplication::translate("frmStunnelShell", text);
}

} // namespace

QString stunnelMissing(const QString& stunnelPath)
{
    return tr("Could not locate stunnel looking for it: ") + crlf + crlf + stunnelPath;
}

QString noFreePort()
{
    return tr("Could not locate free port in range 1030-1230 for stunnel to listen on, exiting");
}

QString certificateMissing()
{
    return tr("Client Cert not found please drag and drop the cert you want to use into the textbox below");
}

QString emptyAddress()
{
    return tr("Please entrer a url or close the window");
}

// Takes the port as text, so that input that is no number can be quoted too: "abc" gives "invalid
// port: abc".
QString invalidPort(const QString& portText)
{
    return tr("invalid port: ") + portText;
}

QString launchFailed(const QString& description)
{
    return tr("Stunnel startup failed:") + crlf + crlf + description;
}

} // namespace tunnelmessages
