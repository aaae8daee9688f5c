#include "bench/generated_passes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

namespace bench {

using results::CommandResult;
using results::PassRecord;

namespace {

// The line: two stations, two shifts a day from 07:00 local time (UTC+8), thirty days.
constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kMonthStartMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::sys_days{std::chrono::year{2026} / std::chrono::November / 1} -
         std::chrono::hours{8})
            .time_since_epoch())
        .count();
constexpr std::int64_t kShiftsStartMs = 7 * kHourMs;
constexpr std::int64_t kShiftsMs = 16 * kHourMs;
constexpr int kDays = 30;
constexpr const char* kStations[] = {"L3-ST01", "L3-ST02"};

// Most cards run a loop of passes with the power switched between them; the rest are tested
// once in single mode, a failed one (and now and then a passed one) a second time.
constexpr int kLoopNum = 20;
constexpr double kLoopShare = 0.8;
constexpr double kFailShare = 0.05;
constexpr double kRetestShare = 0.03;
constexpr double kPassesPerCard =
    kLoopShare * kLoopNum + (1 - kLoopShare) * (1 + kFailShare + kRetestShare);
constexpr std::int64_t kLoopGapMs = 16000;  // a pass, then the power off and on
constexpr std::int64_t kRetestGapMs = 120000;
constexpr std::int64_t kPauseMs = 500;  // after each command, as the pass pauses
constexpr std::int64_t kTimeoutMs = 1000;
// Cards after the month's, one every half minute.
constexpr std::int64_t kFreshSerials = 800000;
constexpr std::int64_t kFreshGapMs = 30000;

// How a step's reply is made: the same for every card, or from what the card or the pass is.
enum class Answer {
    kFixed,
    kNothing,
    kIdentity,
    kFirmware,
    kImei,
    kImsi,
    kNumber,
    kSignal,
    kOperator,
    kSystem,
    kClock
};

struct Step {
    const char* sent;
    const char* description;
    int type;
    const char* expected;
    Answer answer;
    const char* fixed;
    int slowestMs;
    const char* recordAs;  // the attribute its reply is kept as, or null
};

// The line's plan: Chinese descriptions, checks and shown replies of a 3G card.
constexpr Step kSteps[kPassCommands] = {
    {"AT", "模块应答", 1, "OK", Answer::kFixed, "\r\nOK\r\n", 40, nullptr},
    {"ATE0", "关闭回显", 1, "OK", Answer::kFixed, "\r\nOK\r\n", 40, nullptr},
    {"AT+CMEE=1", "错误码格式", 1, "OK", Answer::kFixed, "\r\nOK\r\n", 40, nullptr},
    {"ATI", "模块信息", 2, "", Answer::kIdentity, nullptr, 60, nullptr},
    {"AT+CGMI", "厂商", 2, "", Answer::kFixed, "\r\nBRENKOR\r\n\r\nOK\r\n", 40, nullptr},
    {"AT+CGMM", "型号", 2, "", Answer::kFixed, "\r\nE1750\r\n\r\nOK\r\n", 40, nullptr},
    {"AT+CGMR", "固件版本", 2, "", Answer::kFirmware, nullptr, 40, "FIRMWARE"},
    {"AT+CGSN", "IMEI号", 2, "", Answer::kImei, nullptr, 40, results::kImeiAttribute},
    {"AT^HVER", "硬件版本", 2, "", Answer::kFixed, "\r\n^HVER:\"CD25TCPU\"\r\n\r\nOK\r\n", 40,
     nullptr},
    {"AT+CPIN?", "SIM卡状态", 1, "READY", Answer::kFixed, "\r\n+CPIN: READY\r\n\r\nOK\r\n", 300,
     nullptr},
    {"AT+CIMI", "IMSI号", 2, "", Answer::kImsi, nullptr, 120, nullptr},
    {"AT+CNUM", "本机号码", 2, "", Answer::kNumber, nullptr, 200, nullptr},
    {"AT+CSQ", "信号质量", 2, "", Answer::kSignal, nullptr, 80, nullptr},
    {"AT+CREG?", "网络注册", 1, "+CREG: 0,1", Answer::kFixed, "\r\n+CREG: 0,1\r\n\r\nOK\r\n", 150,
     nullptr},
    {"AT+CGREG?", "GPRS注册", 1, "+CGREG: 0,1", Answer::kFixed, "\r\n+CGREG: 0,1\r\n\r\nOK\r\n",
     150, nullptr},
    {"AT+COPS?", "运营商", 2, "", Answer::kOperator, nullptr, 400, nullptr},
    {"AT^SYSINFO", "系统信息", 2, "", Answer::kSystem, nullptr, 80, nullptr},
    {"AT+CMGF=1", "短信格式", 0, "", Answer::kNothing, nullptr, 20, nullptr},
    {"AT+CCLK?", "模块时钟", 2, "", Answer::kClock, nullptr, 60, nullptr},
    {"AT+CFUN?", "射频状态", 1, "+CFUN: 1", Answer::kFixed, "\r\n+CFUN: 1\r\n\r\nOK\r\n", 60,
     nullptr},
};

