/*
 * Joins product and version as adjacent string literals at compile time.
 */
#include "res/version_text.h"

#include "res/version.h"

QString VersionText() {
    return QStringLiteral(BRENKOR_PRODUCT " " BRENKOR_VERSION);
}
