#pragma once

// Code page 936 bytes of names that plans use.
#include <string>

namespace harness {

inline const std::string kCeShi = "\xB2\xE2\xCA\xD4";    // 测试
inline const std::string kWangKa = "\xCD\xF8\xBF\xA8";   // 网卡
inline const std::string kSongTi = "\xCB\xCE\xCC\xE5";   // 宋体
inline const std::string kYouJian = "\xE0\x5D\xBC\xFE";  // 郵件: the trail byte of 郵 is ']'
inline const std::string kBom = "\xEF\xBB\xBF";

}  // namespace harness
