#pragma once

#include <QString>

// "<product> <version>", e.g. "brenkor_test 1.0.0.1".
QString VersionText();
