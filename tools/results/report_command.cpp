#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <system_error>
#include <vector>

#include "results/server/server_config.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/report_contents.h"
#include "tools/results/report_page.h"
#include "tools/results/report_tally.h"
#include "tools/results/store_access.h"
#include "tools/results/time_text.h"

namespace {

constexpr std::size_t kLatestFailures = 50;

std::string SourceName(const Invocation& invocation) {
    if (!invocation.server) {
        return DatabasePathFor(invocation);
    }
    results::Result<std::string> conninfo = ServerConnInfo(*invocation.server);
    return "server " + results::WithoutPassword(conninfo ? *conninfo : *invocation.server);
}

std::string FilterText(const results::PassFilter& filter) {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (filter.sinceMs) {
        add("since " + LocalTimeText(*filter.sinceMs));
    }
    if (filter.untilMs) {
        add("until " + LocalTimeText(*filter.untilMs));
    }
    if (filter.card) {
        add("card " + *filter.card);
    }
    if (filter.verdict) {
        add(std::string("verdict ") + results::VerdictName(*filter.verdict));
    }
    if (filter.station) {
        add("station " + *filter.station);
    }
    if (filter.planSha) {
        add("plan SHA-256 " + *filter.planSha);
    }
    return text;
}

// The page goes to a file beside the target first, so a report that fails half-way never
// replaces a whole one.
std::optional<std::string> WritePage(const std::string& path, const std::string& page) {
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.close();
        if (!out) {
            std::string why = std::strerror(errno);
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return part + ": " + why;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, path, error);
    if (error) {
        std::filesystem::remove(part, error);
        return path + ": " + error.message();
    }
    return std::nullopt;
}

// The failures by command, as the store counts them: only it knows each pass's failing
// command.
results::Result<results::PassStats> ReadFailureCounts(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return source.error();
    }
    return (*source)->Stats(invocation.filter);
}

// The newest FAIL passes with their commands, at most kLatestFailures.
results::Result<std::vector<LatestFailure>> ReadLatestFailures(const Invocation& invocation) {
    std::vector<LatestFailure> latest;
    if (invocation.filter.verdict && *invocation.filter.verdict != results::Verdict::kFail) {
        return latest;
    }
    auto source = OpenSource(invocation);
    if (!source) {
        return source.error();
    }
    results::PassFilter failed = invocation.filter;
    failed.verdict = results::Verdict::kFail;
    if (auto error = (*source)->ForEach(failed, true, [&latest](const results::PassRecord& pass) {
            latest.push_back(LatestFailureOf(pass));
            return latest.size() < kLatestFailures;
        })) {
        return *error;
    }
    return latest;
}

}  // namespace

// Three reads: every pass once, without commands, for the figures and charts; the store's
// statistics for the failures by command; the latest FAIL passes with their commands. The last
// two run on connections of their own while the passes are read, so that on a server they
// overlap the scan's round trips and on a file they use another core.
int RunReport(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    ReportContents contents;
    contents.source = SourceName(invocation);
    contents.filters = FilterText(invocation.filter);
    contents.generatedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    auto failureCounts = std::async(std::launch::async, ReadFailureCounts, std::cref(invocation));
    auto latestFailures = std::async(std::launch::async, ReadLatestFailures, std::cref(invocation));

    ReportTally tally;
    std::optional<results::StoreError> scanError =
        (*source)->ForEach(invocation.filter, false, [&tally](const results::PassRecord& pass) {
            tally.Add(pass);
            return true;
        });
    results::Result<results::PassStats> stats = failureCounts.get();
    results::Result<std::vector<LatestFailure>> latest = latestFailures.get();
    if (scanError) {
        return Complain(CannotRead(*scanError));
    }
    contents.figures = tally.Finish();
    if (contents.figures.stats.passes == 0) {
        return Complain("no pass matches", kExitNothingMatched);
    }
    if (!stats) {
        return Complain(CannotRead(stats.error()));
    }
    if (!latest) {
        return Complain(CannotRead(latest.error()));
    }
    contents.failures = stats->topFailures;
    contents.failuresOf = stats->failed;
    contents.latestFailures = std::move(*latest);

    std::string page = ReportPage(contents);
    if (std::optional<std::string> failure = WritePage(invocation.htmlPath, page)) {
        return Complain("cannot write the report: " + *failure);
    }
    Print("report of " + std::to_string(contents.figures.stats.passes) + " passes, " +
          LocalTimeText(contents.figures.firstStartMs) + " to " +
          LocalTimeText(contents.figures.lastStartMs) + ": " + invocation.htmlPath + " (" +
          std::to_string(page.size()) + " bytes)\n");
    return Finish(kExitDone);
}
