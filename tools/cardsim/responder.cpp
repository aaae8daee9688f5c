/*
 * Puts the script's rules in front of a small built-in command set. A command line is trimmed and
 * looked up in the rules; the first rule that still applies may silence it, replace the whole
 * reply, replace its lines or final result, or only add a delay, an echo setting or unsolicited
 * lines to the built-in answer. Unless the reply is silent, raw or endless, lines and final result
 * are framed in one place at the end. PowerOn resets the modes that commands can change, while the
 * counts of used rules run on.
 */
#include "tools/cardsim/responder.h"

#include <cctype>

#include "tools/cardsim/command_lines.h"

namespace cardsim {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast is needed because std::toupper is undefined for negative values other than EOF,
        // and a byte above 127 is negative where char is signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// A single digit from min to max, or -1.
int Digit(std::string_view text, int min, int max) {
    // The length is tested first, so an empty text is refused before text[0] is read, and "12" is
    // refused instead of being read as 1.
    if (text.size() != 1 || text[0] < '0' + min || text[0] > '0' + max) {
        return -1;
    }
    return text[0] - '0';
}

// Returns null for a code outside the table; CmeFinal then falls back on the number.
const char* CmeText(int code) {
    switch (code) {
        case 3:
            return "operation not allowed";
        case 4:
            return "operation not supported";
        case 10:
            return "SIM not inserted";
        case 11:
            return "SIM PIN required";
        case 12:
            return "SIM PUK required";
        case 13:
            return "SIM failure";
        case 14:
            return "SIM busy";
        case 16:
            return "incorrect password";
        case 100:
            return "unknown";
        default:
            return nullptr;
    }
}

}  // namespace

std::string Frame(std::string_view line) {
    std::string out = "\r\n";
    out += line;
    out += "\r\n";
    return out;
}

// The initializers read m_script, not the moved-from parameter, and so rely on m_script being
// declared before m_used and m_sampler. m_used starts with a zero for each rule, in the same order
// as the rules.
Responder::Responder(Script script)
    : m_script(std::move(script)),
      m_used(m_script.rules.size()),
      m_sampler(m_script.profile.seed.value_or(FreshSeed())) {
    PowerOn();
}

// Also runs for ATZ and AT&F, so a reset by command returns to the script's boot settings. It
// leaves m_used alone: a rule with times=2 that is used up stays used up.
void Responder::PowerOn() {
    m_echo = m_script.profile.echoAfterBoot;
    m_cmee = m_script.profile.cmeeAfterBoot;
    m_cmgf = 0;
    m_cregMode = 0;
    m_cgact = 0;
}

// The error mode picks the form. For code 10, mode 0 gives "ERROR", mode 1 gives "+CME ERROR: 10"
// and mode 2 gives "+CME ERROR: SIM not inserted".
std::string Responder::CmeFinal(int code) const {
    if (m_cmee == 0) {
        return "ERROR";
    }
    const char* text = m_cmee == 2 ? CmeText(code) : nullptr;
    return "+CME ERROR: " + (text ? std::string(text) : std::to_string(code));
}

// Case is ignored and the first fitting rule in script order wins, so a specific rule must stand
// before a prefix rule that covers it. A hit is counted here, whatever the rule then does.
const Rule* Responder::Match(std::string_view command, int* earlier) {
    std::string upper = Upper(command);
    for (std::size_t i = 0; i < m_script.rules.size(); ++i) {
        const Rule& rule = m_script.rules[i];
        // A used-up rule is passed over, not treated as a miss, so a later rule for the same
        // command can take over. With times=2 the counts 0 and 1 pass and the third match goes on
        // to the next rule.
        if (rule.times > 0 && m_used[i] >= rule.times) {
            continue;
        }
        std::string key = Upper(rule.command);
        if (rule.prefix ? upper.starts_with(key) : upper == key) {
            *earlier = m_used[i]++;
            return &rule;
        }
    }
    return nullptr;
}

