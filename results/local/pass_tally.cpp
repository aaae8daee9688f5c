/*
 * Keeps counts of passes and cards in the tally tables by adding or taking back one pass at a
 * time. Add and Take both go through Change, which reads the pass and, for a pass with a card, the
 * card's other counted passes, and moves each counter by the sign through Bump. The mark in
 * tally_state tells how far an existing file has been counted: passes beyond it are left alone
 * until AddBacklog reaches them, and a null mark means that all are counted.
 */
#include "results/local/pass_tally.h"

#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace results {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// Rounds down for times before 1970 too, where plain division rounds towards zero: -1 ms gives
// -(3600000 / 3600000) = -1, not 0, and -3600000 ms also gives -1.
std::int64_t HourOf(std::int64_t ms) {
    return ms >= 0 ? ms / kHourMs : -((-ms + kHourMs - 1) / kHourMs);
}

// What the sums read of a pass.
struct TalliedPass {
    std::int64_t seq = 0;
    std::int64_t startedAtMs = 0;
    std::string station;
    std::int64_t socket = 0;
    std::string verdict;

    bool Judged() const { return verdict != "NONE"; }
    // The seq breaks a tie between equal starts, so two different passes always have an order and
    // a card has exactly one first pass.
    bool Before(const TalliedPass& other) const {
        return std::tie(startedAtMs, seq) < std::tie(other.startedAtMs, other.seq);
    }
};

}  // namespace

// Table and column names are fixed texts of this file.
std::optional<StoreError> PassTally::Bump(const char* table, const char* counter,
                                          const std::vector<Key>& keys, std::int64_t delta) {
    // For the keys duration_ms and verdict this makes "duration_ms, verdict, ", "?1, ?2, " and
    // "duration_ms = ?1 AND verdict = ?2", with ?3 for the delta. The trailing commas are wanted,
    // as the counter follows them.
    std::string columns;
    std::string values;
    std::string match;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string parameter = "?" + std::to_string(i + 1);
        columns += std::string(keys[i].column) + ", ";
        values += parameter + ", ";
        match += std::string(i == 0 ? "" : " AND ") + keys[i].column + " = " + parameter;
    }
    const std::string last = "?" + std::to_string(keys.size() + 1);
    auto run = [&](const std::string& sql, bool withDelta) -> std::optional<StoreError> {
        Result<Statement*> statement = m_statements.Prepared(sql);
        if (!statement) {
            return statement.error();
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (const std::int64_t* number = std::get_if<std::int64_t>(&keys[i].value)) {
                (*statement)->Bind(index, *number);
            } else {
                (*statement)->Bind(index, std::get<std::string>(keys[i].value));
            }
        }
        // The DELETE has no parameter for the delta, so it must not be bound there.
        if (withDelta) {
            (*statement)->Bind(static_cast<int>(keys.size() + 1), delta);
        }
        return (*statement)->Run();
    };
    // Makes the row with the delta when there is none, and otherwise adds the delta to it.
    if (std::optional<StoreError> error =
            run(std::string("INSERT INTO ") + table + " (" + columns + counter + ") VALUES (" +
                    values + last + ") ON CONFLICT DO UPDATE SET " + counter + " = " + counter +
                    " + excluded." + counter,
                true)) {
        return error;
    }
    // Only a decrease can use up a row. Removing it at 0 keeps keys without passes out of the
    // tables.
    if (delta >= 0) {
        return std::nullopt;
    }
    return run(std::string("DELETE FROM ") + table + " WHERE " + match + " AND " + counter + " = 0",
               false);
}

Result<std::optional<std::int64_t>> PassTally::Through() {
    Result<Statement*> state = m_statements.Prepared("SELECT through FROM tally_state");
    if (!state) {
        return state.error();
    }
    Result<bool> row = (*state)->Next();
    if (!row) {
        return row.error();
    }
    // No row and a null both mean that there is no backlog.
    if (!*row || (*state)->IsNull(0)) {
        return std::optional<std::int64_t>();
    }
    return std::optional<std::int64_t>((*state)->Int(0));
}

std::optional<StoreError> PassTally::Add(std::int64_t seq) {
    return Change(seq, 1, {});
}

// The pass must still be in its table, since Change reads it there. The set gone names passes
// already taken but not yet deleted: when a card's two passes go, the first Take lowers retested,
// and the second, told that the first is gone, finds no others and lowers cards.
std::optional<StoreError> PassTally::Take(std::int64_t seq, const std::set<std::int64_t>& gone) {
    return Change(seq, -1, gone);
}

