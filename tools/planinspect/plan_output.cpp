/*
 * Turns a finished PlanReport into output, either one JSON object or a table for an engineer to
 * read. The two report functions leave the report unchanged and share no state; they pass its
 * parts to small helpers that return strings and join the pieces. Plan fields such as the title
 * and the command texts go through platform::BytesToUnicode on the way out. The JSON helpers that
 * nest values expect finished JSON, so quoting happens once, at the innermost value.
 */
#include <cstdio>
#include <string>

#include "platform/text_codec.h"
#include "support/profile.h"
#include "testrun/run_plan.h"
#include "tools/planinspect/plan_report.h"

namespace {

// Converts first and escapes after, so the escapes apply to the characters that are printed. A
// quote, a backslash and control codes below 0x20 may not stand bare in a JSON string; other bytes
// are copied as they are, multi-byte characters included.
std::string JsonString(const std::string& bytes) {
    std::string text = platform::BytesToUnicode(bytes);
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The name goes in without escaping, so it has to be plain text like the literals passed here. The
// value must already be JSON: a bare string would end up without quotes.
std::string JsonField(const char* name, const std::string& json) {
    return std::string("\"") + name + "\": " + json;
}

std::string JsonInt(int value) {
    return std::to_string(value);
}

// The separator goes before each item but the first, so an empty list gives an empty string and
// the report's arrays come out as []. Items 7 and 3 joined with ", " give "7, 3".
std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? separator : "") + items[i];
    }
    return out;
}

// Keeps a key that is absent (null) apart from one that is present but empty ("").
std::string OptionalJson(const std::optional<std::string>& text) {
    return text ? JsonString(*text) : "null";
}

// With no key set the whole object is null; with at least one set, the six fields all appear and
// the absent ones are null.
std::string MeasureJson(const measure::MeasureKeys& keys) {
    if (!keys.Any()) {
        return "null";
    }
    return "{" +
           Join({JsonField("name", OptionalJson(keys.measure)),
                 JsonField("pattern", OptionalJson(keys.pattern)),
                 JsonField("low", OptionalJson(keys.low)),
                 JsonField("high", OptionalJson(keys.high)),
                 JsonField("unit", OptionalJson(keys.unit)),
                 JsonField("check", OptionalJson(keys.check))},
                ", ") +
           "}";
}

// "measures RSSI in [10, 31] asu by PATTERN CSQ: (\d+),  checks IMEI", as the keys have it.
std::string MeasureText(const measure::MeasureKeys& keys) {
    // Limits and unit are shown with a measured name and left out without one. A limit that is not
    // given prints as an open end: a low limit of 10 alone gives "in [10, inf]".
    std::string text;
    if (keys.measure) {
        text += "  measures " + *keys.measure;
        if (keys.low || keys.high) {
            text += " in [" + keys.low.value_or("-inf") + ", " + keys.high.value_or("inf") + "]";
        }
        if (keys.unit) {
            text += " " + *keys.unit;
        }
    }
    if (keys.pattern) {
        text += " by PATTERN " + *keys.pattern;
    }
    if (keys.check) {
        text += "  checks " + *keys.check;
    }
    return platform::BytesToUnicode(text);
}

std::string CommandJson(const PlanCommand& command) {
    return "{" +
           Join({JsonField("position", JsonInt(command.position)),
                 JsonField("section", JsonInt(command.section)),
                 JsonField("description", JsonString(command.description)),
                 JsonField("commandType", JsonInt(command.commandType)),
                 JsonField("timeout", JsonInt(command.timeout)),
                 JsonField("atCommand", JsonString(command.atCommand)),
                 JsonField("setValue", JsonString(command.setValue)),
                 JsonField("returnValue", JsonString(command.returnValue)),
                 JsonField("sent", JsonString(command.sent)),
                 JsonField("record", command.record ? JsonString(*command.record) : "null"),
                 JsonField("measure", MeasureJson(command.measure))},
                ", ") +
           "}";
}

std::string ProblemJson(const PlanProblem& problem) {
    return "{" +
           Join({JsonField("section", problem.section ? JsonInt(*problem.section) : "null"),
                 JsonField("key", problem.key ? JsonString(*problem.key) : "null"),
                 JsonField("message", JsonString(problem.message))},
                ", ") +
           "}";
}

// Section 3 with key RECORD gives "[3] RECORD", and section 3 alone gives "[3]". A key without a
// section belongs to [Setting]; a problem with neither concerns the file as a whole.
std::string ProblemWhere(const PlanProblem& problem) {
    if (!problem.section && !problem.key) {
        return "file";
    }
    std::string where =
        problem.section ? "[" + std::to_string(*problem.section) + "]" : "[Setting]";
    if (problem.key) {
        where += " " + *problem.key;
    }
    return where;
}