// Why a pass fails, how often against the others, and what the failing step got. A failure
// without a step is a card whose port never appeared.
struct Failure {
    int weight;
    const char* sent;
    const char* reply;
    bool answered;  // false: no reply to three attempts
};

constexpr Failure kFailures[] = {
    {5, nullptr, "", false},
    {10, "AT", "", false},
    {30, "AT+CPIN?", "\r\n+CME ERROR: 10\r\n", true},
    {25, "AT+CREG?", "\r\n+CREG: 0,2\r\n\r\nOK\r\n", true},
    {20, "AT+CGREG?", "\r\n+CGREG: 0,0\r\n\r\nOK\r\n", true},
    {10, "AT+CFUN?", "\r\n+CFUN: 0\r\n\r\nOK\r\n", true},
};

// What a card answers the same in every pass.
struct Card {
    std::string imei;
    std::string firmware;
    std::string imsi;
    std::string number;
    const char* network;
};

// Where and when a pass runs.
struct PassSetting {
    const char* station;
    std::int64_t startedAtMs;
    std::optional<results::LoopPosition> loop;
    int planRevision;  // 0 or 1: the plan was edited in the middle of the month
};

// An IMEI ends in a Luhn check digit over the 14 digits before it.
std::string WithLuhnDigit(std::string digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int digit = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 0) {
            digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        }
        sum += digit;
    }
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    return digits;
}

