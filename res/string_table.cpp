/*
 * Finds a text by a switch on its identifier, decoding it from UTF-8.
 */
#include "res/string_table.h"

#include "res/resource_ids.h"

QString LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return QString::fromUtf8("关于 brenkor_test(&A)...");
        default:
            return {};
    }
}