const char* LayoutName(int dispType) {
    switch (dispType) {
        case 0:
            return "description layout";
        case 1:
            return "command layout";
        default:
            return "no columns";
    }
}

const char* TypeName(int commandType) {
    switch (commandType) {
        case 0:
            return "0 send only";
        case 1:
            return "1 expect";
        case 2:
            return "2 show reply";
        default:
            return "no row";
    }
}

}  // namespace

// runOrder can be longer than commands: it holds the whole parsed order, while commands ends at
// the one where a pass would stop.
std::string ReportAsJson(const PlanReport& report) {
    std::vector<std::string> order;
    for (int section : report.runOrder) {
        order.push_back(JsonInt(section));
    }
    std::vector<std::string> commands;
    for (const PlanCommand& command : report.commands) {
        commands.push_back(CommandJson(command));
    }
    std::vector<std::string> problems;
    for (const PlanProblem& problem : report.problems) {
        problems.push_back(ProblemJson(problem));
    }
    return "{" +
           Join({JsonField("title", JsonString(report.title)),
                 JsonField("dispType", JsonInt(report.dispType)),
                 JsonField("loopNum", JsonInt(report.loopNum)),
                 JsonField("openSwitchTime", JsonInt(report.openSwitchTime)),
                 JsonField("runOrderText", JsonString(report.runOrderText)),
                 JsonField("runOrder", "[" + Join(order, ", ") + "]"),
                 JsonField("commands", "[" + Join(commands, ", ") + "]"),
                 JsonField("problems", "[" + Join(problems, ", ") + "]")},
                ", ") +
           "}\n";
}

std::string ReportAsText(const PlanReport& report) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("Plan:             " + report.path);
    line("Title (TITAL):    " + platform::BytesToUnicode(report.title));
    line("Layout:           DISP_TYPE " + std::to_string(report.dispType) + ", " +
         LayoutName(report.dispType));
    line("Mode:             LOOP_NUM " + std::to_string(report.loopNum) +
         (report.loopNum >= 2 ? ", loop mode" : ", single mode"));
    if (report.openSwitchTime >= 0) {
        line("Off time:         OPEN_SWITCH_TIME " + std::to_string(report.openSwitchTime) + " ms");
    } else {
        // A negative off time is shown together with the default that replaces it. The missing
        // marker is printed as a word, since its number would mean nothing to the reader.
        line("Off time:         OPEN_SWITCH_TIME " +
             (report.openSwitchTime == CProfile::kMissingInt
                  ? std::string("missing")
                  : std::to_string(report.openSwitchTime)) +
             ", the station uses " + std::to_string(kDefaultOffTime) + " ms");
    }
    line("Run order:        COMANDINDEX \"" + platform::BytesToUnicode(report.runOrderText) +
         "\", " + std::to_string(report.runOrder.size()) + " commands");
    line("");
    char row[256];
    std::snprintf(row, sizeof row, "%4s %8s  %-13s %8s  %-24s %s", "#", "section", "type",
                  "timeout", "sent", "expect / description");
    line(row);
    for (const PlanCommand& command : report.commands) {
        // The buffer takes just the fixed-width columns. The plan's texts, which may be long, are
        // appended to a std::string afterwards, so the buffer's size does not cut them. The widths
        // have to match the header row above for the columns to line up.
        std::snprintf(row, sizeof row, "%4d %8s  %-13s %8d  ", command.position,
                      ("[" + std::to_string(command.section) + "]").c_str(),
                      TypeName(command.commandType), command.timeout);
        std::string text = row + platform::BytesToUnicode(command.sent);
        if (command.sent.size() < 24) {
            text.append(24 - command.sent.size(), ' ');
        }
        text += " ";
        if (command.commandType == 1) {
            text += "\"" + platform::BytesToUnicode(command.returnValue) + "\"  ";
        }
        text += platform::BytesToUnicode(command.description);
        if (command.record) {
            text += "  -> " + platform::BytesToUnicode(*command.record);
        }
        text += MeasureText(command.measure);
        line(text);
    }
    line("");
    if (report.problems.empty()) {
        line("No problems found.");
    } else {
        line(std::to_string(report.problems.size()) + " problem(s):");
        for (const PlanProblem& problem : report.problems) {
            line("  " + ProblemWhere(problem) + ": " + problem.message);
        }
    }
    return out;
}