// The module's clock as the network set it: local time, "+32" quarters of an hour from UTC.
std::string ModuleClock(std::int64_t utcMs) {
    using namespace std::chrono;
    sys_time<milliseconds> local{milliseconds(utcMs) + hours(8)};
    sys_days day = floor<days>(local);
    year_month_day date(day);
    hh_mm_ss time(floor<seconds>(local - day));
    char text[64];
    std::snprintf(
        text, sizeof text, "\r\n+CCLK: \"%02d/%02u/%02u,%02d:%02d:%02d+32\"\r\n\r\nOK\r\n",
        static_cast<int>(date.year()) % 100, static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

// Stands for the SHA-256 of the plan's bytes: the same in every month, whatever the seed.
std::string PlanSha(int revision) {
    std::mt19937_64 random(static_cast<std::uint64_t>(revision) + 1);
    std::string hex;
    while (hex.size() < 64) {
        hex += "0123456789abcdef"[random() % 16];
    }
    return hex;
}

}  // namespace

// Cards and their passes, the same for the same seed.
class PassMaker {
public:
    explicit PassMaker(std::uint64_t seed) : m_random(seed) {
        for (int revision = 0; revision < 2; ++revision) {
            results::PlanIdentity& plan = m_plans[revision];
            plan.path = "/opt/brenkor_test/test.ini";
            plan.sha256 = PlanSha(revision);
            plan.title = "3G数据卡生产测试";
        }
    }

    Card NewCard(std::int64_t serial, bool laterFirmware) {
        Card card;
        card.imei = WithLuhnDigit("86412503" + std::to_string(100000 + serial % 900000));
        card.firmware = laterFirmware ? "11.126.16.05.00" : "11.126.16.04.00";
        bool unicom = Chance(0.3);
        card.imsi = (unicom ? "46001" : "46000") + Digits(10);
        card.number = "+8613" + Digits(9);
        card.network = unicom ? "CHN-UNICOM" : "CHINA MOBILE";
        return card;
    }

    // Mostly none; otherwise one of kFailures by weight.
    const Failure* RandomFailure() {
        if (!Chance(kFailShare)) {
            return nullptr;
        }
        return &kFailures[m_failureKind(m_random)];
    }

    bool Chance(double share) { return std::uniform_real_distribution<>(0, 1)(m_random) < share; }

    PassRecord Make(const Card& card, const PassSetting& setting, const Failure* failure) {
        PassRecord record;
        record.id = NewId();
        record.station = setting.station;
        record.startedAtMs = setting.startedAtMs;
        record.plan = m_plans[setting.planRevision];
        record.loop = setting.loop;
        std::int64_t busyMs = 0;
        if (failure != nullptr && failure->sent == nullptr) {
            // The port was looked for three times, with pauses between.
            record.durationMs = 3 * Uniform(1, 5) + 2 * kPauseMs;
            record.verdict = results::Verdict::kFail;
            record.reason = "no device";
        } else {
            for (const Step& step : kSteps) {
                bool fails = failure != nullptr && std::string_view(failure->sent) == step.sent;
                record.commands.push_back(
                    MakeCommand(step, card, setting, fails ? failure : nullptr));
                const CommandResult& command = record.commands.back();
                busyMs += command.elapsedMs;
                if (step.recordAs != nullptr && !command.reply.empty()) {
                    record.card[step.recordAs] =
                        step.answer == Answer::kImei ? card.imei : card.firmware;
                }
                if (fails) {
                    record.verdict = results::Verdict::kFail;
                    record.reason = step.sent;
                    break;
                }
                busyMs += kPauseMs;
            }
            if (record.verdict != results::Verdict::kFail) {
                record.verdict = results::Verdict::kPass;
                busyMs += kPauseMs;
            }
            record.durationMs = busyMs;
        }
        record.endedAtMs = record.startedAtMs + record.durationMs;
        return record;
    }

private:
    CommandResult MakeCommand(const Step& step, const Card& card, const PassSetting& setting,
                              const Failure* failure) {
        CommandResult command;
        command.position = static_cast<int>(&step - kSteps) + 1;
        command.section = std::to_string(command.position);
        command.description = step.description;
        command.commandType = step.type;
        command.sent = step.sent;
        command.expected = step.expected;
        command.attempts = 1;
        command.elapsedMs = Uniform(10, step.slowestMs);
        command.outcome = results::Outcome::kPass;
        if (failure == nullptr) {
            command.reply = Reply(step, card, setting);
            Judge(step, card, command);
        } else {
            command.reply = failure->reply;
            command.outcome = results::Outcome::kFail;
            if (!failure->answered) {
                command.attempts = 3;
                command.elapsedMs = 3 * kTimeoutMs + 2 * kPauseMs;
            }
        }
        return command;
    }

    // What a plan's measuring keys would judge of the signal and the IMEI.
    static void Judge(const Step& step, const Card& card, CommandResult& command) {
        if (step.answer == Answer::kSignal) {
            // "\r\n+CSQ: 17,99\r\n..." as Reply wrote it.
            const char* digits = command.reply.data() + command.reply.find(": ") + 2;
            int rssi = 0;
            std::from_chars(digits, command.reply.data() + command.reply.size(), rssi);
            command.measurement = results::MeasurementResult{
                "RSSI", rssi, 10, 31, "asu", results::Outcome::kPass, std::nullopt};
        } else if (step.answer == Answer::kImei) {
            command.check =
                results::CheckResult{"IMEI", card.imei, results::Outcome::kPass, std::nullopt};
        }
    }

    std::string Reply(const Step& step, const Card& card, const PassSetting& setting) {
        switch (step.answer) {
            case Answer::kFixed:
                return step.fixed;
            case Answer::kNothing:
                return "";
            case Answer::kIdentity:
                return "\r\nManufacturer: BRENKOR\r\nModel: E1750\r\nRevision: " + card.firmware +
                       "\r\nIMEI: " + card.imei + "\r\n\r\nOK\r\n";
            case Answer::kFirmware:
                return "\r\n" + card.firmware + "\r\n\r\nOK\r\n";
            case Answer::kImei:
                return "\r\n" + card.imei + "\r\n\r\nOK\r\n";
            case Answer::kImsi:
                return "\r\n" + card.imsi + "\r\n\r\nOK\r\n";
            case Answer::kNumber:
                return "\r\n+CNUM: \"\",\"" + card.number + "\",145\r\n\r\nOK\r\n";
            case Answer::kSignal:
                return "\r\n+CSQ: " + std::to_string(Uniform(12, 31)) + ",99\r\n\r\nOK\r\n";
            case Answer::kOperator:
                return "\r\n+COPS: 0,0,\"" + std::string(card.network) + "\",2\r\n\r\nOK\r\n";
            case Answer::kSystem:
                return "\r\n^SYSINFO:2,3,0," + std::string(Chance(0.7) ? "5" : "3") +
                       ",1,,4\r\n\r\nOK\r\n";
            case Answer::kClock:
                return ModuleClock(setting.startedAtMs);
        }
        return "";
    }

    // A version 4 UUID from the seeded generator, so that a run can be made again.
    std::string NewId() {
        std::uint64_t high = (m_random() & ~0xf000ULL) | 0x4000ULL;
        std::uint64_t low = (m_random() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
        char text[40];
        std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                      static_cast<unsigned>(high >> 32),
                      static_cast<unsigned>((high >> 16) & 0xffff),
                      static_cast<unsigned>(high & 0xffff), static_cast<unsigned>(low >> 48),
                      static_cast<unsigned long long>(low & 0xffffffffffffULL));
        return text;
    }

    std::string Digits(int count) {
        std::string digits;
        for (int i = 0; i < count; ++i) {
            digits += static_cast<char>('0' + Uniform(0, 9));
        }
        return digits;
    }

    std::int64_t Uniform(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(m_random);
    }

    static std::discrete_distribution<std::size_t> FailureKinds() {
        std::vector<int> weights;
        for (const Failure& failure : kFailures) {
            weights.push_back(failure.weight);
        }
        return {weights.begin(), weights.end()};
    }

    std::mt19937_64 m_random;
    std::discrete_distribution<std::size_t> m_failureKind = FailureKinds();
    results::PlanIdentity m_plans[2];
};

MonthOfPasses::MonthOfPasses(std::int64_t passes, std::uint64_t seed)
    : m_passes(passes),
      m_cardsPerDay(std::max<std::int64_t>(
          1, std::llround(static_cast<double>(passes) / kPassesPerCard / kDays))),
      m_maker(std::make_unique<PassMaker>(seed)) {}

MonthOfPasses::~MonthOfPasses() = default;

std::vector<PassRecord> MonthOfPasses::NextBatch(std::size_t most) {
    std::vector<PassRecord> batch;
    batch.reserve(most);
    while (batch.size() < most && m_made < m_passes) {
        if (m_pending.empty()) {
            TestNextCard();
        }
        batch.push_back(std::move(m_pending.front()));
        m_pending.pop_front();
        ++m_made;
    }
    return batch;
}

// The cards of a day follow each other through its shifts; a loop's passes overlap the next
// cards', as on a line with several sockets.
void MonthOfPasses::TestNextCard() {
    std::int64_t number = m_cards++;
    std::int64_t day = number / m_cardsPerDay;
    std::int64_t at = kMonthStartMs + day * kDayMs + kShiftsStartMs +
                      number % m_cardsPerDay * kShiftsMs / m_cardsPerDay;
    bool secondHalf = 2 * day >= kDays;
    Card card = m_maker->NewCard(number, secondHalf);
    PassSetting setting{kStations[m_maker->Chance(0.5) ? 0 : 1], at, std::nullopt,
                        secondHalf ? 1 : 0};
    if (m_maker->Chance(kLoopShare)) {
        for (int index = 1; index <= kLoopNum; ++index) {
            setting.loop = results::LoopPosition{index, kLoopNum};
            m_pending.push_back(m_maker->Make(card, setting, m_maker->RandomFailure()));
            setting.startedAtMs += kLoopGapMs;
        }
        if (m_sampleCard.empty() || m_made < m_passes / 2) {
            m_sampleCard = card.imei;
        }
        return;
    }
    const Failure* failure = m_maker->RandomFailure();
    m_pending.push_back(m_maker->Make(card, setting, failure));
    if (failure != nullptr || m_maker->Chance(kRetestShare)) {
        setting.startedAtMs += kRetestGapMs;
        m_pending.push_back(m_maker->Make(card, setting, m_maker->RandomFailure()));
    }
}

FreshPasses::FreshPasses(std::uint64_t seed) : m_maker(std::make_unique<PassMaker>(seed)) {}

FreshPasses::~FreshPasses() = default;

PassRecord FreshPasses::Next() {
    Card card = m_maker->NewCard(kFreshSerials + m_made, true);
    PassSetting setting{kStations[0], kMonthStartMs + kDays * kDayMs + m_made * kFreshGapMs,
                        std::nullopt, 1};
    ++m_made;
    return m_maker->Make(card, setting, nullptr);
}

}  // namespace bench
