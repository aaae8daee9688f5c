#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Dialog templates held as data, in dialog units, as the station's resources describe them.
namespace platform {

enum class ControlKind { kStatic, kGroupBox, kPushButton, kDefaultPushButton, kIcon, kListView };

// Window style bits the templates use; the values are the old platform's.
inline constexpr std::uint32_t kStyleVisible = 0x10000000;
inline constexpr std::uint32_t kStyleDisabled = 0x08000000;
inline constexpr std::uint32_t kStyleMinimizeBox = 0x00020000;  // on a dialog's own style
inline constexpr std::uint32_t kStaticTypeMask = 0x1F;
inline constexpr std::uint32_t kStaticLeft = 0x0;
inline constexpr std::uint32_t kStaticCenter = 0x1;
inline constexpr std::uint32_t kStaticRight = 0x2;
inline constexpr std::uint32_t kStaticSimple = 0xB;
inline constexpr std::uint32_t kStaticLeftNoWordWrap = 0xC;
inline constexpr std::uint32_t kStaticNoPrefix = 0x80;
inline constexpr std::uint32_t kStaticNotify = 0x100;
inline constexpr std::uint32_t kStaticCenterImage = 0x200;

struct ControlTemplate {
    int id;  // -1: never addressed
    ControlKind kind;
    std::string text;  // UTF-8
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
};

struct DialogTemplate {
    int id;
    int x, y, cx, cy;  // dialog units
    std::string caption;
    std::string fontFace;
    int pointSize;
    int weight;
    std::uint32_t style;
    std::uint32_t exStyle;
    bool centreOverOwner;  // else placed at (x, y) of the screen
    std::vector<ControlTemplate> controls;
};

}  // namespace platform
