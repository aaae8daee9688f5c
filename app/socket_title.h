#pragma once

#include <QString>
#include <string>

// The window's title: the plan's, then "  [N]" for the station of socket N, so that the
// operator of a PC with several sockets tells the windows apart. A blank title gives "[N]".
QString WindowTitle(const std::string& planTitle, int socket);
