#pragma once

#include "tools/console/console.h"
#include "tools/results/arguments.h"

// Besides kExitDone and kExitFailed: no pass matched, or no pass has that id.
inline constexpr int kExitNothingMatched = 1;
// server-check: passes that no month took.
inline constexpr int kExitPassesOutsideMonths = 1;

// The commands of brenkor_results. Each writes its output and its messages and returns the
// exit status: kExitDone, kExitNothingMatched or kExitFailed.
int RunList(const Invocation& invocation);
int RunShow(const Invocation& invocation);
int RunExport(const Invocation& invocation);
int RunStats(const Invocation& invocation);
int RunMeasure(const Invocation& invocation);
int RunImport(const Invocation& invocation);
int RunReport(const Invocation& invocation);
int RunServerInit(const Invocation& invocation);
int RunForwardStatus(const Invocation& invocation);
int RunForwardRetry(const Invocation& invocation);
int RunPrune(const Invocation& invocation);
int RunPruneServer(const Invocation& invocation);
int RunServerCheck(const Invocation& invocation);
