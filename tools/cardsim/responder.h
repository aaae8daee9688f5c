#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/distribution.h"
#include "tools/cardsim/script.h"

// The card's AT command interpreter: one command line in, the bytes to send back out. It keeps
// the card's state (echo, error mode), the script's per-rule counts and the draws of its values,
// and nothing else: the event loop carries out delays and endless replies.
namespace cardsim {

struct Reply {
    bool silent = false;               // the card ignores the command: no echo, no reply
    std::string echo;                  // the command line and its CR, sent at once
    std::vector<std::string> urcs;     // unsolicited lines sent right after the echo
    int delayMs = 0;                   // wait before body
    std::string body;                  // framed reply lines and final result code
    std::vector<std::string> endless;  // lines repeated after body until the next command
};

// "\r\n" + line + "\r\n", as a verbose-mode card frames every line.
std::string Frame(std::string_view line);

class Responder {
public:
    explicit Responder(Script script);

    // The state after power-on: echo on (unless the script says otherwise), default error mode.
    void PowerOn();

    // Answers one command line, as received without its CR.
    Reply Answer(std::string_view line);

    const Script& GetScript() const { return m_script; }

private:
    struct Outcome {
        std::vector<std::string> lines;
        std::string final = "OK";
    };

    // The rule that applies, and how often it applied before (*earlier).
    const Rule* Match(std::string_view command, int* earlier);
    Outcome BuiltIn(std::string_view command);
    std::string CmeFinal(int code) const;

    Script m_script;
    std::vector<int> m_used;  // per rule, how often it applied
    Sampler m_sampler;
    long long m_csqAnswers = 0;  // the card's own, which a drawn rssi drifts by
    bool m_echo = true;
    int m_cmee = 1;
    int m_cmgf = 0;
    int m_cregMode = 0;
    int m_cgact = 0;
};

}  // namespace cardsim
