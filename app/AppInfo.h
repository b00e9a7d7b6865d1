// The product's fixed names and addresses.
#pragma once

#include <QString>

namespace AppInfo {
inline const QString ProductName = QStringLiteral("Kestrova");
inline const QString Version = QStringLiteral("1.0");
// The main window's caption keeps its trailing blank.
inline const QString MainCaption = QStringLiteral("Kestrova 1.0 ");
// X11 WM_CLASS class of the main window: fixed, so that other programs (and a
// second start of ours) can find the window.
inline const char *const MainWindowClass = "LS0C14947BQ018RIUACCXMLMPSTBS0LL";
inline const QString HomePageDomain = QStringLiteral("www.kestrova.app");
inline const QString HomePageUrl = QStringLiteral("https://www.kestrova.app/");
inline const QString HelpUrl = QStringLiteral("https://www.kestrova.app/help.htm");
inline const QString SupportEMail = QStringLiteral("support@kestrova.app");
}  // namespace AppInfo
