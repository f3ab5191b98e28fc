// The setup's icons, drawn at run time so that they look the same with every style.
#pragma once

#include <QIcon>

// The application icon: window icon and the main icon of the task dialogs.
QIcon ApplicationIcon();
// The shield on a button whose action runs with administrator rights: the style's own where it has
// one, otherwise a drawn one.
QIcon ElevationShieldIcon();