std::optional<StoreError> PassTally::Change(std::int64_t seq, int sign,
                                            const std::set<std::int64_t>& gone) {
    Result<std::optional<std::int64_t>> through = Through();
    if (!through) {
        return through.error();
    }
    // A pass beyond the mark is in no count yet: adding it now would count it twice later, and
    // taking it would subtract what was never added.
    if (*through && seq > **through) {
        return std::nullopt;  // counted when its batch comes
    }
    Result<Statement*> readPrepared = m_statements.Prepared(
        "SELECT station, socket, started_at, duration_ms, card, verdict, reason, failed_step, "
        "loop_index FROM pass WHERE seq = ?1");
    if (!readPrepared) {
        return readPrepared.error();
    }
    Statement& read = **readPrepared;
    read.Bind(1, seq);
    Result<bool> found = read.Next();
    if (!found) {
        return found.error();
    }
    if (!*found) {
        return std::nullopt;
    }
    TalliedPass pass{seq, read.Int(2), read.Text(0), read.Int(1), read.Text(5)};
    const std::int64_t durationMs = read.Int(3);
    const std::optional<std::string> card = read.OptionalText(4);
    const std::string reason = read.OptionalText(6).value_or("");
    // A null step becomes 0, so that it can serve as a key.
    const std::int64_t failedStep = read.IsNull(7) ? 0 : read.Int(7);
    const bool inLoop = !read.IsNull(8);
    const std::int64_t loopIndex = inLoop ? read.Int(8) : 0;
    const std::int64_t hour = HourOf(pass.startedAtMs);

    if (auto error = Bump("tally_hour", "passes",
                          {{"hour", hour},
                           {"station", pass.station},
                           {"socket", pass.socket},
                           {"verdict", pass.verdict}},
                          sign)) {
        return error;
    }
    if (auto error = Bump("tally_duration", "passes",
                          {{"duration_ms", durationMs}, {"verdict", pass.verdict}}, sign)) {
        return error;
    }
    // Failures with a known step are counted by step alone, under an empty reason; the reason is a
    // key only when there is no step.
    if (pass.verdict == "FAIL") {
        if (auto error =
                Bump("tally_failure", "passes",
                     {{"step", failedStep}, {"reason", failedStep != 0 ? std::string() : reason}},
                     sign)) {
            return error;
        }
    }
    if (inLoop) {
        if (auto error = Bump("tally_loop", "passes",
                              {{"loop_index", loopIndex}, {"verdict", pass.verdict}}, sign)) {
            return error;
        }
    }
    // A pass without an IMEI is a card of its own in its hour, and no card otherwise.
    if (!card) {
        return Bump("tally_hour_cards", "cards", {{"hour", hour}}, sign);
    }

    // INDEXED BY makes SQLite refuse the statement when it cannot use that index, rather than scan
    // the whole pass table for each pass.
    Result<Statement*> siblingsPrepared = m_statements.Prepared(
        "SELECT seq, started_at, station, socket, verdict FROM pass INDEXED BY pass_by_card "
        "WHERE card = ?1 AND seq != ?2");
    if (!siblingsPrepared) {
        return siblingsPrepared.error();
    }
    Statement& siblings = **siblingsPrepared;
    siblings.Bind(1, *card);
    siblings.Bind(2, seq);
    std::vector<TalliedPass> others;
    for (;;) {
        Result<bool> row = siblings.Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        std::int64_t other = siblings.Int(0);
        // Only passes that are in the counts now may matter. Those beyond the mark are not in yet,
        // and those in gone are already out.
        if ((*through && other > **through) || gone.contains(other)) {
            continue;
        }
        others.push_back(
            {other, siblings.Int(1), siblings.Text(2), siblings.Int(3), siblings.Text(4)});
    }

    // Two separate firsts: the card's place goes by its earliest pass of any verdict, its yield by
    // the earliest judged one. Both point into others, which must not change from here on.
    const TalliedPass* firstOther = nullptr;
    const TalliedPass* firstJudged = nullptr;
    for (const TalliedPass& other : others) {
        if (firstOther == nullptr || other.Before(*firstOther)) {
            firstOther = &other;
        }
        if (other.Judged() && (firstJudged == nullptr || other.Before(*firstJudged))) {
            firstJudged = &other;
        }
    }
    // A card counts in the hour and at the socket of its first pass: coming or going, this one
    // takes that place from the first of the others, or gives it back.
    if (firstOther == nullptr || pass.Before(*firstOther)) {
        if (auto error = Bump("tally_hour_cards", "cards", {{"hour", hour}}, sign)) {
            return error;
        }
        if (auto error = Bump("tally_socket_cards", "cards",
                              {{"station", pass.station}, {"socket", pass.socket}}, sign)) {
            return error;
        }
        // With a first pass in hour 12, adding one from hour 10 gives hour 10 one more card and
        // hour 12 one less; taking it again does the reverse. Within the same hour the two steps
        // cancel out.
        if (firstOther != nullptr) {
            if (auto error = Bump("tally_hour_cards", "cards",
                                  {{"hour", HourOf(firstOther->startedAtMs)}}, -sign)) {
                return error;
            }
            if (auto error = Bump(
                    "tally_socket_cards", "cards",
                    {{"station", firstOther->station}, {"socket", firstOther->socket}}, -sign)) {
                return error;
            }
        }
    }
    // The card's first judged pass decides its first-pass yield: this one, when it is
    // judged and earlier than every other.
    std::int64_t judged = 0;
    std::int64_t judgedPassed = 0;
    if (pass.Judged() && (firstJudged == nullptr || pass.Before(*firstJudged))) {
        const std::int64_t mine = pass.verdict == "PASS" ? 1 : 0;
        // Without another judged pass the card itself joins or leaves the judged ones. Otherwise
        // their number stays and only the result changes hands: adding an earlier PASS before a
        // FAIL gives 1 - 0 = +1, taking it gives -1, and equal results give 0.
        if (firstJudged == nullptr) {
            judged = sign;
            judgedPassed = sign * mine;
        } else {
            const std::int64_t theirs = firstJudged->verdict == "PASS" ? 1 : 0;
            judgedPassed = sign * (mine - theirs);
        }
    }
    // No WHERE: the totals are meant for a single row, which has to exist already, as an UPDATE
    // makes none.
    Result<Statement*> cardsPrepared = m_statements.Prepared(
        "UPDATE tally_cards SET cards = cards + ?1, retested = retested + ?2, "
        "judged = judged + ?3, judged_passed = judged_passed + ?4");
    if (!cardsPrepared) {
        return cardsPrepared.error();
    }
    Statement& cards = **cardsPrepared;
    // A card counts from its first pass, and as retested from its second: adding goes from no
    // others to cards + 1, from one other to retested + 1, and from two or more changes neither.
    // Taking runs the same steps backwards.
    cards.Bind(1, others.empty() ? sign : 0);
    cards.Bind(2, others.size() == 1 ? sign : 0);
    cards.Bind(3, judged);
    cards.Bind(4, judgedPassed);
    return cards.Run();
}

