#include "results/local/file_error.h"

namespace results {

StoreError FileError(const std::string& path, std::error_code error, const char* doing) {
    StoreError::Kind kind = StoreError::Kind::kIo;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        kind = StoreError::Kind::kReadOnly;
    } else if (error == std::errc::no_space_on_device) {
        kind = StoreError::Kind::kFull;
    } else if (error == std::errc::no_such_file_or_directory ||
               error == std::errc::not_a_directory || error == std::errc::is_a_directory) {
        kind = StoreError::Kind::kCannotOpen;
    }
    return {kind, path + ": " + doing + " failed: " + error.message()};
}

}  // namespace results
