#pragma once

#include <QString>
#include <QStringList>

namespace flicklet {

// The texts of secure copy and tunnels, looked up before use so they can be
// translated: the application's own table, and the "SCP" and "SSHTunnel"
// tables of the progress and tunnel texts.
QString appText(const char* key);
QString scpText(const char* key);
QString sshTunnelText(const char* key);

}  // namespace flicklet

namespace flicklet {

// Fills the "%@", "%s", "%d" and "%u" places of a text in order.
QString formatText(const QString& format, const QStringList& arguments);

}  // namespace flicklet
