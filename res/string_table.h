#pragma once

#include <QString>

// Text of the string table entry `id`; empty for an id the table does not hold.
QString LoadResourceString(int id);
