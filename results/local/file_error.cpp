/*
 * Turns the error code of a failed file operation into a StoreError whose kind tells callers what
 * sort of failure it was, with the path and the operation in its message.
 */
#include "results/local/file_error.h"

#include "platform/shared_file.h"

namespace results {

StoreError FileError(const std::string& path, std::error_code error, const char* doing) {
    // These codes can come from a name that is no regular file, but also from other causes, so the
    // path itself is looked at. When it proves regular or is gone, kind is empty and the mapping
    // below decides, which is why is_a_directory is listed there again.
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
        error == std::errc::invalid_argument || error == std::errc::no_such_device_or_address) {
        std::string kind = platform::NotRegularKind(path);
        if (!kind.empty()) {
            return {StoreError::Kind::kCannotOpen,
                    path + ": " + doing + " refused: it is " + kind +
                        ", not a regular file (a file in the shared folder is never reached "
                        "through a link nor taken from a pipe or a device); it was left as it is"};
        }
    }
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
