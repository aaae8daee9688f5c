#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <vector>

#include "platform/file_bytes.h"
#include "results/common/measure_reading.h"
#include "results/common/pass_sums.h"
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

// A name beside the target that no file has: made here, exclusively and without following a
// link, so that nothing planted or left at a fixed name (a link to another file, a hard link,
// a stale page) is written through or taken for ours. Mode 0644 less the umask.
int CreatePartFile(const std::string& path, std::string& part) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        part = path + suffix;
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The page goes to a file of its own beside the target, on disk before it is renamed over it,
// so a report that fails half-way, or a power cut, never leaves a cut-off page in its place.
std::optional<std::string> WritePage(const std::string& path, const std::string& page) {
    std::string part;
    int fd = CreatePartFile(path, part);
    if (fd < 0) {
        return part + ": " + std::strerror(errno);
    }
    int failure = platform::WriteAll(fd, page).value();
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(part.c_str(), path.c_str()) != 0) {
        failure = errno;
        ::unlink(part.c_str());
        return path + ": " + std::strerror(failure);
    }
    if (failure != 0) {
        ::unlink(part.c_str());
        return part + ": " + std::strerror(failure);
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

// The figures of every measurement, with their bins and latest values.
results::Result<std::vector<results::MeasureStats>> ReadMeasures(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return source.error();
    }
    return results::MeasureStatsOf(**source, invocation.filter);
}

}  // namespace

// Four reads: the figures and charts from the source's sums or else every pass once, without
// commands; the failures by command, from the same sums or else the store's statistics; the
// latest FAIL passes with their commands; the measurements. The last three run on connections
// of their own while the passes are read, so that on a server they overlap the scan's round
// trips and on a file they use another core.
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
    auto latestFailures = std::async(std::launch::async, ReadLatestFailures, std::cref(invocation));
    auto measureStats = std::async(std::launch::async, ReadMeasures, std::cref(invocation));

    // From the sums the source keeps, when it keeps them for these passes; else every pass read.
    std::optional<results::StoreError> scanError;
    std::optional<ReportFigures> figures;
    std::optional<results::PassStats> statsOfSums;
    results::Result<std::optional<results::PassSums>> sums = (*source)->Sums(invocation.filter);
    if (!sums) {
        scanError = sums.error();
    } else if (*sums) {
        figures = ReportTally::OfSums(**sums);
        statsOfSums = results::StatsOfSums(**sums);
    }
    std::future<results::Result<results::PassStats>> failureCounts;
    if (!statsOfSums) {
        failureCounts = std::async(std::launch::async, ReadFailureCounts, std::cref(invocation));
    }
    if (!scanError && !figures) {
        ReportTally tally;
        scanError =
            (*source)->ForEachFact(invocation.filter, [&tally](const results::PassFacts& pass) {
                tally.Add(pass);
                return true;
            });
        figures = tally.Finish();
    }
    results::Result<results::PassStats> stats =
        statsOfSums ? results::Result<results::PassStats>(*statsOfSums) : failureCounts.get();
    results::Result<std::vector<LatestFailure>> latest = latestFailures.get();
    results::Result<std::vector<results::MeasureStats>> measures = measureStats.get();
    if (scanError) {
        return Complain(CannotRead(*scanError));
    }
    contents.figures = std::move(*figures);
    if (contents.figures.stats.passes == 0) {
        return Complain("no pass matches", kExitNothingMatched);
    }
    if (!stats) {
        return Complain(CannotRead(stats.error()));
    }
    if (!latest) {
        return Complain(CannotRead(latest.error()));
    }
    if (!measures) {
        return Complain(CannotRead(measures.error()));
    }
    contents.failures = stats->topFailures;
    contents.failuresOf = stats->failed;
    contents.latestFailures = std::move(*latest);
    contents.measures = std::move(*measures);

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