// Answers from the profile and the current modes. An unknown command ends in ERROR, and a command
// that only changes a mode keeps the default OK with no lines.
Responder::Outcome Responder::BuiltIn(std::string_view command) {
    const CardProfile& profile = m_script.profile;
    std::string cmd = Upper(command);
    Outcome out;
    auto set = [&](std::string_view prefix, int min, int max, int* state) {
        // The rest of the command must be exactly one digit in range. "AT+CMEE=2" stores 2, while
        // "AT+CMEE=3" answers ERROR and leaves the old mode in place.
        int value = Digit(std::string_view(cmd).substr(prefix.size()), min, max);
        if (value < 0) {
            out.final = "ERROR";
        } else {
            *state = value;
        }
    };
    if (cmd == "AT") {
    } else if (cmd == "ATE" || cmd == "ATE0") {
        m_echo = false;
    } else if (cmd == "ATE1") {
        m_echo = true;
    } else if (cmd == "ATZ" || cmd == "ATZ0" || cmd == "AT&F" || cmd == "AT&F0") {
        PowerOn();
    } else if (cmd == "ATI" || cmd == "ATI0") {
        out.lines = {"Manufacturer: " + profile.manufacturer, "Model: " + profile.model,
                     "Revision: " + profile.revision, "IMEI: " + profile.imei,
                     "+GCAP: +CGSM,+DS,+ES"};
    } else if (cmd == "AT+CPIN?") {
        switch (profile.sim) {
            case SimState::kReady:
                out.lines = {"+CPIN: READY"};
                break;
            case SimState::kPin:
                out.lines = {"+CPIN: SIM PIN"};
                break;
            case SimState::kPuk:
                out.lines = {"+CPIN: SIM PUK"};
                break;
            case SimState::kAbsent:
                out.final = CmeFinal(10);
                break;
        }
    } else if (cmd == "AT+CSQ") {
        out.lines = {"+CSQ: " + Fill(profile.csq, m_sampler, m_csqAnswers++)};
    } else if (cmd == "AT+CGSN" || cmd == "AT+GSN") {
        out.lines = {profile.imei};
    } else if (cmd == "AT+CGMR" || cmd == "AT+GMR") {
        out.lines = {profile.revision};
    } else if (cmd == "AT+CGMI" || cmd == "AT+GMI") {
        out.lines = {profile.manufacturer};
    } else if (cmd == "AT+CGMM" || cmd == "AT+GMM") {
        out.lines = {profile.model};
    } else if (cmd == "AT+CREG?") {
        out.lines = {"+CREG: " + std::to_string(m_cregMode) + ",1"};
    } else if (cmd.starts_with("AT+CREG=")) {
        set("AT+CREG=", 0, 2, &m_cregMode);
    } else if (cmd == "AT+COPS?") {
        out.lines = {"+COPS: 0,0,\"" + profile.operatorName + "\",2"};
    } else if (cmd == "AT+CGACT?") {
        out.lines = {"+CGACT: 1," + std::to_string(m_cgact)};
    } else if (cmd.starts_with("AT+CGACT=")) {
        // The state, then optionally the context ids it applies to.
        std::string_view args = std::string_view(cmd).substr(9);
        // Without a comma, find gives npos and substr takes the whole text. "1,1" yields state 1;
        // the ids after the comma are not examined.
        int state = Digit(args.substr(0, args.find(',')), 0, 1);
        if (state < 0) {
            out.final = "ERROR";
        } else {
            m_cgact = state;
        }
    } else if (cmd == "AT+CMEE?") {
        out.lines = {"+CMEE: " + std::to_string(m_cmee)};
    } else if (cmd.starts_with("AT+CMEE=")) {
        set("AT+CMEE=", 0, 2, &m_cmee);
    } else if (cmd == "AT+CMGF?") {
        out.lines = {"+CMGF: " + std::to_string(m_cmgf)};
    } else if (cmd.starts_with("AT+CMGF=")) {
        set("AT+CMGF=", 0, 1, &m_cmgf);
    } else {
        out.final = "ERROR";
    }
    return out;
}

// The order of the steps carries meaning: silence comes before the echo, the echo before the
// command runs, and raw before anything is framed.
Reply Responder::Answer(std::string_view line) {
    std::string_view command = Trim(line);
    Reply reply;
    int earlier = 0;
    const Rule* rule = command.empty() ? nullptr : Match(command, &earlier);
    if (rule && rule->silent) {
        reply.silent = true;
        return reply;
    }
    // Read before BuiltIn runs, so an ATE0 is itself still echoed and the change shows from the
    // next command on.
    bool echo = rule && rule->echo ? *rule->echo : m_echo;
    if (echo) {
        // The echo repeats the line as received, blanks included, not the trimmed command.
        reply.echo = std::string(line) + "\r";
    }
    if (command.empty()) {
        return reply;
    }
    if (rule) {
        reply.urcs = rule->urcs;
        reply.delayMs = rule->delayMs;
        if (rule->raw) {
            reply.body = *rule->raw;
            return reply;
        }
    }
    // When a rule supplies lines or a final result, BuiltIn is skipped along with its side
    // effects: with "ATE0: error" the echo stays on. A rule with just a delay still gets the
    // built-in answer.
    bool replaced = rule && (rule->lines || rule->size || rule->final != FinalKind::kDefault);
    Outcome out = replaced ? Outcome{} : BuiltIn(command);
    if (rule) {
        if (rule->lines) {
            for (const DrawnText& text : *rule->lines) {
                out.lines.push_back(Fill(text, m_sampler, earlier));
            }
        } else if (rule->size) {
            // The filler counts through the digits, so size=12 gives "012345678901". The size
            // excludes the framing added below.
            std::string filler(*rule->size, '0');
            for (std::size_t i = 0; i < filler.size(); ++i) {
                filler[i] = static_cast<char>('0' + i % 10);
            }
            out.lines = {filler};
        }
        switch (rule->final) {
            case FinalKind::kDefault:
                break;
            case FinalKind::kError:
                out.final = "ERROR";
                break;
            case FinalKind::kCme:
                out.final = CmeFinal(rule->cme);
                break;
            case FinalKind::kText:
                out.final = rule->finalText;
                break;
        }
        // The lines to repeat come from the rule or from BuiltIn. The body stays empty and no
        // final result is sent.
        if (rule->endless) {
            reply.endless = out.lines.empty() ? std::vector<std::string>{"+ENDLESS"} : out.lines;
            return reply;
        }
    }
    for (const std::string& text : out.lines) {
        reply.body += Frame(text);
    }
    reply.body += Frame(out.final);
    return reply;
}

}  // namespace cardsim
