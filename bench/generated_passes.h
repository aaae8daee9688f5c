#pragma once

// Passes as a line's two stations record them: the 20 commands of the line's plan with its
// Chinese texts, and a 3G card's replies, which vary by card and by pass. About one pass in
// twenty FAILs, mostly on the SIM or the network. The same seed makes the same passes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "results/common/pass_record.h"

namespace bench {

inline constexpr int kPassCommands = 20;

class PassMaker;

// A month of passes, card after card: about 2,000 cards a day at a million passes, most of
// them in loop mode, the rest once in single mode (a failed one, and now and then a passed
// one, a second time).
class MonthOfPasses {
public:
    MonthOfPasses(std::int64_t passes, std::uint64_t seed);
    ~MonthOfPasses();
    MonthOfPasses(const MonthOfPasses&) = delete;
    MonthOfPasses& operator=(const MonthOfPasses&) = delete;

    // The next passes, at most `most`; empty when the month is done.
    std::vector<results::PassRecord> NextBatch(std::size_t most);
    std::int64_t Cards() const { return m_cards; }
    // The IMEI of a card tested in loop mode in the middle of the month.
    const std::string& SampleCard() const { return m_sampleCard; }

private:
    void TestNextCard();

    std::int64_t m_passes;
    std::int64_t m_cardsPerDay;
    std::unique_ptr<PassMaker> m_maker;
    std::deque<results::PassRecord> m_pending;
    std::int64_t m_made = 0;
    std::int64_t m_cards = 0;
    std::string m_sampleCard;
};

// Passing passes of new cards in single mode, after the month.
class FreshPasses {
public:
    explicit FreshPasses(std::uint64_t seed);
    ~FreshPasses();
    FreshPasses(const FreshPasses&) = delete;
    FreshPasses& operator=(const FreshPasses&) = delete;

    results::PassRecord Next();

private:
    std::unique_ptr<PassMaker> m_maker;
    std::int64_t m_made = 0;
};

}  // namespace bench
