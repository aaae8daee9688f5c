/*
 * Joins strings into the page's HTML fragments; Shown alone escapes, so the other functions write
 * their arguments into the markup as they come.
 */
#include "tools/results/report_html.h"

#include "platform/text_codec.h"
#include "tools/results/html_text.h"

namespace report_html {

std::string Shown(const std::string& text) {
    // Escaping comes last, on the decoded text, so it sees the very characters the page will hold.
    return HtmlEscape(platform::BytesToUnicode(text));
}

std::string Cell(const std::string& html, const char* type) {
    return type ? "<td class=\"" + std::string(type) + "\">" + html + "</td>"
                : "<td>" + html + "</td>";
}

std::string NumberCell(const std::string& text) {
    return Cell(text, "number");
}

std::string Head(const std::vector<std::pair<const char*, bool>>& columns) {
    std::string row = "<tr>";
    for (const auto& [title, number] : columns) {
        row += number ? "<th class=\"number\">" : "<th>";
        row += title;
        row += "</th>";
    }
    return row + "</tr>\n";
}

std::string Figure(const std::string& value, const std::string& label, const char* kind) {
    return "<div class=\"figure " + std::string(kind) + "\"><span class=\"value\">" + value +
           "</span><span class=\"label\">" + label + "</span></div>\n";
}

std::string Section(const std::string& title, const std::string& note, const std::string& body,
                    const std::string& id) {
    // An empty id or note leaves out its attribute or element altogether, not an empty one.
    return (id.empty() ? "<section>\n" : "<section id=\"" + id + "\">\n") + "<h2>" + title +
           (note.empty() ? "" : " <small>" + note + "</small>") + "</h2>\n" + body + "</section>\n";
}

std::string Chart(const char* name, std::optional<std::size_t> measure) {
    // The index keeps ids apart when several measurements have the same chart: "histogram" with
    // index 0 gives chart-histogram-0. The optional itself is tested, so index 0 counts as
    // present.
    std::string id = std::string(name) + (measure ? "-" + std::to_string(*measure) : "");
    return "<div class=\"chart\"><canvas id=\"chart-" + id + "\" data-chart=\"" + name + "\"" +
           (measure ? " data-measure=\"" + std::to_string(*measure) + "\"" : "") +
           "></canvas></div>\n";
}

std::string Empty(const char* text) {
    return "<p class=\"empty\">" + std::string(text) + "</p>\n";
}

}  // namespace report_html
