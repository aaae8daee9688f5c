#pragma once

// What a report's page holds, as its tests read it back.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace results_tool_test {

// The page's data element, of the page as written or of the document a browser dumped.
inline nlohmann::json ReportData(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    std::size_t start = html.find(open);
    std::size_t end = html.find("</script>", start);
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no data element in the document";
        return {};
    }
    start += open.size();
    return nlohmann::json::parse(html.substr(start, end - start));
}

// The element with this id, from its start tag to the next "</section>".
inline std::string ReportSection(const std::string& html, const std::string& id) {
    std::size_t start = html.find("id=\"" + id + "\"");
    if (start == std::string::npos) {
        return "";
    }
    return html.substr(start, html.find("</section>", start) - start);
}

// The figure tiles of some HTML: label to value, as their HTML.
inline std::map<std::string, std::string> Tiles(const std::string& html) {
    std::map<std::string, std::string> tiles;
    std::regex tile("<span class=\"value\">([^<]*)</span><span class=\"label\">([^<]*)</span>");
    for (auto match = std::sregex_iterator(html.begin(), html.end(), tile);
         match != std::sregex_iterator(); ++match) {
        tiles[(*match)[2]] = (*match)[1];
    }
    return tiles;
}

}  // namespace results_tool_test
