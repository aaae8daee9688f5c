// The gathering of an AT reply on random bytes split at random points: the same reply, final code,
// rest and unsolicited lines however the reads fall, a reply never longer than its buffer, and
// what is held bounded whatever the card sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "gprs/at_reply.h"

namespace {

using fuzz::Require;
using gprs::ReplyAssembler;

// One kMaxLine is for the line being gathered and the other for the rest after a final line, which
// Feed caps at the same length. The last product allows for a full list of unsolicited lines.
constexpr std::size_t kMaxHeld = ReplyAssembler::kMaxReply + ReplyAssembler::kMaxLeadingLineEnds +
                                 2 * ReplyAssembler::kMaxLine +
                                 gprs::UnsolicitedLines::kMaxLines * ReplyAssembler::kMaxLine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string command = input.ConsumeRandomLengthString(40);
    const bool stale = input.ConsumeBool();
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (std::size_t& cut : cuts) {
        cut = input.ConsumeIntegral<std::uint16_t>();
    }
    const std::string wire = input.ConsumeRemainingBytesAsString();
    for (std::size_t& cut : cuts) {
        // The wire's length is known only now, so the raw cuts are folded into it here: with 10
        // bytes, a cut of 25 becomes 25 % 11 = 3. A cut equal to the size is allowed and leaves an
        // empty last read.
        cut = wire.empty() ? 0 : cut % (wire.size() + 1);
    }
    // The reads below take cut - from, which is unsigned, so the cuts must ascend. Equal cuts give
    // empty reads.
    std::sort(cuts.begin(), cuts.end());

    ReplyAssembler whole(command);
    ReplyAssembler split(command);
    // Both assemblers must start in the same stage, or the comparisons would mean nothing.
    if (stale) {
        whole.SkipToLineEnd();
        split.SkipToLineEnd();
    }
    whole.Feed(wire);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // Reads go on after the reply is complete; Feed then only adds to the rest, which must
        // still match the single read.
        split.Feed(std::string_view(wire).substr(from, cut - from));
        from = cut;
        Require(split.HeldBytes() <= kMaxHeld, "what is held stays bounded");
    }
    split.Feed(std::string_view(wire).substr(from));

    Require(whole.Complete() == split.Complete(), "completion does not depend on the reads");
    Require(whole.Final() == split.Final(), "the final code does not depend on the reads");
    Require(whole.Reply() == split.Reply(), "the reply does not depend on the reads");
    Require(whole.Rest() == split.Rest(), "the rest does not depend on the reads");
    Require(whole.Reply().size() <= ReplyAssembler::kMaxReply, "a reply fits its buffer");
    Require(whole.HeldBytes() <= kMaxHeld, "what is held stays bounded");
    // Taking the lines empties the assembler's list, so this comes after the HeldBytes check that
    // counts them.
    gprs::UnsolicitedLines a = whole.TakeUnsolicited();
    gprs::UnsolicitedLines b = split.TakeUnsolicited();
    Require(a.Lines() == b.Lines() && a.Dropped() == b.Dropped(),
            "the unsolicited lines do not depend on the reads");
    return 0;
}