// Counts up to most passes beyond the mark, in seq order, and returns true once none are left; on
// false it is to be called again. most must be above 0, as a batch of 0 never gets done. The mark
// moves ahead of the counts, so an error part-way calls for a rollback of the whole batch.
Result<bool> PassTally::AddBacklog(int most) {
    Result<std::optional<std::int64_t>> through = Through();
    if (!through) {
        return through.error();
    }
    if (!*through) {
        return true;
    }
    Result<Statement> next =
        m_db->Prepare("SELECT seq FROM pass WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    if (!next) {
        return next.error();
    }
    next->Bind(1, **through);
    next->Bind(2, most);
    std::vector<std::int64_t> seqs;
    for (;;) {
        Result<bool> row = next->Next();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            break;
        }
        seqs.push_back(next->Int(0));
    }
    Result<Statement> advance = m_db->Prepare("UPDATE tally_state SET through = ?1");
    if (!advance) {
        return advance.error();
    }
    // The mark has to reach the pass before Add, since Change skips whatever lies beyond it.
    for (std::int64_t seq : seqs) {
        // Counted from here on, so that the next of the same card sees it.
        advance->Reset();
        advance->Bind(1, seq);
        if (std::optional<StoreError> error = advance->Run()) {
            return error.value();
        }
        if (std::optional<StoreError> error = Add(seq)) {
            return error.value();
        }
    }
    // A short batch means that the end was reached, and the null lets later passes be counted as
    // they are stored. A full one cannot tell: with most 100 and exactly 100 left, this call
    // returns false and the next finds none and finishes.
    if (static_cast<int>(seqs.size()) < most) {
        advance->Reset();
        advance->BindNull(1);
        if (std::optional<StoreError> error = advance->Run()) {
            return error.value();
        }
        return true;
    }
    return false;
}

}  // namespace results
