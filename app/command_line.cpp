/*
 * Turns the station's arguments into a StationOptions by giving platform::ReadOptionsOnly a table
 * of options, each bound to the field it fills. The position is the one value taken apart here, as
 * two whole numbers around a comma. The usage text spells out the limits that the header holds as
 * constants, so the two have to be changed together.
 */
#include "app/command_line.h"

#include "platform/command_options.h"
#include "platform/whole_number.h"

namespace {

// Far beyond any desktop, but clear of overflow when a frame is added.
constexpr int kMaxPosition = 100000;

// "X,Y" in pixels of the whole desktop.
std::optional<std::pair<int, int>> ParsePosition(const std::string& text) {
    // The first comma splits: "0,540" gives 0 and 540, while "1,2,3" hands "2,3" to the parser of
    // y.
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    std::optional<int> x =
        platform::WholeNumber(text.substr(0, comma), -kMaxPosition, kMaxPosition);
    std::optional<int> y =
        platform::WholeNumber(text.substr(comma + 1), -kMaxPosition, kMaxPosition);
    // One bad half refuses the whole position, so a window is never moved by x alone.
    if (!x || !y) {
        return std::nullopt;
    }
    return std::make_pair(*x, *y);
}

}  // namespace

std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error) {
    StationOptions options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        args,
        {platform::NumberOption("--socket", 1, kMaxSocket, &options.socket),
         platform::NumberOption("--font-size", kMinPointSize, kMaxPointSize, &options.pointSize),
         platform::ValueOption("--position",
                               [&options](const std::string& text) -> std::optional<std::string> {
                                   // The returned text is the reason for refusing the value;
                                   // nullopt accepts it.
                                   if (text.empty()) {
                                       return std::string("needs a value");
                                   }
                                   options.position = ParsePosition(text);
                                   if (!options.position) {
                                       return "not X,Y in pixels, such as 0,540: " + text;
                                   }
                                   return std::nullopt;
                               }),
         platform::FlagOption("--help", &options.help), platform::FlagOption("-h", &options.help)});
    // Whatever was stored in options before the error is dropped with it.
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

const char* StationUsage() {
    return "usage: brenkor_test [--socket N] [--font-size PT] [--position X,Y]\n"
           "  --socket N       test the card of socket N (1 to 8): its devices are in the\n"
           "                   device directory's socket<N> folder\n"
           "  --font-size PT   the dialog's font size in points (6 to 24); the whole window\n"
           "                   scales with it\n"
           "  --position X,Y   the window's top-left corner on the screen, in pixels\n";
}
